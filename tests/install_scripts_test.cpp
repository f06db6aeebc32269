// The project's install scripts against apt itself: another package manager holding
// apt's locks makes them wait, not fail. apt runs on a private tree of its own (no
// sources, an empty package database) whose locks this test holds as another apt would,
// so nothing of the machine's own apt is touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/run_tool.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using testing::temp_dir;

// A write lock on a whole file, as apt takes it; let go when this goes or on release().
class held_lock {
  public:
    explicit held_lock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0640)) {
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        held_ = fd_ >= 0 && ::fcntl(fd_, F_SETLK, &whole) == 0;
    }
    ~held_lock() { release(); }
    held_lock(const held_lock&) = delete;
    held_lock& operator=(const held_lock&) = delete;

    bool held() const { return held_; }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
    bool held_ = false;
};

// Whether apt-get is running `command` (its arguments, as on its command line, NUL
// separated).
bool apt_get_running(const std::string& command) {
    std::error_code error;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(process.path() / "cmdline", std::ios::binary);
        const std::string line((std::istreambuf_iterator<char>(in)),
                               std::istreambuf_iterator<char>());
        if (line.rfind("apt-get", 0) == 0 && line.find(command) != std::string::npos) return true;
    }
    return false;
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

void write_program(const std::string& path, const std::string& text) {
    write_text(path, "#!/bin/sh\n" + text);
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
}

// apt's directories and configuration under `box`, and the stand-ins on PATH before the
// system's: sudo that only runs its command (an ordinary user's run needs no root on the
// private tree), and a retry pause that does not pause.
std::string private_apt(const temp_dir& box) {
    for (const char* dir : {"lists/partial", "cache/archives/partial", "dpkg", "etc/apt.conf.d",
                            "etc/preferences.d", "etc/sources.list.d", "log", "bin"}) {
        fs::create_directories(box.file(dir));
    }
    write_text(box.file("dpkg/status"), "");
    write_text(box.file("etc/sources.list"), "");
    std::string config;
    const std::pair<const char*, const char*> dirs[] = {{"Dir::State", ""},
                                                        {"Dir::State::Lists", "lists"},
                                                        {"Dir::State::status", "dpkg/status"},
                                                        {"Dir::Cache", "cache"},
                                                        {"Dir::Etc", "etc"},
                                                        {"Dir::Log", "log"}};
    for (const auto& [option, name] : dirs)
        config += std::string(option) + " \"" + box.file(name) + "\";\n";
    write_text(box.file("apt.conf"), config);
    write_program(box.file("bin/sudo"), "exec env \"$@\"\n");
    write_program(box.file("bin/sleep"), "exit 0\n");
    return "APT_CONFIG='" + box.file("apt.conf") + "' PATH='" + box.file("bin") + "':\"$PATH\"";
}

