// Process runner and scratch directories for the end-to-end tests.
#include "support/run_tool.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zorvane::testing {

#ifdef _WIN32
namespace {
// Starts the built tool in a given directory, reads its standard output to the end, then collects
// its exit status; scratch directories hold the files such runs use. Windows goes through a shell
// command line, which needs quoting, while elsewhere a fork and exec pass the arguments as they
// are. A scratch directory belongs to one object, which creates it under a random name and deletes
// it with its contents.
std::wstring wide(const std::string& utf8) {
    // A length of -1 makes the count include the terminator: three ASCII letters give n = 4 and a
    // string of 3. Failure gives 0 and so an empty string.
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n - 1 : 0), L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    return out;
}

std::wstring quoted(const std::string& arg) {
    std::wstring q = L"\"";
    for (const wchar_t c : wide(arg)) {
        // An inner quote gets a backslash, so a"b is passed as "a\"b".
        if (c == L'"') q += L'\\';
        q += c;
    }
    return q + L"\"";
}
}  // namespace

// Through the wide C runtime, so arguments outside the ANSI code page arrive intact.
tool_result run_tool(const std::string& directory, const std::vector<std::string>& args) {
    // The /d lets cd change drives too, and && keeps the tool from running when the directory
    // cannot be entered.
    std::wstring command = L"cd /d " + quoted(directory) + L" && " + quoted(ZORVANE_BINARY);
    for (const std::string& a : args) command += L" " + quoted(a);
    tool_result result;
    // cmd strips the outermost pair of quotes, so an extra pair is added to preserve the inner
    // ones. Binary mode keeps CR LF as written.
    std::FILE* pipe = ::_wpopen((L"\"" + command + L"\"").c_str(), L"rb");
    if (pipe == nullptr) return result;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.out.append(buffer, n);
    result.status = ::_pclose(pipe);
    return result;
}
#else
std::vector<std::string> tool_command(const std::vector<std::string>& args) {
    // ZORVANE_TEST_WRAPPER runs the tool under another program (valgrind, say).
    std::vector<std::string> command;
    if (const char* wrapper = std::getenv("ZORVANE_TEST_WRAPPER")) {
        // Splits on white space only, so "valgrind -q" becomes two words, and a wrapper argument
        // cannot itself contain a space.
        std::istringstream words(wrapper);
        for (std::string w; words >> w;) command.push_back(w);
    }
    command.push_back(ZORVANE_BINARY);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

tool_result run_tool(const std::string& directory, const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        // Gives the same 127 as a failed exec, so a bad directory shows up as a status and not as
        // an exception.
        if (::chdir(directory.c_str()) != 0) ::_exit(127);
        std::vector<std::string> copies = tool_command(args);
        std::vector<char*> argv;
        for (std::string& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    tool_result result;
    char buffer[4096];
    ssize_t n;
    // Drains the pipe before waiting: a tool that fills the pipe would block, and waitpid would
    // never return. The end is seen only because the parent closed its own write end above.
    while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) {
        result.out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Follows the shell's convention: a tool killed by signal 11 reports 139.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}
#endif

temp_dir::temp_dir() {
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const fs::path p = fs::temp_directory_path() / ("zorvane-test-" + std::to_string(pick()));
        // Returns false when the name already exists, so only a directory made here is taken, and
        // later deleted. Other errors throw.
        if (fs::create_directory(p)) {
            path_ = p.string();
            return;
        }
    }
    throw std::runtime_error("no temporary directory");
}

// Uses the error_code overloads throughout, since an exception leaving a destructor would end the
// test program.
temp_dir::~temp_dir() {
    std::error_code ignored;
    // Tests may leave read-only files or directories; make them removable first.
    for (auto it = fs::recursive_directory_iterator(path_, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Changing permissions follows links and could alter a file outside this directory. A
        // subdirectory is opened up before the iterator steps into it.
        if (!it->is_symlink(ignored))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
    fs::remove_all(path_, ignored);
}

void temp_dir::write(const std::string& name, const fixture::file_bytes& bytes) const {
    if (!fixture::write_file(file(name), bytes)) throw std::runtime_error("write " + name);
}

std::string temp_dir::read(const std::string& name) const {
    // A file that cannot be opened reads as an empty string; exists() tells it from an empty file.
    std::ifstream in(fs::u8path(file(name)), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool temp_dir::exists(const std::string& name) const {
    std::error_code ignored;
    // Does not follow links, so a dangling link counts as existing.
    return fs::exists(fs::symlink_status(fs::u8path(file(name)), ignored));
}

std::string host_lines(std::string text) {
#ifdef _WIN32
    std::string crlf;
    for (const char c : text) {
        // Each LF gains a CR, so "a\n" becomes "a\r\n"; text passed in should have bare LF ends,
        // as an existing CR would be doubled.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    return crlf;
#else
    return text;
#endif
}

}  // namespace zorvane::testing
