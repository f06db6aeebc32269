// Requests to stop on POSIX: SIGINT, SIGTERM and SIGHUP caught without SA_RESTART, so a
// blocked read or write returns EINTR and the run can stop at once.
#include <signal.h>

#include <atomic>
#include <csignal>

#include "platform/interrupt.h"

namespace zorvane::platform {
namespace {

// The one piece of global state: a signal handler has nowhere else to put it. Read by
// every thread, not only the one the signal stops: a lock-free atomic, which a handler
// may touch, where a volatile sig_atomic_t is safe for its own thread alone.
std::atomic<int> first_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void record_signal(int signal) {
    // The other stop signals are blocked while this runs, so the test and the store
    // cannot be split by another one.
    if (first_signal.load(std::memory_order_relaxed) == 0)
        first_signal.store(signal, std::memory_order_relaxed);
}

constexpr int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

struct interrupt_watch::saved_handlers {
    struct sigaction stop[3];
    struct sigaction pipe;
};

interrupt_watch::interrupt_watch() : saved_(std::make_unique<saved_handlers>()) {
    first_signal.store(0);
    struct sigaction catcher {};
    catcher.sa_handler = record_signal;
    catcher.sa_flags = 0;  // no SA_RESTART: an interrupted read must give up
    sigemptyset(&catcher.sa_mask);
    for (const int s : stop_signals) sigaddset(&catcher.sa_mask, s);
    for (std::size_t i = 0; i < 3; ++i) {
        sigaction(stop_signals[i], nullptr, &saved_->stop[i]);
        // A signal ignored by whoever started the tool (nohup, a background job) stays
        // ignored.
        if (saved_->stop[i].sa_handler == SIG_IGN) continue;
        sigaction(stop_signals[i], &catcher, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved_->pipe);
}

interrupt_watch::~interrupt_watch() {
    for (std::size_t i = 0; i < 3; ++i) sigaction(stop_signals[i], &saved_->stop[i], nullptr);
    sigaction(SIGPIPE, &saved_->pipe, nullptr);
}

int interrupt_watch::exit_status() const {
    const int signal = first_signal.load();
    return signal == 0 ? 0 : 128 + signal;
}

void interrupt_watch::notify_cleaned_up() {}

bool interrupted() {
    return first_signal.load(std::memory_order_relaxed) != 0;
}

void simulate_interrupt(int signal) {
    std::raise(signal);
}

}  // namespace zorvane::platform