TEST(InstallScripts, InstallPackagesWaitsForEachLockAnotherAptHolds) {
    if (std::system("command -v apt-get >/dev/null 2>&1") != 0) GTEST_SKIP() << "no apt-get here";
    const temp_dir box;
    const std::string environment = private_apt(box);
    held_lock lists(box.file("lists/lock"));
    held_lock dpkg(box.file("dpkg/lock-frontend"));
    ASSERT_TRUE(lists.held() && dpkg.held());
    const std::string command = "cd '" ZORVANE_SOURCE_DIR "' && " + environment +
                                " scripts/install-packages zorvane-test-absent-package 2>&1";
    FILE* const output = ::popen(command.c_str(), "r");
    ASSERT_NE(output, nullptr);
    // Each lock is let go only once the script is seen waiting for it; a script that
    // gave up at once has ended by then. The lists' lock is let go when the script says it
    // waits; dpkg's once apt's install has run for a second and a half (apt tries the lock
    // again each second, and does not always say that it waits).
    std::atomic<bool> lists_released{false};
    std::atomic<bool> done{false};
    std::thread dpkg_watch([&] {
        using namespace std::string_literals;
        const std::string install =
            "install\0-y\0-q\0--no-install-recommends\0zorvane-test-absent-package"s;
        auto since = std::chrono::steady_clock::now();
        bool running = false;
        while (!done) {
            const bool now_running = lists_released && apt_get_running(install);
            if (now_running && !running) since = std::chrono::steady_clock::now();
            running = now_running;
            if (running &&
                std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(1500)) {
                dpkg.release();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::string seen;
    char line[4096];
    while (std::fgets(line, sizeof line, output) != nullptr) {
        seen += line;
        const std::string text = line;
        if (text.find("== waiting for the package manager that holds the lock") == 0) {
            lists.release();
            lists_released = true;
        }
    }
    const int status = ::pclose(output);
    done = true;
    dpkg_watch.join();
    EXPECT_NE(seen.find("== waiting for the package manager that holds the lock"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("Unable to acquire the dpkg frontend lock"), std::string::npos) << seen;
    // Past both locks, the install itself ran: on this empty tree no package is known.
    EXPECT_NE(seen.find("E: Unable to locate package zorvane-test-absent-package"),
              std::string::npos)
        << seen;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 100) << seen;
}

// The project's own shell scripts, everywhere a build, a test or a benchmark starts one.
std::vector<fs::path> shell_scripts() {
    std::vector<fs::path> found;
    const fs::path source = ZORVANE_SOURCE_DIR;
    for (const char* dir : {"scripts", ".ci", "bench", "fuzz", "tests"}) {
        for (const auto& entry : fs::recursive_directory_iterator(source / dir)) {
            if (!entry.is_regular_file() ||
                entry.path().string().find("node_modules") != std::string::npos) {
                continue;
            }
            std::ifstream in(entry.path());
            std::string first;
            std::getline(in, first);
            if (first.rfind("#!", 0) == 0 && first.find("sh") != std::string::npos)
                found.push_back(entry.path());
        }
    }
    return found;
}

// apt-get run as a command (alone, after sudo or a shell operator), updating or installing.
bool runs_apt_get_that_locks(const std::string& line) {
    static const std::regex command(
        R"((^|[;&|(]|\bsudo\S*|\$\{?sudo\S*)\s*apt-get\s(.*\s)?(update|install|upgrade)\b)");
    const std::size_t text = line.find_first_not_of(" \t");
    if (text == std::string::npos || line[text] == '#') return false;
    return std::regex_search(line.substr(text), command);
}

TEST(InstallScripts, EveryAptGetThatTakesALockWaitsForIt) {
    const std::vector<fs::path> scripts = shell_scripts();
    ASSERT_GE(scripts.size(), 5u);
    for (const fs::path& script : scripts) {
        if (script.filename() == "apt-get-waiting") continue;
        std::ifstream in(script);
        std::size_t number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            EXPECT_FALSE(runs_apt_get_that_locks(line))
                << script.string() << ":" << number << ": " << line
                << "\n  use scripts/install-packages or scripts/apt-get-waiting, which wait for "
                   "another package manager's lock";
        }
    }
}

TEST(InstallScripts, TheCheckFindsAptGetRunAsACommand) {
    const struct {
        const char* line;
        bool runs;
    } cases[] = {
        {"apt-get update -q", true},
        {"    $sudo apt-get install -y -q \"${need[@]}\" >/dev/null", true},
        {"DEBIAN_FRONTEND=noninteractive \"${sudo[@]}\" apt-get install -y x", true},
        {"[ -n \"$x\" ] && sudo apt-get update", true},
        {"# apt-get update is the one that gives up at once", false},
        {"echo \"as root run: apt-get install ${missing[*]}\" >&2", false},
        {"timeout 300 apt-get source -qq --download-only \"$p\"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(runs_apt_get_that_locks(c.line), c.runs) << c.line;
}

}  // namespace
}  // namespace zorvane
