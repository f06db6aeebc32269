// The temporary file on Windows: in the user's temporary folder, deleted on close, which
// the system does even when the process is ended.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/scratch_file.h"
#include "platform/windows_text.h"

namespace zorvane::platform {
namespace {

HANDLE handle_of(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

// The folder GetTempPath gives, which TMP and TEMP decide, for the message.
std::string folder_words() {
    wchar_t folder[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0) return "the temporary folder (TMP)";
    return "the temporary folder (TMP) " + utf8_path(folder);
}

// The system's error for a transfer, ERROR_DISK_FULL for one that moved nothing.
DWORD transfer(HANDLE h, std::uint64_t position, char* at, std::size_t size, bool write) {
    // One call may move fewer bytes than asked, so the loop carries on from where the last one
    // stopped until nothing is left.
    while (size > 0) {
        // The handle is opened without FILE_FLAG_OVERLAPPED, so each call still waits; the
        // structure only carries the position, split in halves: 0x180000000 gives Offset
        // 0x80000000 and OffsetHigh 1.
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(position);
        where.OffsetHigh = static_cast<DWORD>(position >> 32);
        // The count is a DWORD, and a size of exactly 4 GiB would be cut to 0. With the 1 GiB cap,
        // 2.5 GiB goes as 1, 1 and 0.5.
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD n = 0;
        const BOOL ok =
            write ? ::WriteFile(h, at, want, &n, &where) : ::ReadFile(h, at, want, &n, &where);
        if (!ok) return ::GetLastError();
        // Without this return, a call that succeeds but moves nothing would repeat forever.
        if (n == 0) return write ? ERROR_DISK_FULL : ERROR_HANDLE_EOF;
        at += n;
        size -= n;
        position += n;
    }
    return ERROR_SUCCESS;
}

}  // namespace

scratch_file::~scratch_file() {
    if (handle_ >= 0) ::CloseHandle(handle_of(handle_));
}

// Keeps the first failure only; once it is set, write_at and read_at refuse all further work.
bool scratch_file::fail(int error) {
    if (failure_.empty()) {
        failure_ = folder_words() + ": " + error_words(static_cast<DWORD>(error));
    }
    return false;
}

bool scratch_file::make() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (::GetTempPathW(MAX_PATH + 1, folder) == 0) return fail(static_cast<int>(::GetLastError()));
    // Passing 0 makes the system pick an unused name and create an empty file under it, hence
    // CREATE_ALWAYS below.
    if (::GetTempFileNameW(folder, L"zrv", 0, name) == 0)
        return fail(static_cast<int>(::GetLastError()));
    HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Taken before DeleteFileW, which can replace the last error. The empty file needs
        // deleting by hand, as no handle exists to do it on close.
        const DWORD error = ::GetLastError();
        ::DeleteFileW(name);
        return fail(static_cast<int>(error));
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    return true;
}

bool scratch_file::write_at(std::uint64_t position, const void* bytes, std::size_t size) {
    if (!failure_.empty()) return false;
    // The file is made at the first write.
    if (handle_ < 0 && !make()) return false;
    const DWORD error = transfer(handle_of(handle_), position,
                                 const_cast<char*>(static_cast<const char*>(bytes)), size, true);
    return error == ERROR_SUCCESS || fail(static_cast<int>(error));
}

bool scratch_file::read_at(std::uint64_t position, void* into, std::size_t size) {
    if (!failure_.empty()) return false;
    // Nothing has been written yet, so there is no file to read.
    if (handle_ < 0) return fail(ERROR_INVALID_HANDLE);
    const DWORD error =
        transfer(handle_of(handle_), position, static_cast<char*>(into), size, false);
    return error == ERROR_SUCCESS || fail(static_cast<int>(error));
}

}  // namespace zorvane::platform
