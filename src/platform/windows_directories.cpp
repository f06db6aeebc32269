// Directory walking on Windows, through the wide API.
#include <cwchar>
#include <utility>

#include "platform/directories.h"
#include "platform/windows_text.h"

namespace zorvane::platform {
namespace {

// Reparse tags with this bit stand for another name (symbolic links, junctions); other
// reparse points, such as cloud placeholders, hold their data and are walked as such.
constexpr DWORD name_surrogate_bit = 0x20000000;

entry_kind kind_of_found(const WIN32_FIND_DATAW& found) {
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        (found.dwReserved0 & name_surrogate_bit) != 0) {
        return entry_kind::symlink;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return entry_kind::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return entry_kind::other;
    return entry_kind::regular;
}

bool is_dot_or_dot_dot(const wchar_t* name) {
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool ends_in_separator(std::string_view path) {
    if (path.empty()) return true;
    const char last = path.back();
    return last == '/' || last == '\\' || (path.size() == 2 && last == ':');
}

}  // namespace

entry_kind followed_kind(const char* path, std::string& reason) {
    // No access rights asked: only the attributes. Backup semantics opens directories;
    // without FILE_FLAG_OPEN_REPARSE_POINT every link is followed.
    HANDLE h = ::CreateFileW(wide_path(path).c_str(), 0,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = error_words(::GetLastError());
        return entry_kind::missing;
    }
    entry_kind kind = entry_kind::other;
    if (::GetFileType(h) == FILE_TYPE_DISK) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(h, &info)) {
            kind = entry_kind::block_device;  // a volume or a physical drive
        } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = entry_kind::directory;
        } else {
            kind = entry_kind::regular;
        }
    }
    ::CloseHandle(h);
    return kind;
}

directory::directory(directory&& other) noexcept
    : open_(other.open_), path_(std::move(other.path_)) {
    other.open_ = false;
    other.path_.clear();
}

directory& directory::operator=(directory&& other) noexcept {
    if (this == &other) return *this;
    open_ = other.open_;
    path_ = std::move(other.path_);
    other.open_ = false;
    other.path_.clear();
    return *this;
}

// Windows has no call that lists a name inside an open directory, so the directory is
// its path, and list() says whether it can be read.
bool directory::open(const char* path, bool follow_link, std::string& reason) {
    close();
    // A directory met in a walk was no reparse point when listed; one named is entered
    // through its link, which the pattern in list() does by itself.
    (void)follow_link;
    (void)reason;
    path_ = path;
    open_ = true;
    return true;
}

bool directory::open_in(const directory& parent, const std::string& name, std::string& reason) {
    return open(child_path(parent.path_, name).c_str(), false, reason);
}

void directory::close() {
    open_ = false;
    path_.clear();
}

bool directory::list(std::vector<directory_entry>& entries, std::string& reason) const {
    entries.clear();
    const std::string pattern = child_path(path_, "*");
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(wide_path(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // The root of an empty drive has not even "." and "..".
        if (error == ERROR_FILE_NOT_FOUND) return true;
        reason = error_words(error);
        return false;
    }
    do {
        if (is_dot_or_dot_dot(found.cFileName)) continue;
        const std::wstring_view name(found.cFileName, std::wcslen(found.cFileName));
        entries.push_back({utf8_path(name), kind_of_found(found)});
    } while (::FindNextFileW(search, &found));
    const DWORD error = ::GetLastError();
    ::FindClose(search);
    if (error != ERROR_NO_MORE_FILES) {
        reason = error_words(error);
        entries.clear();
        return false;
    }
    return true;
}

std::string child_path(std::string_view directory, std::string_view name) {
    std::string path(directory);
    if (!ends_in_separator(path)) path += '/';
    path += name;
    return path;
}

file_identity directory::identity_of(const std::string&) const {
    // A file's index comes only from an open handle there.
    return {};
}

}  // namespace zorvane::platform
