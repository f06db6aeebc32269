// Requests to stop on Windows: console control events, which arrive on a thread of
// their own while the main thread keeps running.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

#include "platform/interrupt.h"

namespace zorvane::platform {
namespace {

// The one piece of global state: the handler has nowhere else to put it. The low byte
// holds the first signal; cleaned_up is set when the main thread has finished.
std::atomic<int> watch_state{0};
constexpr int signal_bits = 0xFF;
constexpr int cleaned_up = 0x100;

// Once the handler returns from a closing event the system ends the process, so it
// waits for the run to clean up, but no longer than the system itself would.
constexpr DWORD cleanup_wait_ms = 2000;
constexpr DWORD poll_ms = 10;

void record(int signal) {
    int none = 0;
    watch_state.compare_exchange_strong(none, signal);
}

bool ends_process(DWORD event) {
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

int exit_status_of(int state) {
    const int signal = state & signal_bits;
    return signal == 0 ? 0 : 128 + signal;
}

BOOL WINAPI on_console_event(DWORD event) {
    const int signal = signal_for_console_event(event);
    if (signal == 0) return FALSE;
    record(signal);
    if (!ends_process(event)) return TRUE;
    for (DWORD waited = 0; waited < cleanup_wait_ms; waited += poll_ms) {
        const int state = watch_state.load();
        // Ending here rather than returning keeps the status the run chose; the system
        // would end the process with its own.
        if ((state & cleaned_up) != 0) ::ExitProcess(static_cast<UINT>(exit_status_of(state)));
        ::Sleep(poll_ms);
    }
    return TRUE;
}

}  // namespace

struct interrupt_watch::saved_handlers {};

int signal_for_console_event(unsigned long event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return stop_signal::interrupt;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
            return stop_signal::hangup;
        case CTRL_SHUTDOWN_EVENT:
            return stop_signal::terminate;
        default:
            return 0;
    }
}

interrupt_watch::interrupt_watch() {
    watch_state.store(0);
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

interrupt_watch::~interrupt_watch() {
    ::SetConsoleCtrlHandler(on_console_event, FALSE);
}

int interrupt_watch::exit_status() const {
    return exit_status_of(watch_state.load());
}

void interrupt_watch::notify_cleaned_up() {
    watch_state.fetch_or(cleaned_up);
}

bool interrupted() {
    return (watch_state.load() & signal_bits) != 0;
}

void simulate_interrupt(int signal) {
    if (signal == stop_signal::interrupt) {
        on_console_event(CTRL_C_EVENT);
        return;
    }
    record(signal);
}

}  // namespace zorvane::platform
