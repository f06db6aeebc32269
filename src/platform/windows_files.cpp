// The platform layer on Windows: wide-character paths, 64-bit positions on the 32-bit
// build, file identity by volume and file index, stdout in text mode.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// shellapi.h needs the types windows.h declares.
#include <shellapi.h>

#include <io.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/directories.h"
#include "platform/files.h"
#include "platform/processors.h"
#include "platform/windows_text.h"

namespace zorvane::platform {

bool is_closed_pipe_error(unsigned long system_error) {
    return system_error == ERROR_BROKEN_PIPE || system_error == ERROR_NO_DATA ||
           system_error == ERROR_PIPE_NOT_CONNECTED;
}

namespace {

std::wstring wide(const char* utf8) {
    return wide_path(utf8);
}

HANDLE handle_of(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}
std::intptr_t from_handle(HANDLE h) {
    return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

// Windows counts change times in 100 ns steps from 1601; this is its own count, in ns.
file_identity identity_from(const BY_HANDLE_FILE_INFORMATION& info) {
    file_identity id;
    id.known = true;
    id.size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    id.mtime_ns = static_cast<std::int64_t>(ticks) * 100;
    id.device = info.dwVolumeSerialNumber;
    id.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return id;
}

bool place_of(HANDLE h, std::uint64_t& device, std::uint64_t& file_id) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h, &info)) return false;
    device = info.dwVolumeSerialNumber;
    file_id = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    return true;
}

// One read at a position; ReadFile moves the handle's pointer, so callers keep their
// own position and always say where to read.
bool read_some(HANDLE h, std::uint64_t position, std::uint8_t* into, std::size_t size,
               std::size_t& got) {
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(position);
    where.OffsetHigh = static_cast<DWORD>(position >> 32);
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::ReadFile(h, into, want, &n, &where)) {
        got = 0;
        return ::GetLastError() == ERROR_HANDLE_EOF;
    }
    got = n;
    return true;
}

HANDLE os_handle(int descriptor) {
    return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
}

// FILE_PIPE_LOCAL_INFORMATION and the call that fills it, which the SDK headers leave to
// the driver kit.
struct pipe_local_information {
    ULONG type, configuration, most_instances, instances, inbound_quota, read_available,
        outbound_quota, write_available, state, end;
};
struct io_status {
    void* status;
    ULONG_PTR information;
};
using query_file = LONG(WINAPI*)(HANDLE, io_status*, void*, ULONG, int);
constexpr int file_pipe_local_information = 24;
constexpr ULONG pipe_closing_state = 4;

// 0 when the system will not say.
ULONG pipe_state(HANDLE pipe) {
    const auto query = reinterpret_cast<query_file>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
    if (query == nullptr) return 0;
    io_status status{};
    pipe_local_information info{};
    if (query(pipe, &status, &info, sizeof info, file_pipe_local_information) != 0) return 0;
    return info.state;
}

// The C runtime's text mode writes each "\n" as CR LF. True when every byte went out;
// otherwise errno and _doserrno say why.
bool write_text(int descriptor, const void* bytes, std::size_t size) {
    const auto* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const unsigned want = size > 0x40000000u ? 0x40000000u : static_cast<unsigned>(size);
        const int n = ::_write(descriptor, at, want);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The C runtime reports a pipe without a reader as EPIPE or, for the system's other
// codes of it, as EINVAL; the system's own code tells them apart from a real EINVAL.
bool is_broken_pipe() {
    return errno == EPIPE || is_closed_pipe_error(static_cast<unsigned long>(_doserrno));
}

}  // namespace

bool input_file::open(const char* path) {
    close();
    // A directory does not open without FILE_FLAG_BACKUP_SEMANTICS, which is left out.
    HANDLE h = ::CreateFileW(wide(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        open_error_ = error_words(::GetLastError());
        return false;
    }
    return take(from_handle(h), false);
}

// A directory here is its path (see windows_directories.cpp).
bool input_file::open_in(const directory& parent, const char* name) {
    return open(child_path(parent.path_, name).c_str());
}

// Keeps the handle just opened when it is a file to scan.
bool input_file::take(std::intptr_t handle, bool standard_input) {
    const HANDLE h = handle_of(handle);
    // Disk files and disk devices only: pipes, consoles and other character devices are
    // refused. Standard input that reads as a disk file is scanned even when the system
    // will not say which file it is (Wine); it then matches no save's path.
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    if (!disk || (!place_of(h, device_, file_id_) && !standard_input)) {
        ::CloseHandle(h);
        open_error_ = "not a regular file or block device";
        return false;
    }
    if (standard_input && !place_of(h, device_, file_id_)) device_ = file_id_ = unknown_identity;
    handle_ = handle;
    position_ = 0;
    LARGE_INTEGER size{};
    size_ = ::GetFileSizeEx(h, &size) && size.QuadPart > 0
                ? static_cast<std::uint64_t>(size.QuadPart)
                : 0;
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileInformationByHandle(h, &info)) {
        identity_ = identity_from(info);
        identity_.size = size_;
    }
    return true;
}

bool input_file::open_standard_input() {
    close();
    HANDLE self = ::GetCurrentProcess();
    HANDLE h = INVALID_HANDLE_VALUE;
    if (!::DuplicateHandle(self, ::GetStdHandle(STD_INPUT_HANDLE), self, &h, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        open_error_ = error_words(::GetLastError());
        return false;
    }
    return take(from_handle(h), true);
}

void input_file::close() {
    if (handle_ < 0) return;
    ::CloseHandle(handle_of(handle_));
    handle_ = -1;
}

std::size_t input_file::read(std::uint8_t* into, std::size_t size) {
    std::size_t got = 0;
    if (!read_some(handle_of(handle_), position_, into, size, got)) return 0;
    position_ += got;
    return got;
}

bool input_file::read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) {
    while (size > 0) {
        std::size_t got = 0;
        if (!read_some(handle_of(handle_), position, into, size, got) || got == 0) return false;
        into += got;
        size -= got;
        position += got;
    }
    return true;
}

