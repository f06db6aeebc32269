// Requests to stop: each one recorded with its exit status, the first one kept, and the
// process's own handling put back afterwards.
#include "platform/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <signal.h>
#endif

namespace zorvane::platform {
namespace {

TEST(Interrupt, EachRequestIsRecordedWithItsExitStatus) {
    // The statuses follow the shell's custom of 128 plus the signal number: SIGINT is 2, SIGTERM
    // 15 and SIGHUP 1.
    const struct {
        int signal;
        int status;
    } cases[] = {
        {stop_signal::interrupt, 130}, {stop_signal::terminate, 143}, {stop_signal::hangup, 129}};
    for (const auto& c : cases) {
        // Made anew on each pass, so the checks that follow also show that the request of the pass
        // before has been forgotten.
        const interrupt_watch watch;
        EXPECT_FALSE(interrupted());
        EXPECT_EQ(watch.exit_status(), 0);
        simulate_interrupt(c.signal);
        EXPECT_TRUE(interrupted()) << c.signal;
        EXPECT_EQ(watch.exit_status(), c.status);
    }
}

TEST(Interrupt, TheFirstRequestDecidesTheStatus) {
    const interrupt_watch watch;
    simulate_interrupt(stop_signal::terminate);
    simulate_interrupt(stop_signal::interrupt);
    // 143 belongs to the terminate request. The later interrupt would have given 130.
    EXPECT_EQ(watch.exit_status(), 143);
}

#ifndef _WIN32
// A null new action makes sigaction only report the current handling, so asking changes nothing.
struct sigaction handling_of(int signal) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now;
}

TEST(Interrupt, HandlersDoNotRestartReadsAndAreRemovedAfterwards) {
    {
        const interrupt_watch watch;
        for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
            const struct sigaction now = handling_of(s);
            EXPECT_NE(now.sa_handler, SIG_DFL) << s;
            EXPECT_NE(now.sa_handler, SIG_IGN) << s;
            // With SA_RESTART a blocked read would resume after the handler. Without it the read
            // fails with EINTR, and the caller gets a chance to see the request.
            EXPECT_EQ(now.sa_flags & SA_RESTART, 0) << s;
        }
        // With SIGPIPE ignored, writing to a closed pipe returns an error instead of ending the
        // process.
        EXPECT_EQ(handling_of(SIGPIPE).sa_handler, SIG_IGN);
    }
    // Expecting the default here assumes the test process itself was started with these four
    // signals at their defaults.
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        EXPECT_EQ(handling_of(s).sa_handler, SIG_DFL) << s;
    }
}

// Programs started under nohup rely on this: the hangup is already ignored when the watch begins,
// so the watch must not take it over, and even a simulated one is not recorded.
TEST(Interrupt, ASignalIgnoredByWhoeverStartedTheToolStaysIgnored) {
    std::signal(SIGHUP, SIG_IGN);
    {
        const interrupt_watch watch;
        EXPECT_EQ(handling_of(SIGHUP).sa_handler, SIG_IGN);
        simulate_interrupt(SIGHUP);
        EXPECT_FALSE(interrupted());
    }
    EXPECT_EQ(handling_of(SIGHUP).sa_handler, SIG_IGN);
    // Signal handling belongs to the whole process, so the default is put back for tests that run
    // later and expect it.
    std::signal(SIGHUP, SIG_DFL);
}
#else
TEST(Interrupt, ConsoleEventsStandForSignals) {
    EXPECT_EQ(signal_for_console_event(CTRL_C_EVENT), stop_signal::interrupt);
    EXPECT_EQ(signal_for_console_event(CTRL_BREAK_EVENT), stop_signal::interrupt);
    EXPECT_EQ(signal_for_console_event(CTRL_CLOSE_EVENT), stop_signal::hangup);
    EXPECT_EQ(signal_for_console_event(CTRL_LOGOFF_EVENT), stop_signal::hangup);
    EXPECT_EQ(signal_for_console_event(CTRL_SHUTDOWN_EVENT), stop_signal::terminate);
    // An event with no matching signal gives 0, which is no signal's number.
    EXPECT_EQ(signal_for_console_event(99), 0);
}
#endif

}  // namespace
}  // namespace zorvane::platform
