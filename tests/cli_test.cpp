// The built binary, run as a user runs it: arguments, exit status, every byte of stdout.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "fixture/firmware_file.h"
#include "support/run_tool.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include "support/tool_process.h"

#include <csignal>
#endif

namespace zorvane {
namespace {

using fixture::firmware_file;
using fixture::header_builder;
using testing::host_lines;
using testing::run_tool;
using testing::temp_dir;

// Kept with plain "\n" line ends, like the other expected texts; the tests pass them through
// host_lines where the output is also compared on Windows.
const std::string banner = "Zorvane v0.33a\n";
const std::string usage =
    "use: Zorvane file_with_firmware [options]\n"
    "options:\n"
    "\tf - full description\n"
    "\tf2 - extended description\n"
    "\ts - save firmware with version-date-time file name\n"
    "\tsu - save firmware with kobrix-like file name\n";
// Help names the letter the six stored lines leave out, then adds the scripting interface.
const std::string help_only = "\tm - append one line per image to fw_last.txt\n";
// Expected in two places: within the help on stdout, and on stderr after an unknown option. The
// --catalog lines depend on ZORVANE_POSTGRES, so the tests must be compiled with the same setting
// as the binary or both comparisons fail.
const std::string scripting_usage =
    "use: Zorvane --json [--sha256] [--decompress [--max-depth N]] [--jobs N]\n"
    "               [--catalog DB [--rescan]] [--files0-from F] [--] PATH...\n"
    "     Zorvane --html [--sha256] [--decompress [--max-depth N]] [--jobs N]\n"
    "               [--files0-from F] [--] PATH... > map.html\n"
    "scripting options:\n"
    "\t--json - one JSON object per line for each file, image and error\n"
    "\t--html - one self-contained HTML page: each input drawn to scale with its\n"
    "\t         images and their parts, blank and unreadable stretches, the records\n"
    "\t--sha256 - add the SHA-256 of each complete image\n"
    "\t--decompress - scan inside gzip, bzip2, xz, lzma, zstd and lz4 files and zip,\n"
    "\t               7z, rar, tar, cpio, ISO 9660, cab and ar archives\n"
    "\t--max-depth N - open containers inside containers N levels deep (default 3)\n"
    "\t--jobs N - scan with N threads (default: one per processor)\n"
    "\t--files0-from F - read the paths from F, NUL-separated (- for standard input)\n"
#if ZORVANE_POSTGRES
    "\t--catalog DB - keep every input and image in the database DB (a file, or a\n"
    "\t               postgresql:// URI); unchanged files are not read again\n"
#else
    "\t--catalog DB - keep every input and image in the database DB, a file (this\n"
    "\t               build cannot reach a PostgreSQL server); unchanged files are\n"
    "\t               not read again\n"
#endif
    "\t--rescan - with --catalog: read unchanged files again\n"
    "\ta PATH of - is standard input; a FIFO is read as it comes\n";
// Comes last in the help and is not part of the text after an unknown option.
const std::string compare_usage =
    "use: Zorvane --compare [--json|--html] [--decompress [--max-depth N]] [--jobs N] [--] A B\n"
    "\t--compare - how the images of dump B differ from those of dump A, field by\n"
    "\t            field and part by part (status 0 same, 1 different, 2 trouble)\n";

// The first header sits at 0x2BC (700), so a header need not start on a 512-byte boundary. It
// leaves version, controller and date to the builder, which is where AAF01234, PS2251 and
// 2010-06-25 in the expected outputs come from. The second sets no main start and a full size of
// only 0x20, so the two images take different paths through the full description.
fixture::file_bytes two_images() {
    firmware_file file(0x1000, 3);
    file.put(0x2BC, header_builder().main_start(0x1000).main_size(0x2000).full_size(0x2800));
    file.put(0x600, header_builder().controller(7).version("XYF1234").byte(28, 0).full_size(0x20));
    return file.finish();
}

// The same usage text ends with status 2 when no argument was given and with 0 when help was asked
// for. A word after --help is ignored.
TEST(CommandLine, UsageHelpAndVersion) {
    temp_dir dir;
    struct {
        std::vector<std::string> args;
        std::string out;
        int status;
    } cases[] = {
        {{}, banner + usage, 2},
        {{"-h"}, banner + usage + help_only + scripting_usage + compare_usage, 0},
        {{"--help", "f"}, banner + usage + help_only + scripting_usage + compare_usage, 0},
        {{"-V"}, banner, 0},
        {{"--version"}, banner, 0},
    };
    for (const auto& c : cases) {
        const auto r = run_tool(dir.path(), c.args);
        EXPECT_EQ(r.out, host_lines(c.out));
        EXPECT_EQ(r.status, c.status);
    }
}

TEST(CommandLine, SummaryLinesAndClosingCounts) {
    temp_dir dir;
    dir.write("fw.bin", two_images());
    const auto r = run_tool(dir.path(), {"fw.bin"});
    // Sizes are decimal and offsets hexadecimal. The first size is 12288 (0x3000), not the 10240
    // (0x2800) given to full_size. The seven-letter version is padded to eight columns, hence the
    // two spaces after XYF1234.
    EXPECT_EQ(r.out, host_lines(banner + "Firmware file : fw.bin\n"
                                         "AAF01234 2010-06-25 14:33:12 12288 0x2BC\n"
                                         "XYF1234  2010-06-25 14:33:12 32 0x600\n"
                                         "End of file - exit\n"
                                         "Found 2 firmware images!\n"));
    EXPECT_EQ(r.status, 0);
    // A word without option letters, and words after it, change nothing.
    EXPECT_EQ(run_tool(dir.path(), {"fw.bin", "x", "f2sm"}).out, r.out);
}

TEST(CommandLine, FullDescription) {
    temp_dir dir;
    dir.write("fw.bin", two_images());
    // The capital letter is deliberate: option letters work in either case.
    const auto r = run_tool(dir.path(), {"fw.bin", "F"});
    // The first image shows both sizes, 10240 from its header and 12288 in parentheses. The second
    // has a single size and no "main start" line, so that line must be left out rather than
    // printed as zero. Here the padded version leaves a space at the end of its line.
    EXPECT_EQ(r.out, host_lines(banner + "Firmware file : fw.bin\n"
                                         "--------------------\n"
                                         "Offset    : 2BC\n"
                                         "Controller: PS2251\n"
                                         "Version   : AAF01234\n"
                                         "boot size : 0 [0x0]\n"
                                         "boot cs16 : 0000\n"
                                         "main start: 4096 [0x1000]\n"
                                         "main size : 8192 [0x2000]\n"
                                         "main cs16 : 0000\n"
                                         "full size : 10240 [0x2800] (12288 [0x3000])\n"
                                         "Date/time : 2010-06-25 14:33:12\n"
                                         "--------------------\n"
                                         "Offset    : 600\n"
                                         "Controller: PS0007\n"
                                         "Version   : XYF1234 \n"
                                         "boot size : 0 [0x0]\n"
                                         "boot cs16 : 0000\n"
                                         "main size : 0 [0x0]\n"
                                         "main cs16 : 0000\n"
                                         "full size : 32 [0x20]\n"
                                         "Date/time : 2010-06-25 14:33:12\n"
                                         "End of file - exit\n"
                                         "Found 2 firmware images!\n"));
    EXPECT_EQ(r.status, 0);
}

// Only a failed open gives status 1; a file too short to read and a file without images both end
// with 0. The lengths lie around the 512-byte block: 511 is one byte short of it, and 1000 is one
// whole block and a part. "./-h" shows that a leading "./" makes a path of what would otherwise
// ask for help.
TEST(CommandLine, FilesThatDoNotScan) {
    temp_dir dir;
    dir.write("short.bin", fixture::file_bytes(511, 'P'));
    dir.write("one-block.bin", fixture::file_bytes(1000));
    std::filesystem::create_directory(dir.file("folder"));
    const std::string start = banner + "Firmware file : ";
    struct {
        std::string path;
        std::string tail;
        int status;
    } cases[] = {
        {"missing.bin", "missing.bin\nfirmware file open error - exit\n", 1},
        {"folder", "folder\nfirmware file open error - exit\n", 1},
        {"short.bin", "short.bin\nRead firmware file error - exit\n", 0},
        {"one-block.bin", "one-block.bin\nEnd of file - exit\nFound 0 firmware images!\n", 0},
        {"./-h", "./-h\nfirmware file open error - exit\n", 1},
    };
    for (const auto& c : cases) {
        const auto r = run_tool(dir.path(), {c.path});
        EXPECT_EQ(r.out, host_lines(start + c.tail)) << c.path;
        EXPECT_EQ(r.status, c.status) << c.path;
    }
    // A failed open creates nothing, not even the tail log.
    EXPECT_EQ(run_tool(dir.path(), {"missing.bin", "m"}).status, 1);
    EXPECT_FALSE(dir.exists("fw_last.txt"));
    // A file shorter than one block still opens the log first.
    EXPECT_EQ(run_tool(dir.path(), {"short.bin", "m"}).status, 0);
    EXPECT_TRUE(dir.exists("fw_last.txt"));
}

// In the path's place a word that begins with "--" and names nothing is a mistyped
// option: a usage error that names the option meant, not a firmware file that is missing.
TEST(CommandLine, AMistypedLongOptionIsAnUnknownOptionWithAHint) {
    temp_dir dir;
    dir.write("fw.bin", two_images());
    // The hint ignores letter case and leaves out a value: "--max_depth=2" is quoted whole but
    // matched to --max-depth. A word that resembles no option, or is just "--", gets no hint.
    const struct {
        std::vector<std::string> args;
        std::string first_line;
    } cases[] = {
        {{"--jsn", "fw.bin"}, "unknown option: --jsn (did you mean --json?)"},
        {{"--JSON", "fw.bin"}, "unknown option: --JSON (did you mean --json?)"},
        {{"--hlep"}, "unknown option: --hlep (did you mean --help?)"},
        {{"--max_depth=2", "fw.bin"}, "unknown option: --max_depth=2 (did you mean --max-depth?)"},
        {{"--frobnicate", "fw.bin"}, "unknown option: --frobnicate"},
        {{"--", "fw.bin"}, "unknown option: --"},
        // The first word is the mistake, not the long option after it.
        {{"--jsn", "--json"}, "unknown option: --jsn (did you mean --json?)"},
        // Not even the tail log is opened.
        {{"--jsn", "m"}, "unknown option: --jsn (did you mean --json?)"},
        // Among the scripting options too.
        {{"--json", "--sah256", "fw.bin"}, "unknown option: --sah256 (did you mean --sha256?)"},
    };
    for (const auto& c : cases) {
        const std::string what = ::testing::PrintToString(c.args);
        const auto r = run_tool(dir.path(), c.args);
        // Stdout stays empty, without even the banner, so a program reading JSON from it gets no
        // stray text.
        EXPECT_EQ(r.out, "") << what;
        EXPECT_EQ(r.status, 2) << what;
#ifndef _WIN32
        // A second run, which captures stderr apart from stdout; its helper is included only on
        // POSIX systems.
        EXPECT_EQ(testing::run_tool_streams(dir.path(), c.args).err,
                  "zorvane: " + c.first_line + "\n" + scripting_usage)
            << what;
#endif
    }
    // Checked after all the cases, because the row with "m" is the one that would leave the log
    // behind.
    EXPECT_FALSE(dir.exists("fw_last.txt"));
}

// Existence decides before spelling does. "--sha265" is one swap away from --sha256 and would earn
// a hint if no such file were there. An existing directory counts as a path too, so it ends as a
// failed open with status 1, not as a usage error with status 2.
TEST(CommandLine, AnExistingFileWhoseNameBeginsWithTwoDashesIsScanned) {
    temp_dir dir;
    dir.write("--sha265", two_images());
    std::filesystem::create_directory(dir.file("--folder"));
    const auto file = run_tool(dir.path(), {"--sha265", "x"});
    EXPECT_EQ(file.out, host_lines(banner + "Firmware file : --sha265\n"
                                            "AAF01234 2010-06-25 14:33:12 12288 0x2BC\n"
                                            "XYF1234  2010-06-25 14:33:12 32 0x600\n"
                                            "End of file - exit\n"
                                            "Found 2 firmware images!\n"));
    EXPECT_EQ(file.status, 0);
    const auto folder = run_tool(dir.path(), {"--folder"});
    EXPECT_EQ(folder.out,
              host_lines(banner + "Firmware file : --folder\nfirmware file open error - exit\n"));
    EXPECT_EQ(folder.status, 1);
}

TEST(CommandLine, ReadOnlyFileAndLongPath) {
    temp_dir dir;
    // 204 characters, long enough to show a cut-off path buffer yet below the 255 bytes that
    // common file systems allow for one name.
    const std::string long_name = std::string(200, 'n') + ".bin";
    dir.write(long_name, two_images());
    // This replaces all permission bits, so opening the file for writing as well would fail for an
    // ordinary user.
    std::filesystem::permissions(dir.file(long_name), std::filesystem::perms::owner_read);
    const auto r = run_tool(dir.path(), {dir.file(long_name)});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Firmware file : " + dir.file(long_name) + host_lines("\n")),
              std::string::npos);
    EXPECT_NE(r.out.find("Found 2 firmware images!"), std::string::npos);
}

TEST(CommandLine, PathWithCharactersOfAnyScript) {
    temp_dir dir;
    // The name is spelled as UTF-8 bytes. A hex escape takes in every hex digit after it, so the
    // character following each one must not be a digit or a letter from a to f; the dashes and the
    // dot see to that.
    const std::string name =
        "fw-\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC-\xD0\xB6.bin";  // u-umlaut, CJK, Cyrillic
    dir.write(name, two_images());
    const auto r = run_tool(dir.path(), {name});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(host_lines("Found 2 firmware images!\n")), std::string::npos) << r.out;
#ifndef _WIN32
    EXPECT_NE(r.out.find("Firmware file : " + name + "\n"), std::string::npos);
#endif
}