read_outcome input_file::read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) {
    read_outcome outcome;
    while (outcome.bytes < size) {
        std::size_t got = 0;
        if (!read_some(handle_of(handle_), position, into + outcome.bytes, size - outcome.bytes,
                       got)) {
            outcome.failed = true;
            return outcome;
        }
        if (got == 0) return outcome;
        outcome.bytes += got;
        position += got;
    }
    return outcome;
}

bool input_file::is_same_file(const char* path) const {
    HANDLE h = ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    std::uint64_t device = 0;
    std::uint64_t file_id = 0;
    const bool same = device_ != unknown_identity && place_of(h, device, file_id) &&
                      device == device_ && file_id == file_id_;
    ::CloseHandle(h);
    return same;
}

bool output_file::create(const char* path) {
    close();
    handle_ = from_handle(::CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle_ >= 0;
}

bool output_file::open_append(const char* path) {
    close();
    handle_ = from_handle(::CreateFileW(wide(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ,
                                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return handle_ >= 0;
}

output_file::copy_result output_file::copy_from(const input_file&, std::uint64_t, std::size_t,
                                                std::size_t) {
    return copy_result::unsupported;
}

bool output_file::close() {
    if (handle_ < 0) return true;
    const bool ok = ::CloseHandle(handle_of(handle_)) != 0;
    handle_ = -1;
    return ok;
}

bool output_file::write(const void* bytes, std::size_t size) {
    if (handle_ < 0) return false;
    const auto* at = static_cast<const std::uint8_t*>(bytes);
    while (size > 0) {
        const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD n = 0;
        if (!::WriteFile(handle_of(handle_), at, want, &n, nullptr) || n == 0) return false;
        at += n;
        size -= n;
        written_ += n;
    }
    return true;
}

console_output::console_output() : console_output(1) {}

console_output::console_output(int descriptor)
    : descriptor_(descriptor),
      interactive_(::GetFileType(os_handle(descriptor)) == FILE_TYPE_CHAR),
      pipe_(::GetFileType(os_handle(descriptor)) == FILE_TYPE_PIPE) {}

// The pipe's own state, as the system keeps it: once the other end is closed, this end
// is "closing". Asked through ntdll, as no documented call tells it without writing (an
// empty write would reach the reader as a read of nothing, which most take for the end).
bool console_output::reader_gone() {
    if (failure_ == failure_kind::broken_pipe) return true;
    if (!pipe_ || failure_ != failure_kind::none) return false;
    if (pipe_state(os_handle(descriptor_)) != pipe_closing_state) return false;
    failure_ = failure_kind::broken_pipe;
    return true;
}

bool console_output::write(const void* bytes, std::size_t size) {
    if (failure_ != failure_kind::none) return false;
    errno = 0;
    _doserrno = 0;
    if (write_text(descriptor_, bytes, size)) return true;
    error_number_ = errno;
    failure_ = is_broken_pipe() ? failure_kind::broken_pipe : failure_kind::error;
    return false;
}

std::string console_output::failure_reason() const {
    return failure_ == failure_kind::error ? std::strerror(error_number_) : "";
}

error_output::error_output() : error_output(2) {}

error_output::error_output(int descriptor) : descriptor_(descriptor) {
    DWORD mode = 0;
    terminal_ = ::GetConsoleMode(os_handle(descriptor), &mode) != 0;
}

bool error_output::write(const void* bytes, std::size_t size) {
    return write_text(descriptor_, bytes, size);
}

std::string console_text(const char* utf8) {
    // The console shows text in its output code page; a path with characters outside it
    // shows them as that code page's replacement.
    const std::wstring w = wide(utf8);
    const UINT page = ::GetConsoleOutputCP() != 0 ? ::GetConsoleOutputCP() : ::GetACP();
    const int n = ::WideCharToMultiByte(page, 0, w.c_str(), static_cast<int>(w.size()), nullptr, 0,
                                        nullptr, nullptr);
    if (n <= 0) return utf8;
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(page, 0, w.c_str(), static_cast<int>(w.size()), &out[0], n, nullptr,
                          nullptr);
    return out;
}

void reserve_standard_descriptors() {}

void reserve_descriptor_room(int) {}

std::size_t open_files_limit() {
    return SIZE_MAX;
}

std::size_t usable_processors() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    std::size_t n = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
        for (; process != 0; process &= process - 1) ++n;
    }
    return n > 0 ? n : 1;
}

file_identity identity_of(const char* path) {
    const HANDLE h =
        ::CreateFileW(wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool got = ::GetFileInformationByHandle(h, &info) != 0;
    ::CloseHandle(h);
    return got ? identity_from(info) : file_identity{};
}

bool remove_file(const char* path) {
    return ::DeleteFileW(wide(path).c_str()) != 0;
}

std::vector<std::string> command_line_arguments(int, char**) {
    // The C runtime's argv is in the ANSI code page and loses characters outside it; the
    // wide command line keeps every path openable.
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    std::vector<std::string> out;
    for (int i = 0; argv != nullptr && i < argc; ++i) out.push_back(utf8_path(argv[i]));
    ::LocalFree(argv);
    return out;
}

}  // namespace zorvane::platform
