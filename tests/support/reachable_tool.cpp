// Copies of the tool where any user can reach them.
#include "support/reachable_tool.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace zorvane::testing {
namespace {

// Every directory from the root down to `path` must let others pass through.
std::string closed_ancestor(const fs::path& path) {
    for (fs::path at = path; !at.empty(); at = at.parent_path()) {
        struct stat st {};
        if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return at.string();
        if (at == at.root_path()) break;
    }
    return {};
}

bool on_noexec_file_system(const std::string& path) {
    struct statvfs vfs {};
    return ::statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_NOEXEC) != 0;
}

// Where the file a wrapper word names starts in it: "--suppressions=/x/y.supp" at 15, a
// path at 0; npos for a word that names no file.
std::string::size_type file_at(const std::string& word) {
    const auto equals = word.find('=');
    const std::string::size_type from = equals == std::string::npos ? 0 : equals + 1;
    std::error_code error;
    if (!fs::is_regular_file(word.substr(from), error)) return std::string::npos;
    return from;
}

}  // namespace

reachable_tool::reachable_tool(std::vector<std::string> command, std::size_t program_at)
    : command_(std::move(command)) {
    std::string pattern = (fs::temp_directory_path() / "zorvane-tool-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        reason_ = "no temporary directory for a copy of the tool";
        return;
    }
    directory_ = pattern;
    ::chmod(directory_.c_str(), 0755);
    if (const std::string closed = closed_ancestor(directory_); !closed.empty()) {
        reason_ = "other users cannot enter " + closed + " (set TMPDIR elsewhere)";
        return;
    }
    if (on_noexec_file_system(directory_)) {
        reason_ = directory_ + " is on a file system mounted noexec (set TMPDIR elsewhere)";
        return;
    }
    for (std::size_t k = 0; k < program_at && k < command_.size(); ++k) {
        const auto from = file_at(command_[k]);
        if (from == std::string::npos) continue;
        std::string path = command_[k].substr(from);
        if (closed_ancestor(fs::absolute(path).parent_path()).empty()) continue;
        if (!copy_in(path)) return;
        command_[k] = command_[k].substr(0, from) + path;
    }
    if (program_at < command_.size()) copy_in(command_[program_at]);
}

reachable_tool::~reachable_tool() {
    if (directory_.empty()) return;
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
}

// Replaces `path` with the copy's path; the copy keeps the original's name.
bool reachable_tool::copy_in(std::string& path) {
    const fs::path into = fs::path(directory_) / std::to_string(copies_++);
    std::error_code error;
    fs::create_directory(into, error);
    const fs::path copy = into / fs::path(path).filename();
    if (!error) fs::copy_file(path, copy, error);
    if (error) {
        reason_ = "cannot copy " + path + ": " + error.message();
        return false;
    }
    ::chmod(into.c_str(), 0755);
    ::chmod(copy.c_str(), 0755);
    path = copy.string();
    return true;
}

}  // namespace zorvane::testing
