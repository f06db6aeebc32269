// Requests to stop from outside (Ctrl-C, a terminal hang-up, a polite kill, a console
// closing on Windows), turned into a flag the run checks and an exit status.
#pragma once

#include <memory>

namespace zorvane::platform {

// The signal numbers the exit status is made of, the same on every system.
namespace stop_signal {
constexpr int hangup = 1;
constexpr int interrupt = 2;
constexpr int terminate = 15;
}  // namespace stop_signal

// While one exists, the first request to stop is recorded instead of ending the process,
// so the run can remove a half-saved image and leave the terminal clean. On POSIX it
// also ignores SIGPIPE, so a closed pipe shows up as EPIPE on the write that hit it.
// One at a time; construction forgets any earlier request.
class interrupt_watch {
  public:
    interrupt_watch();
    ~interrupt_watch();  // puts back what was there before
    interrupt_watch(const interrupt_watch&) = delete;
    interrupt_watch& operator=(const interrupt_watch&) = delete;

    // 128 + the signal number of the first request; 0 while none came.
    int exit_status() const;

    // The last thing the run does before it returns its status. A closing Windows
    // console ends the process about two seconds after the request; this lets it end
    // at once, with exit_status(). Elsewhere it does nothing.
    void notify_cleaned_up();

  private:
    struct saved_handlers;
    std::unique_ptr<saved_handlers> saved_;
};

// True once a request to stop came; cheap enough for every loop to ask.
bool interrupted();

// Delivers a request as the system would, for tests. POSIX raises `signal`; Windows runs
// the console handler with Ctrl-C's event for stop_signal::interrupt and records any
// other signal directly, as the handler of a closing event would wait to be killed.
void simulate_interrupt(int signal);

#ifdef _WIN32
// The signal a console control event stands for; 0 for events that are not a request to
// stop. Ctrl-Break is an interrupt like Ctrl-C; a closing console or a log-off a hang-up;
// a system shut-down a terminate.
int signal_for_console_event(unsigned long event);
#endif

}  // namespace zorvane::platform
