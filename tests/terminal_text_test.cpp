// What a person at a terminal is shown: header text with no control character in it (a
// hostile version cannot clear their screen), while a pipe, fw_last.txt and the records
// keep every byte; and on a stream, each line as soon as it is known, above the
// progress line, not at the end.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "fixture/header_builder.h"
#include "support/pty_run.h"
#include "support/run_outcome.h"
#include "support/run_tool.h"
#include "support/terminal_trace.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

using testing::temp_dir;

// An image whose version and family text would drive a terminal: clear the screen,
// home the cursor, set the window title, ring the bell.
fixture::file_bytes hostile_text() {
    fixture::firmware_file f(64 * 1024, 3);
    f.put(0x200, fixture::header_builder()
                     .controller(5013)
                     .version("\x1b[F2J\x1b[H")
                     .full_size(0x2000)
                     .text(96, "\x1b]0\x07")
                     .date(2010, 6, 25)
                     .time(14, 33, 12));
    return f.finish();
}

std::string as_a_terminal_shows(std::string text) {
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\n') || byte == 0x7F) c = '?';
    }
    return text;
}

TEST(TerminalText, AControlCharacterOfHeaderTextShowsAsAQuestionMarkOnATerminalOnly) {
    for (const char* letters : {"", "f", "f2"}) {
        const temp_dir dir;
        dir.write("hostile.bin", hostile_text());
        std::vector<std::string> args = {"hostile.bin"};
        if (*letters != '\0') args.push_back(letters);
        const testing::tool_streams piped = testing::run_tool_streams(dir.path(), args);
        ASSERT_EQ(piped.status, 0);
        EXPECT_NE(piped.out.find("\x1b[F2J\x1b[H"), std::string::npos)
            << letters << ": a pipe must get the header's own bytes";

        testing::pty_command command;
        command.directory = dir.path();
        command.argv = {ZORVANE_BINARY};
        command.argv.insert(command.argv.end(), args.begin(), args.end());
        command.stdout_on_pty = true;
        command.stderr_on_pty = false;
        const testing::pty_result got = testing::pty_run(command);
        ASSERT_FALSE(got.timed_out);
        EXPECT_EQ(got.exit_code, 0);
        EXPECT_EQ(got.pty, as_a_terminal_shows(piped.out)) << letters;
    }
}

// What keeps every byte whatever standard output is: the catalogue, and JSON, which
// escapes control characters itself.
TEST(TerminalText, TheCatalogueAndTheRecordsAreTheSameBytesFromATerminal) {
    const temp_dir piped_dir;
    piped_dir.write("hostile.bin", hostile_text());
    ASSERT_EQ(testing::run_tool_streams(piped_dir.path(), {"hostile.bin", "m"}).status, 0);
    const std::string json =
        testing::run_tool_streams(piped_dir.path(), {"--json", "hostile.bin"}).out;

    const temp_dir dir;
    dir.write("hostile.bin", hostile_text());
    testing::pty_command command;
    command.directory = dir.path();
    command.argv = {ZORVANE_BINARY, "hostile.bin", "m"};
    command.stdout_on_pty = true;
    ASSERT_EQ(testing::pty_run(command).exit_code, 0);
    command.argv = {ZORVANE_BINARY, "--json", "hostile.bin"};
    const testing::pty_result records = testing::pty_run(command);
    EXPECT_EQ(records.pty, json);
    const std::string log = dir.read("fw_last.txt");
    EXPECT_EQ(log, piped_dir.read("fw_last.txt"));
    EXPECT_NE(log.find("\x1b[F2J\x1b[H"), std::string::npos) << log;
}

// A stream that brings its images, then goes quiet: the banner, the input line and the
// images are on the terminal while the stream still waits, each line whole above the
// progress line. Were they held to the end, the interrupt would never be sent.
TEST(TerminalText, AStreamsLinesShowAsSoonAsTheyAreKnown) {
    const temp_dir dir;
    fixture::firmware_file f(1024 * 1024, 4);
    f.put(0x400, fixture::header_builder().version("S9F07.21"));
    dir.write("start.bin", f.finish());
    const std::string line = "S9F07.21 ";
    const std::string file_report = testing::run_tool_streams(dir.path(), {"start.bin"}).out;
    const std::size_t image_line = file_report.find(line);
    ASSERT_NE(image_line, std::string::npos) << file_report;
    const std::string whole_line =
        file_report.substr(image_line, file_report.find('\n', image_line) + 1 - image_line);
    for (const bool with_image : {false, true}) {
        const std::string input = with_image ? "start.bin" : "/dev/null";
        testing::pty_command command;
        command.directory = dir.path();
        command.argv = {"/bin/sh", "-c",
                        "trap : INT; (cat " + input + "; exec sleep 60) | " +
                            std::string(ZORVANE_BINARY) + " -; echo \"status $?\" >status"};
        command.stdout_on_pty = true;
        command.signal = {SIGINT, with_image ? line : "Firmware file : -\n", 1500};
        command.timeout_ms = 15000;
        const testing::pty_result got = testing::pty_run(command);
        ASSERT_TRUE(got.signal_sent) << with_image << ": the lines never came\n" << got.pty;
        EXPECT_EQ(dir.read("status"), "status 130\n");
        const testing::terminal_trace trace = testing::read_terminal(got.pty);
        EXPECT_EQ(trace.faults, std::vector<std::string>{}) << got.pty;
        EXPECT_TRUE(trace.ends_erased) << got.pty;
        std::string expected = "Zorvane v0.33a\nFirmware file : -\n";
        if (with_image) expected += whole_line;
        EXPECT_EQ(trace.report, expected);
        // Without a first block the scan has not begun, and shows no progress.
        if (with_image) {
            EXPECT_FALSE(trace.drawings.empty()) << "no progress line\n" << got.pty;
        }
    }
}

}  // namespace
}  // namespace zorvane
