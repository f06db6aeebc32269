// Reading a list on Windows.
#include "platform/interrupt.h"
#include "platform/stream_input.h"
#include "platform/windows_text.h"

namespace zorvane::platform {
namespace {

HANDLE handle_of(std::intptr_t h) {
    return reinterpret_cast<HANDLE>(h);
}

constexpr DWORD stop_check_ms = 50;

}  // namespace

bool stream_input::open(const char* path, std::string& reason) {
    close();
    // Without backup semantics a directory does not open, as intended.
    HANDLE h = ::CreateFileW(wide_path(path).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = error_words(::GetLastError());
        return false;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
    owned_ = true;
    failed_ = false;
    return true;
}

void stream_input::open_standard_input() {
    close();
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    handle_ = h == nullptr || h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
    owned_ = false;
    failed_ = false;
}

void stream_input::close() {
    if (handle_ >= 0 && owned_) ::CloseHandle(handle_of(handle_));
    handle_ = -1;
    owned_ = false;
}

std::size_t stream_input::read(std::uint8_t* into, std::size_t size) {
    if (handle_ < 0) return 0;
    HANDLE h = handle_of(handle_);
    // A pipe is read only once it holds bytes, so a request to stop is seen while its
    // writer sends nothing (ReadFile would wait for it however long).
    while (::GetFileType(h) == FILE_TYPE_PIPE) {
        if (interrupted()) return 0;
        DWORD ready = 0;
        if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &ready, nullptr)) break;
        if (ready > 0) break;
        ::Sleep(stop_check_ms);
    }
    if (interrupted()) return 0;
    const DWORD want = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
    DWORD n = 0;
    if (!::ReadFile(h, into, want, &n, nullptr)) {
        // A pipe whose writer is done ends so.
        if (::GetLastError() != ERROR_BROKEN_PIPE) failed_ = true;
        return 0;
    }
    return n;
}

standard_input_kind standard_input_is() {
    HANDLE h = ::GetStdHandle(STD_INPUT_HANDLE);
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return standard_input_kind::stream;
    switch (::GetFileType(h)) {
        case FILE_TYPE_DISK:
            return standard_input_kind::file;
        case FILE_TYPE_CHAR: {
            DWORD mode = 0;
            // A console answers GetConsoleMode; the NUL device and serial ports do not.
            if (::GetConsoleMode(h, &mode)) return standard_input_kind::terminal;
            return standard_input_kind::stream;
        }
        default:
            return standard_input_kind::stream;
    }
}

// Windows has no FIFOs in its file system; its named pipes are opened as streams by
// standard input or not at all.
bool names_fifo(const char*) {
    return false;
}

}  // namespace zorvane::platform