#ifndef _WIN32
// /dev/null can be opened and read without trouble, so the refusal has to come from the kind of
// file. It is reported in the same words and with the same status as a missing file.
TEST(CommandLine, CharacterDeviceIsRefused) {
    temp_dir dir;
    const auto r = run_tool(dir.path(), {"/dev/null"});
    EXPECT_EQ(r.out, banner + "Firmware file : /dev/null\nfirmware file open error - exit\n");
    EXPECT_EQ(r.status, 1);
}

TEST(CommandLine, BrokenPipeEndsQuietly) {
    temp_dir dir;
    // The listing of these 8 MiB has to outgrow the pipe's buffer. Otherwise the tool could finish
    // writing before the reader leaves, and the test would prove nothing.
    dir.write("dense.bin", fixture::dense_file(8 << 20));
    int out[2];
    int err[2];
    ASSERT_EQ(::pipe(out), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t child = ::fork();
    // The child must close its copy of out[0]: while any read end is open, writing raises no
    // SIGPIPE. For the same reason the parent closes its write ends below, or its read of err[0]
    // would never reach the end. _exit keeps a child whose exec failed from running on as a second
    // copy of the test program.
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(err[0]);
        ::execl(ZORVANE_BINARY, ZORVANE_BINARY, dir.file("dense.bin").c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    char first[64];
    // Waiting for the first bytes makes sure the tool is already writing when the read end is
    // closed.
    ASSERT_GT(::read(out[0], first, sizeof first), 0);
    ::close(out[0]);  // the reader goes away, as `| head` does
    std::string errors;
    char buffer[256];
    // Reads until the child has exited and its end of the pipe is gone. Draining before waitpid
    // matters: a child blocked on a full stderr pipe would never end, and the wait would hang.
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) {
        errors.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(errors, "");
    // Death by SIGPIPE and a normal exit with status 0 are both quiet endings. WEXITSTATUS has a
    // meaning only when the child was not killed by a signal, so the order of the tests counts.
    EXPECT_TRUE(WIFSIGNALED(status) ? WTERMSIG(status) == SIGPIPE : WEXITSTATUS(status) == 0);
}
#endif

}  // namespace
}  // namespace zorvane
