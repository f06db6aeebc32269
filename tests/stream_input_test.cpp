// A stream gives exactly what a file holding the same bytes gives: on the console (but
// for the line naming the input), in fw_last.txt, in every saved file and in the exit
// status; in records, but for the input's name and a begin record's size. Arriving on
// standard input or through a named FIFO, all at once or trickling in.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixture/end_to_end_files.h"
#include "fixture/firmware_file.h"
#include "support/pty_run.h"
#include "support/run_outcome.h"
#include "support/run_tool.h"
#include "support/stream_feed.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

using testing::classic_outcome;
using testing::feed_plan;
using testing::feed_way;
using testing::temp_dir;

// The range constructor keeps zero bytes, where building from a C string would stop at the first
// one.
std::string as_text(const fixture::file_bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A classic word follows the input and scripting options precede it, so callers leave one of the
// two lists empty. Options {"--json"} give {"--json", input}; the word {"f2"} gives {input, "f2"}.
std::vector<std::string> with_input(const std::string& input,
                                    const std::vector<std::string>& before,
                                    const std::vector<std::string>& after) {
    std::vector<std::string> args = before;
    args.push_back(input);
    args.insert(args.end(), after.begin(), after.end());
    return args;
}

// The run on a file of `bytes`, kept apart from the directory the run writes into.
testing::tool_streams run_on_file(const std::string& directory, const std::string& bytes,
                                  const std::vector<std::string>& before,
                                  const std::vector<std::string>& after) {
    // Lives until the function returns, so the input stays in place for the whole run, while
    // files_in() on `directory` lists what the run left and not the input.
    const temp_dir inputs;
    inputs.write("input.bin", fixture::file_bytes(bytes.begin(), bytes.end()));
    return testing::run_tool_streams(directory,
                                     with_input(inputs.file("input.bin"), before, after));
}

// The reference side of each classic comparison. Every call runs in a fresh directory, so files
// saved by one run cannot turn up in the outcome of another.
classic_outcome classic_on_file(const std::string& bytes, const std::vector<std::string>& word) {
    const temp_dir run;
    const testing::tool_streams r = run_on_file(run.path(), bytes, {}, word);
    return {testing::without_input_line(r.out), testing::files_in(run.path()), r.status};
}

// Gathers the same three parts as classic_on_file, so the two outcomes can be compared whole.
// "{in}" holds the input's place in the arguments, which lets one argument list serve both ways of
// feeding.
classic_outcome classic_fed(const std::string& bytes, const std::vector<std::string>& word,
                            const feed_plan& plan) {
    const temp_dir run;
    const testing::tool_streams r =
        testing::run_tool_fed(run.path(), with_input("{in}", {}, word), bytes, plan);
    return {testing::without_input_line(r.out), testing::files_in(run.path()), r.status};
}

// Holds no saved files, unlike a classic outcome, because scripting_fed expects none. The status
// starts at -1, a value outside the 0 to 255 of a process that exits normally.
struct scripting_outcome {
    std::vector<std::string> records;
    int status = -1;
};

scripting_outcome scripting_on_file(const std::string& bytes,
                                    const std::vector<std::string>& options) {
    const temp_dir run;
    const testing::tool_streams r = run_on_file(run.path(), bytes, options, {});
    return {testing::records_apart_from_input(r.out), r.status};
}

scripting_outcome scripting_fed(const std::string& bytes, const std::vector<std::string>& options,
                                const feed_plan& plan) {
    const temp_dir run;
    const testing::tool_streams r =
        testing::run_tool_fed(run.path(), with_input("{in}", options, {}), bytes, plan);
    // Has to be EXPECT: the ASSERT macros return without a value, so they do not compile in a
    // function that returns one.
    EXPECT_TRUE(testing::files_in(run.path()).empty());
    return {testing::records_apart_from_input(r.out), r.status};
}

// Sets only the way, leaving the rest of the plan at its defaults.
feed_plan on(feed_way way) {
    feed_plan plan;
    plan.way = way;
    return plan;
}

const char* way_name(feed_way way) {
    return way == feed_way::standard_input ? "standard input" : "named FIFO";
}

// One interface's arguments: a classic word after the input, or options before it.
struct mode {
    // At most one of the two lists is filled. Both empty is a mode too: the classic run with the
    // input as its only argument.
    std::vector<std::string> classic_word;
    std::vector<std::string> scripting_options;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of `mode`.
// It prints the arguments in command order, such as "--json --sha256 INPUT" or "INPUT f2".
void PrintTo(const mode& m, std::ostream* os) {
    for (const std::string& w : m.scripting_options) *os << w << " ";
    *os << "INPUT";
    for (const std::string& w : m.classic_word) *os << " " << w;
}

class EveryFixture : public ::testing::TestWithParam<mode> {};

TEST_P(EveryFixture, GivesOnAStreamWhatItGivesInAFile) {
    const mode& m = GetParam();
    for (const fixture::named_file& file : fixture::end_to_end_files()) {
        const std::string bytes = as_text(file.bytes);
        // The options alone choose the interface, so the mode with both lists empty takes the
        // classic branch.
        if (m.scripting_options.empty()) {
            // The file run is made once and serves as the reference for both ways of streaming.
            const classic_outcome expected = classic_on_file(bytes, m.classic_word);
            for (const feed_way way : {feed_way::standard_input, feed_way::named_fifo}) {
                EXPECT_EQ(classic_fed(bytes, m.classic_word, on(way)), expected)
                    << file.what << " on " << way_name(way);
            }
            continue;
        }
        const scripting_outcome expected = scripting_on_file(bytes, m.scripting_options);
        for (const feed_way way : {feed_way::standard_input, feed_way::named_fifo}) {
            const scripting_outcome streamed = scripting_fed(bytes, m.scripting_options, on(way));
            // scripting_outcome defines no equality, so its two members are compared one by one,
            // which also shows which of them differs.
            EXPECT_EQ(streamed.records, expected.records) << file.what << " on " << way_name(way);
            EXPECT_EQ(streamed.status, expected.status) << file.what << " on " << way_name(way);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, EveryFixture,
                         ::testing::Values(mode{{}, {}}, mode{{"f"}, {}}, mode{{"f2"}, {}},
                                           mode{{"m"}, {}}, mode{{"s"}, {}}, mode{{"su"}, {}},
                                           mode{{"f2sm"}, {}}, mode{{}, {"--json"}},
                                           mode{{}, {"--json", "--sha256"}}),
                         [](const ::testing::TestParamInfo<mode>& param_info) {
                             // Test names must be unique, not empty, and made of letters, digits
                             // and underscores. Dropping two characters removes the leading
                             // dashes, so {"--json", "--sha256"} becomes "jsonsha256". A new
                             // option with a dash further in would need more than this, and only
                             // the first classic word enters the name.
                             const mode& m = param_info.param;
                             std::string name = m.classic_word.empty() ? "" : m.classic_word[0];
                             for (const std::string& o : m.scripting_options) name += o.substr(2);
                             return name.empty() ? std::string("summary") : name;
                         });

// Short, empty and block-sized streams: the end of the stream meets the first block.
TEST(StreamInput, StreamsAroundOneBlockGiveWhatTheirFilesGive) {
    const std::size_t sizes[] = {0, 1, 100, 511, 512, 513, 1024};
    for (const std::size_t size : sizes) {
        fixture::firmware_file f(size, 21);
        // Sizes 0, 1, 100 and 511 get no header; from 512 up one is put at offset 0, so the exact
        // block, one byte more and two blocks are tried with an image in them.
        if (size >= 512) f.put(0, fixture::header_builder().version("S9F07.21").full_size(0x20));
        const std::string bytes = as_text(f.finish());
        for (const feed_way way : {feed_way::standard_input, feed_way::named_fifo}) {
            EXPECT_EQ(classic_fed(bytes, {"f2sm"}, on(way)), classic_on_file(bytes, {"f2sm"}))
                << size << " bytes on " << way_name(way);
            const scripting_outcome streamed = scripting_fed(bytes, {"--json"}, on(way));
            const scripting_outcome expected = scripting_on_file(bytes, {"--json"});
            EXPECT_EQ(streamed.records, expected.records) << size << " bytes";
            EXPECT_EQ(streamed.status, expected.status) << size << " bytes";
        }
    }
}

TEST(StreamInput, AShortStreamIsAShortFileInBothInterfaces) {
    // 300 bytes end the stream inside its first 512-byte block.
    const std::string bytes(300, 'P');
    const temp_dir run;
    const testing::tool_streams classic = testing::run_tool_fed(run.path(), {"{in}", "f2"}, bytes);
    EXPECT_NE(classic.out.find("Firmware file : -\n"), std::string::npos) << classic.out;
    EXPECT_NE(classic.out.find("Read firmware file error - exit\n"), std::string::npos)
        << classic.out;
    // The classic interface prints the read error and still exits with 0.
    EXPECT_EQ(classic.status, 0);

    const testing::tool_streams json = testing::run_tool_fed(run.path(), {"--json", "{in}"}, bytes);
    const auto records = testing::parse_records(json.out);
    // Stops the test here on a wrong count, since the lines below index into the records.
    ASSERT_EQ(records.size(), 4u) << json.out;
    EXPECT_EQ(testing::type_of(*records[0]), "begin");
    // A stream's length is unknown when the begin record is written, so its size is null; the end
    // record carries the 300 bytes that arrived.
    EXPECT_TRUE((*records[0])["size"].IsNull());
    EXPECT_EQ(testing::type_of(*records[1]), "error");
    EXPECT_STREQ((*records[1])["error"].GetString(), "short");
    EXPECT_EQ(testing::type_of(*records[2]), "end");
    EXPECT_EQ((*records[2])["size"].GetUint64(), 300u);
    // Both runs shared this directory, so neither left a file, not even fw_last.txt from the
    // classic one.
    EXPECT_TRUE(testing::files_in(run.path()).empty());
}

// Bytes trickling in pieces that split headers and tails, with pauses between.
TEST(StreamInput, ASlowWriterGivesTheSameOutput) {
    const std::vector<fixture::named_file> files = fixture::end_to_end_files();
    const std::string bytes = as_text(files[1].bytes);  // three images over 384 KiB
    feed_plan slow;
    // 4093 is three less than 8 * 512, so the cut moves back through the blocks: the first piece
    // ends 3 bytes before a block boundary, the second 6, the third 9.
    slow.piece = 4093;
    slow.pause_ms = 1;
    EXPECT_EQ(classic_fed(bytes, {"f2sm"}, slow), classic_on_file(bytes, {"f2sm"}));
    const scripting_outcome streamed = scripting_fed(bytes, {"--json", "--sha256"}, slow);
    EXPECT_EQ(streamed.records, scripting_on_file(bytes, {"--json", "--sha256"}).records);
}

TEST(StreamInput, DotSlashDashNamesAFileAndAFileOnStandardInputIsAFile) {
    const fixture::file_bytes bytes = fixture::end_to_end_files()[0].bytes;
    const temp_dir run;
    // A file whose name really is a dash. Only the bare argument "-" means standard input; "./-"
    // is an ordinary path, reported as it was given.
    run.write("-", bytes);
    const testing::tool_streams named = testing::run_tool_streams(run.path(), {"--json", "./-"});
    const auto records = testing::parse_records(named.out);
    ASSERT_FALSE(records.empty()) << named.out;
    EXPECT_STREQ((*records[0])["path"].GetString(), "./-");
    // Checked before the value is read as a number, because a null size here would mean the file
    // was taken for a stream.
    ASSERT_TRUE((*records[0])["size"].IsUint64()) << named.out;
    EXPECT_EQ((*records[0])["size"].GetUint64(), bytes.size());

    // The same file is now handed over as standard input. Close-on-exec applies to this
    // descriptor, while a copy made with dup2 onto standard input does not inherit the flag.
    const int file = ::open(run.file("-").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const testing::tool_streams redirected =
        testing::run_tool_on_descriptor(run.path(), {"--json", "-"}, file);
    EXPECT_EQ(testing::records_apart_from_input(redirected.out),
              testing::records_apart_from_input(named.out));
    const auto again = testing::parse_records(redirected.out);
    ASSERT_FALSE(again.empty());
    // A regular file has a known size even when it arrives on standard input, so the begin record
    // gives a number and not null.
    ASSERT_TRUE((*again[0])["size"].IsUint64()) << redirected.out;
    EXPECT_EQ((*again[0])["size"].GetUint64(), bytes.size());

    ::lseek(file, 0, SEEK_SET);
    // Parent and child share one file offset, which the previous run may have left at the end. The
    // rewind above lets this run start from the first byte, and the descriptor can be closed only
    // after it.
    const testing::tool_streams classic =
        testing::run_tool_on_descriptor(run.path(), {"-", "f2"}, file);
    ::close(file);
    const testing::tool_streams classic_named =
        testing::run_tool_streams(run.path(), {"./-", "f2"});
    EXPECT_EQ(testing::without_input_line(classic.out),
              testing::without_input_line(classic_named.out));
    EXPECT_EQ(classic.status, 0);
}

// A person who typed the command and nothing else gets a refusal, not a wait.
TEST(StreamInput, ATerminalOnStandardInputIsRefusedInBothInterfaces) {
    const temp_dir run;
    const struct {
        // Pasted into the shell's command text, so the shell splits it into words; the first case
        // runs the tool with "-" and "f2".
        const char* arguments;
        const char* expected;
        int status;
    } cases[] = {
        {"- f2", "Firmware file : -\nfirmware file open error - exit\n", 1},
        {"--json -", "\"standard input is a terminal\"", 1},
    };
    for (const auto& c : cases) {
        testing::pty_command command;
        command.directory = run.path();
        // Standard error is the terminal; standard input becomes it too.
        command.argv = {"sh", "-c", std::string("exec \"$0\" ") + c.arguments + " <&2",
                        ZORVANE_BINARY};
        // Nobody types into this terminal, so a tool that tried to read it would wait forever; the
        // limit turns that into a failed check.
        command.timeout_ms = 10000;
        const testing::pty_result r = testing::pty_run(command);
        EXPECT_FALSE(r.timed_out) << c.arguments;
        EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.arguments << ": " << r.out;
        // The shell replaces itself with the tool through exec, so this is the tool's own exit
        // code.
        EXPECT_EQ(r.exit_code, c.status) << c.arguments;
    }
    EXPECT_TRUE(testing::files_in(run.path()).empty());
}

TEST(StreamInput, ADashInAListReadFromStandardInputIsAnOpenError) {
    const temp_dir run;
    run.write("a.bin", fixture::end_to_end_files()[0].bytes);
    // The length is given because the paths end in zero bytes: 5 + 1 for "a.bin" and 1 + 1 for "-"
    // make 8. Without it the string would stop after "a.bin".
    const std::string list("a.bin\0-\0", 8);
    const testing::tool_streams r = testing::run_tool_streams(
        run.path(), {"--json", "--files0-from", "-"}, testing::tool_input{list});
    const auto records = testing::parse_records(r.out);
    // Without this flag the test would pass when no record mentions the dash at all, as the checks
    // sit inside the loop.
    bool dash_refused = false;
    for (const auto& rec : records) {
        if (testing::type_of(*rec) != "error" || std::string((*rec)["path"].GetString()) != "-")
            continue;
        EXPECT_STREQ((*rec)["error"].GetString(), "open");
        EXPECT_STREQ((*rec)["message"].GetString(), "standard input holds the list of paths");
        dash_refused = true;
    }
    EXPECT_TRUE(dash_refused) << r.out;
    // The refused dash does not stop the list: a.bin is still reported, though the run as a whole
    // exits with 1.
    EXPECT_NE(r.out.find("\"path\":\"a.bin\""), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 1);
}

TEST(StreamInput, AFifoMetInAWalkIsPassedOverWithoutWaitingForIt) {
    const temp_dir run;
    ::mkdir(run.file("tree").c_str(), 0700);
    run.write("tree/a.bin", fixture::end_to_end_files()[0].bytes);
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang. A
    // FIFO named as the input is read, but one found while walking a directory is not.
    ASSERT_EQ(::mkfifo(run.file("tree/waiting").c_str(), 0600), 0);
    const testing::tool_streams r = testing::run_tool_streams(run.path(), {"--json", "tree"});
    // The name occurs nowhere in the output, so the FIFO gets no error record either, and the exit
    // status stays 0.
    EXPECT_EQ(r.out.find("waiting"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("a.bin"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
}  // namespace zorvane
