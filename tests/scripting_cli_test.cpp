// The scripting interface through the built binary: its command line, a record for every
// kind of bad input, the same bytes whatever the threads, and real output checked by jq
// and the schema.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "record/image_digest.h"
#include "support/json_lines.h"
#include "support/needs_feature.h"
#include "support/record_checks.h"
#include "support/run_tool.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include "support/fuse_mount.h"
#include "support/tool_process.h"
#endif

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::firmware_file;
using fixture::header_builder;
using testing::parse_records;
using testing::run_tool;
using testing::temp_dir;
using testing::text_of;
using testing::type_of;
using lines = std::vector<std::string>;

// Runs the built binary in temporary folders and compares what it prints and its exit status with
// exact expectations. The constants here are joined into the help and usage texts that the tool
// must print. For record output, most tests parse the JSON lines, check that the records nest and
// add up, and then shorten each record to one line, so that a whole run compares as a list of
// strings. Each test builds its own folder and inputs, so the tests share constants but no state.
// Tests that need FIFOs, symbolic links, file modes, standard input or a faulty mount are left out
// on Windows.
const std::string banner = "Zorvane v0.33a\n";
const std::string classic_usage =
    "use: Zorvane file_with_firmware [options]\n"
    "options:\n"
    "\tf - full description\n"
    "\tf2 - extended description\n"
    "\ts - save firmware with version-date-time file name\n"
    "\tsu - save firmware with kobrix-like file name\n";
// Expected between the classic and the scripting usage in the help text, but not after a usage
// error, where scripting_usage has to follow the message alone.
const std::string help_only = "\tm - append one line per image to fw_last.txt\n";
// Used twice: as part of the help, and as everything that follows the first line of a usage error.
// The --catalog entry depends on ZORVANE_POSTGRES, so the tests must be built with the same
// setting as the tool, or both comparisons fail.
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
// Comes last in the help. The scripting interface's usage errors are expected to end before it.
const std::string compare_usage =
    "use: Zorvane --compare [--json|--html] [--decompress [--max-depth N]] [--jobs N] [--] A B\n"
    "\t--compare - how the images of dump B differ from those of dump A, field by\n"
    "\t            field and part by part (status 0 same, 1 different, 2 trouble)\n";
// A test that is also built on Windows expects these words, so the tool has to use them there as
// well.
const std::string no_such_file = "No such file or directory";
const std::string not_scannable = "not a regular file or block device";

// One complete image of 1 KiB at 0x200.
fixture::file_bytes one_image(std::uint64_t seed = 5) {
    // The image ends at 0x200 + 0x400 = 0x600, well inside the 4096 bytes, so it is complete. A
    // file made here therefore reads as "begin NAME 4096", "image NAME @512", "end NAME 1" in the
    // lists below.
    firmware_file file(4096, seed);
    file.put(0x200, header_builder().version("ONF00001").full_size(0x400));
    return file.finish();
}

// A record as one short line, so that a whole run reads as a list.
std::string brief(const rapidjson::Value& r) {
    const std::string type = type_of(r);
    // The summary is handled first because it belongs to no file, and the lines below start from a
    // path. The numbers are files, images and errors: "summary 6 5 4" means 6 files begun, 5
    // images and 4 errors.
    if (type == "summary") {
        return "summary " + std::to_string(r["files"].GetUint64()) + " " +
               std::to_string(r["images"].GetUint64()) + " " +
               std::to_string(r["errors"].GetUint64());
    }
    std::string line = type + " " + text_of(r, "path");
    if (type == "begin") return line + " " + std::to_string(r["size"].GetUint64());
    if (type == "image") return line + " @" + std::to_string(r["offset"].GetUint64());
    if (type == "end") return line + " " + std::to_string(r["images"].GetUint64());
    // Whatever is none of the types above is read as an error record, so a new record type needs
    // its own branch before this line.
    line += " " + std::string(r["error"].GetString()) + ": " + text_of(r, "message");
    // Errors about a stretch of data carry an offset and a length, while errors about a whole path
    // do not. 8192 unreadable bytes at 0x7F000 end the line with "@520192+8192".
    if (r.HasMember("offset")) {
        line += " @" + std::to_string(r["offset"].GetUint64()) + "+" +
                std::to_string(r["length"].GetUint64());
    }
    return line;
}

// Every file's records between its begin and its end, and a summary that counts them.
void expect_well_formed(const std::vector<testing::json_record>& records) {
    // A failed ASSERT leaves this function but not its caller, which goes on with the same
    // records. Callers that index the records or take the last one need their own check of the
    // size.
    ASSERT_FALSE(records.empty());
    std::uint64_t files = 0;
    std::uint64_t images = 0;
    std::uint64_t errors = 0;
    std::string open_file;  // the path of the file begun and not yet ended
    std::uint64_t open_size = 0;
    bool in_file = false;
    std::uint64_t file_images = 0;
    // The last record is left for the summary check after the loop. Writing the bound as i + 1 <
    // size() avoids size() - 1, which would wrap round for an empty list. A summary anywhere
    // earlier fails as an unknown type.
    for (std::size_t i = 0; i + 1 < records.size(); ++i) {
        const rapidjson::Value& r = *records[i];
        const std::string type = type_of(r);
        const std::string path = text_of(r, "path");
        if (type == "begin") {
            ASSERT_FALSE(in_file) << "begin inside " << open_file;
            in_file = true;
            open_file = path;
            // Kept until the file's end record, which must repeat the same size.
            open_size = r["size"].GetUint64();
            file_images = 0;
            // Files are counted by their begin records, so a path that could not be opened adds to
            // the errors but not to the files.
            ++files;
        } else if (type == "end") {
            // Files may not interleave, even when several threads scan them: an image or an end
            // must carry the path of the file begun last.
            ASSERT_TRUE(in_file && path == open_file) << brief(r);
            EXPECT_EQ(r["images"].GetUint64(), file_images) << path;
            EXPECT_EQ(r["size"].GetUint64(), open_size) << path << ": every byte scanned";
            in_file = false;
        } else if (type == "image") {
            ASSERT_TRUE(in_file && path == open_file) << brief(r);
            ++file_images;
            ++images;
        } else {
            ASSERT_EQ(type, "error");
            const std::string kind = r["error"].GetString();
            // The check works both ways: an "open" error must stand outside a begin and end pair,
            // because that file was not begun, and any other kind must stand inside one.
            EXPECT_EQ(kind == "open", !in_file) << brief(r);
            if (in_file) {
                EXPECT_EQ(path, open_file);
            }
            ++errors;
        }
    }
    // Catches a last file whose end record is missing, which the loop itself would not notice.
    EXPECT_FALSE(in_file) << open_file << " never ended";
    const rapidjson::Value& summary = *records.back();
    ASSERT_EQ(type_of(summary), "summary");
    EXPECT_EQ(summary["files"].GetUint64(), files);
    EXPECT_EQ(summary["images"].GetUint64(), images);
    EXPECT_EQ(summary["errors"].GetUint64(), errors);
}

// Parses the output, checks its structure and then shortens it. A failed structure check does not
// stop the shortening, so the caller's comparison still shows the list that the run produced.
lines brief_records(const std::string& out) {
    const auto records = parse_records(out);
    expect_well_formed(records);
    lines brief_lines;
    for (const auto& r : records) brief_lines.push_back(brief(*r));
    return brief_lines;
}

// Asking for help or the version wins over the rules for the other options. The second case has
// --sha256 without --json, which is a usage error when -h is absent, and still prints the help
// with status 0.
TEST(ScriptingCli, HelpAndVersionAmongTheOptions) {
    const temp_dir dir;
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"--json", "--help"},
         banner + classic_usage + help_only + scripting_usage + compare_usage},
        {{"--sha256", "-h", "fw.bin"},
         banner + classic_usage + help_only + scripting_usage + compare_usage},
        {{"--jobs=3", "--version"}, banner},
        {{"--json", "-V", "--", "fw.bin"}, banner},
    };
    // The failure message names args[0] and args[1], so a new case needs at least two arguments.
    for (const auto& c : cases) {
        const auto r = run_tool(dir.path(), c.args);
        EXPECT_EQ(r.out, testing::host_lines(c.out)) << c.args[0] << " " << c.args[1];
        EXPECT_EQ(r.status, 0);
    }
}

// An option word in the path's place chooses the interface; after "--", or after the
// first path, everything is a path.
TEST(ScriptingCli, OptionsEndAtTheFirstPathOrDoubleDash) {
    const temp_dir dir;
    // The files are named like options, so a word taken in the wrong role changes the output: a
    // path read as an option loses its records, and an option read as a path gains some.
    dir.write("--json", one_image());
    dir.write("--sha256", one_image(6));
    // Because of the leading "./" this word does not look like an option, so the classic interface
    // answers, with its banner and plain text. The size 1024 is the 0x400 that one_image asks for.
    const auto classic = run_tool(dir.path(), {"./--json"});
    EXPECT_EQ(classic.out, testing::host_lines(banner + "Firmware file : ./--json\n"
                                                        "ONF00001 2010-06-25 14:33:12 1024 0x200\n"
                                                        "End of file - exit\n"
                                                        "Found 1 firmware images!\n"));
    EXPECT_EQ(classic.status, 0);

    // After "--" even "-x" is a path. No such file exists, so it gives an open error and status 1
    // where an unknown option would give a usage error and status 2.
    const auto dashes = run_tool(dir.path(), {"--json", "--", "--sha256", "--json", "-x"});
    EXPECT_EQ(brief_records(dashes.out),
              (lines{"begin --sha256 4096", "image --sha256 @512", "end --sha256 1",
                     "begin --json 4096", "image --json @512", "end --json 1",
                     "error -x open: " + no_such_file, "summary 2 2 1"}));
    // The quotes in the search matter: they match the key "sha256" but not the path "--sha256",
    // which the output does contain.
    EXPECT_EQ(dashes.out.find("\"sha256\""), std::string::npos) << "--sha256 taken as option";
    EXPECT_EQ(dashes.status, 1);

    // There is no "--" here: the first path alone ends the options. It is written "./--json"
    // because a bare "--json" in that place would be read as the option again.
    const auto after_path = run_tool(dir.path(), {"--json", "./--json", "--sha256"});
    EXPECT_EQ(
        brief_records(after_path.out),
        (lines{"begin ./--json 4096", "image ./--json @512", "end ./--json 1",
               "begin --sha256 4096", "image --sha256 @512", "end --sha256 1", "summary 2 2 0"}));
    EXPECT_EQ(after_path.status, 0);
}

// The digest is that of the bytes the classic "s" saves, and of the file's bytes for an
// image too short to be saved; an image that runs past the end has none. The scripting
// interface itself writes no file.
TEST(ScriptingCli, Sha256IsTheDigestOfTheSavedImage) {
    const temp_dir dir;
    firmware_file file(0x30000, 12);
    // Three images at unaligned offsets, none overlapping the next. The first ends at 0x401 +
    // 0x10400 = 0x10801, before the second begins at 0x12003. The third would end at 0x820004, far
    // past the file's 0x30000 bytes, so it is incomplete.
    file.put(0x401, header_builder().version("SAF00001").full_size(0x10400));
    file.put(0x12003, header_builder().version("SHF00001").full_size(0x800));
    file.put(0x20005, header_builder().version("PAF00001").full_size(0x7FFFFF));
    const fixture::file_bytes bytes = file.finish();
    dir.write("fw.bin", bytes);
    const auto json = run_tool(dir.path(), {"--json", "--sha256", "fw.bin"});
    EXPECT_EQ(json.status, 0);
    // Must come before the classic run below, since "s" saves files into this same folder. The one
    // entry expected is fw.bin.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "the scripting interface wrote a file";

    // Saves the first image under a name made of its version, date and time, which gives an
    // independent copy of the bytes that the digest should cover.
    ASSERT_EQ(run_tool(dir.path(), {"fw.bin", "s"}).status, 0);
    const auto digest_of = [](const std::string& data) {
        sha256_digest digest;
        digest.update(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
        const sha256_bytes d = digest.finish();
        static const char hex[] = "0123456789abcdef";
        std::string text;
        // Appends two lower-case digits per byte, high half first, so 0x3A becomes "3a". The
        // records use the same form, and the texts can be compared directly.
        for (const std::uint8_t b : d) text += {hex[b >> 4], hex[b & 0xF]};
        return text;
    };
    const std::string saved = dir.read("SAF00001-20100625-143312.bin");
    ASSERT_EQ(saved.size(), 0x10400u);
    // The 0x800-byte image is too short for "s" to save, so its bytes are cut from the data that
    // was written to fw.bin.
    const std::string short_image(bytes.begin() + 0x12003, bytes.begin() + 0x12003 + 0x800);
    const auto records = parse_records(json.out);
    // A begin, three images in order of offset, an end and the summary. The size is asserted
    // because the lines below take the images by index.
    ASSERT_EQ(records.size(), 6u);
    const rapidjson::Value& whole = *records[1];
    const rapidjson::Value& too_short = *records[2];
    const rapidjson::Value& past_end = *records[3];
    EXPECT_TRUE(whole["complete"].GetBool() && whole["saveable"].GetBool());
    EXPECT_EQ(text_of(whole, "sha256"), digest_of(saved));
    EXPECT_TRUE(too_short["complete"].GetBool() && !too_short["saveable"].GetBool());
    EXPECT_EQ(text_of(too_short, "sha256"), digest_of(short_image));
    EXPECT_FALSE(past_end["complete"].GetBool());
    // An image without a digest still has the key, with the value null, so that a reader can tell
    // it from a run without --sha256.
    EXPECT_TRUE(past_end["sha256"].IsNull());
}

// A false header may claim gigabytes; digests stop at the top of the save window, even for
// an image the file holds whole.
TEST(ScriptingCli, Sha256OnlyUpToTheTopOfTheSaveWindow) {
    const temp_dir dir;
    firmware_file file(0x1000400, 5);
    // The first image ends at 0x200 + 0x7FFFFF = 0x8001FF, one byte before the second starts, and
    // the second ends at 0x1000200, inside the file's 0x1000400 bytes. Both are complete, so their
    // lengths alone decide: 0x7FFFFF gets a digest, and 0x800000, one byte more, does not.
    file.put(0x200, header_builder().version("TOF00001").full_size(0x7FFFFF));
    file.put(0x800200, header_builder().version("BIF00001").full_size(0x800000));
    dir.write("fw.bin", file.finish());
    const auto json = run_tool(dir.path(), {"--json", "--sha256", "fw.bin"});
    EXPECT_EQ(json.status, 0);
    const auto records = parse_records(json.out);
    ASSERT_EQ(records.size(), 5u);
    const rapidjson::Value& top = *records[1];
    const rapidjson::Value& above = *records[2];
    EXPECT_EQ(top["save_length"].GetUint64(), 0x7FFFFFu);
    EXPECT_TRUE(top["complete"].GetBool());
    EXPECT_TRUE(top["sha256"].IsString());
    EXPECT_EQ(above["save_length"].GetUint64(), 0x800000u);
    EXPECT_TRUE(above["complete"].GetBool());
    EXPECT_TRUE(above["sha256"].IsNull());
}

// Fills a folder with what a walk has to cope with: nested and empty directories, names with a
// space or non-ASCII letters, many images close together, and files too short to scan. It makes
// seven files; the test that uses it counts them, so adding one changes the numbers expected
// there.
void make_tree(const temp_dir& dir) {
    fs::create_directories(dir.file("tree/nested/deeper"));
    fs::create_directory(dir.file("tree/empty dir"));
    dir.write("tree/a b.bin", one_image());
    dir.write("tree/\xc3\xa9t\xc3\xa9.bin", one_image(7));
    dir.write("tree/dense.bin", fixture::dense_file(64 * 1024));
    dir.write("tree/nested/deeper/dense.bin", fixture::dense_file(2560 * 1024));
    dir.write("tree/nested/short.bin", fixture::file_bytes(100, 'P'));
    dir.write("tree/nested/zero.bin", {});
    // Headers across the boundaries of the scan's 512 KiB ranges, the last one running
    // past the end of the file.
    firmware_file big(5 << 20, 21);
    // The first header starts at byte 524,287, the last byte of the first range. The second starts
    // 511 bytes after the 1 MiB boundary, and the third 256 bytes before the 3 MiB one. Losing or
    // doubling a header at such a place would show in the comparison of thread counts.
    big.put((512 << 10) - 1, header_builder().version("EDGE0001").full_size(0x10000));
    big.put((1 << 20) + 0x1FF, header_builder().controller(5007).full_size(0x20000));
    big.put((3 << 20) - 0x100, header_builder().controller(5008).full_size(0x10800));
    big.put((5 << 20) - 1024, header_builder().version("LASTONE1").full_size(0x20000));
    dir.write("tree/nested/big.bin", big.finish());
}

TEST(ScriptingCli, SameBytesWhateverTheNumberOfJobs) {
    const temp_dir dir;
    make_tree(dir);
#ifndef _WIN32
    dir.write("tree/line\nbreak.bin", one_image(8));
    dir.write("tree/nested/\xfe.bin", one_image(9));
    // Nothing writes to this FIFO, so a walk that opened it for reading could wait for ever. The
    // walk has to pass over it and the two symbolic links below without a record.
    ASSERT_EQ(::mkfifo(dir.file("tree/nested/fifo").c_str(), 0600), 0);
    fs::create_symlink("a b.bin", dir.file("tree/link"));
    fs::create_symlink("nowhere", dir.file("tree/dangling"));
#endif
    // "tree/a b.bin" is reached twice, once by the walk and once by its own name, and is expected
    // to be reported both times.
    const std::vector<std::string> paths = {"tree", "missing.bin", "tree/a b.bin"};
    const auto run_with = [&](std::vector<std::string> options) {
        options.insert(options.end(), paths.begin(), paths.end());
        return run_tool(dir.path(), options);
    };
    // One thread gives the reference output. The other runs must match it byte for byte, so the
    // order of records may not depend on which thread finishes first.
    const auto one = run_with({"--json", "--sha256", "--jobs", "1"});
    EXPECT_EQ(one.status, 1);
    const auto records = parse_records(one.out);
    expect_well_formed(records);
    // Repeated although expect_well_formed checks it too: a failure there returns only from that
    // function, and back() on an empty list is undefined.
    ASSERT_FALSE(records.empty());
    const rapidjson::Value& summary = *records.back();
#ifndef _WIN32
    // Seven files from make_tree, two more with names that Windows does not allow, and "tree/a
    // b.bin" a second time make 10. The empty file is counted, while the FIFO, the links and
    // missing.bin are not.
    EXPECT_EQ(summary["files"].GetUint64(), 10u);
#endif
    EXPECT_GT(summary["images"].GetUint64(), 5000u);
    EXPECT_EQ(summary["errors"].GetUint64(), 3u);  // short, zero, missing
    for (const char* jobs : {"16", "2"}) {
        const auto many = run_with({"--json", "--jobs", jobs, "--sha256"});
        EXPECT_EQ(many.out, one.out) << "--jobs " << jobs;
        EXPECT_EQ(many.status, 1);
    }
    EXPECT_EQ(run_with({"--sha256", "--json"}).out, one.out) << "one job per processor";
#ifndef _WIN32
    std::string list;
    // Adding the character '\0' keeps the NUL inside the string. Adding the literal "\0" would
    // append nothing, and the names would run together.
    for (const std::string& p : paths) list += p + '\0';
    // The same paths in the same order, now as a list on standard input, must give the same bytes
    // as paths on the command line.
    const auto from_stdin = testing::run_tool_streams(
        dir.path(), {"--json", "--sha256", "--jobs=7", "--files0-from", "-"}, {list});
    EXPECT_EQ(from_stdin.out, one.out);
    EXPECT_EQ(from_stdin.err, "");
    EXPECT_EQ(from_stdin.status, 1);
#endif
}

#ifndef _WIN32
// The expected message is a prefix without the leading "zorvane: ", so a case can leave out an
// ending that comes from the system, such as the reason why a folder cannot be read as a list.
struct usage_case {
    std::vector<std::string> args;
    std::string first_line;  // its start
};

// Each case must end with status 2, print nothing on standard output, and give one line about the
// mistake on standard error, followed by exactly scripting_usage.
TEST(ScriptingCli, UsageErrorsSayWhatIsWrongAndShowTheUsage) {
    const std::string settings =
        "--catalog takes a file or a postgresql:// URI, not libpq's key=value settings";
    const temp_dir dir;
    dir.write("fw.bin", one_image());
    dir.write("names.list", {'f', 'w', '.', 'b', 'i', 'n'});
    fs::create_directory(dir.file("folder"));
    const std::vector<usage_case> cases = {
        {{"--json", "--jobs", "0", "fw.bin"}, "--jobs needs a whole number"},
        {{"--json", "--jobs=1025", "fw.bin"}, "--jobs needs a whole number"},
        {{"--jobs", "abc", "--json", "fw.bin"}, "--jobs needs a whole number"},
        {{"--json", "--jobs=", "fw.bin"}, "--jobs needs a whole number"},
        {{"--json", "--jobs"}, "option needs a value: --jobs"},
        {{"--json", "--files0-from"}, "option needs a value: --files0-from"},
        {{"--json", "--verbose", "fw.bin"}, "unknown option: --verbose"},
        {{"--json", "-x", "fw.bin"}, "unknown option: -x"},
        {{"--sha256", "fw.bin"}, "the scripting options need --json"},
        {{"--jobs=2", "--", "fw.bin"}, "the scripting options need --json"},
        {{"--json"}, "no paths given"},
        {{"--json", "--sha256", "--"}, "no paths given"},
        {{"--json", "--max-depth", "2", "fw.bin"}, "--max-depth needs --decompress"},
        {{"--json", "--max-depth=5", "--sha256", "--", "fw.bin"}, "--max-depth needs --decompress"},
        {{"--json", "--decompress", "--max-depth", "0", "fw.bin"},
         "--max-depth needs a whole number"},
        {{"--json", "--files0-from", "names.list", "fw.bin"}, "paths cannot be given together"},
        {{"--json", "--files0-from=missing.list"},
         "cannot read --files0-from missing.list: " + no_such_file},
        {{"--json", "--files0-from", "folder"}, "cannot read --files0-from folder: "},
        // The classic form: a long option after the file is not read for its letters.
        {{"fw.bin", "--json"}, "--json: options come before the paths"},
        {{"fw.bin", "--sha256", "f2"}, "--sha256: options come before the paths"},
        {{"fw.bin", "--su"}, "--su: options come before the paths"},
        {{"fw.bin", "--"}, "--: options come before the paths"},
        {{"missing.bin", "--help"}, "--help: options come before the paths"},
        // libpq's settings are no catalogue: a file of that name would hold the password.
        {{"--json", "--catalog", "host=/tmp password=Hunter2 dbname=x", "fw.bin"}, settings},
        {{"--json", "--catalog", "dbname=x user=y", "fw.bin"}, settings},
        {{"--json", "--catalog", "  User = y", "fw.bin"}, settings},
        {{"--json", "--catalog=sslmode=disable", "fw.bin"}, settings},
        {{"--json", "--catalog", "c.db password=Hunter2", "fw.bin"}, settings},
        {{"--json", "--catalog", " postgresql://u:Hunter2@h/db", "fw.bin"}, settings},
    };
    // The complete message is compared for the first case, so the "--jobs 0" case has to stay
    // first in the list.
    const auto exact = testing::run_tool_streams(dir.path(), cases[0].args);
    EXPECT_EQ(exact.err,
              "zorvane: --jobs needs a whole number from 1 to 1024, not: 0\n" + scripting_usage);
    for (const usage_case& c : cases) {
        const auto r = testing::run_tool_streams(dir.path(), c.args);
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.status, 2) << what;
        EXPECT_EQ(r.out, "") << what;
        const std::size_t first_end = r.err.find('\n');
        ASSERT_NE(first_end, std::string::npos) << what;
        // rfind with position 0 tests whether the text starts with the prefix, without searching
        // further on.
        EXPECT_EQ(r.err.rfind("zorvane: " + c.first_line, 0), 0u) << what << "\n" << r.err;
        EXPECT_EQ(r.err.substr(first_end + 1), scripting_usage) << what;
        // Some of the catalogue cases carry a password, which the error message must not repeat.
        EXPECT_EQ(r.err.find("Hunter2"), std::string::npos) << what;
    }
    // The three entries are fw.bin, names.list and folder. The count has to come before the loop
    // below, which creates catalogue files here.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
        << "a usage error wrote a file";
    // A file whose name merely holds '=' is a catalogue file, as is one of such a name
    // written from ./.
    for (const char* file : {"results=2024.db", "./user=y.db"}) {
        EXPECT_EQ(run_tool(dir.path(), {"--json", "--catalog", file, "fw.bin"}).status, 0) << file;
        EXPECT_TRUE(dir.exists(file)) << file;
    }
    // --max-depth goes with --decompress in either order.
    EXPECT_EQ(run_tool(dir.path(), {"--json", "--max-depth", "1", "--decompress", "fw.bin"}).status,
              0);
    // One dash: the word's letters, as ever.
    const auto dashed = run_tool(dir.path(), {"fw.bin", "-f2"});
    EXPECT_EQ(dashed.status, 0);
    EXPECT_EQ(dashed.out, run_tool(dir.path(), {"fw.bin", "f2"}).out);
    // Equal outputs alone would also result if both forms of the word were ignored. This line of
    // the description shows that f2 took effect.
    EXPECT_NE(dashed.out.find("Offset    :"), std::string::npos) << dashed.out;
}

// Each bad path gets its record, and the run goes on to the next.
TEST(ScriptingCli, EveryKindOfBadInputHasItsRecord) {
    const temp_dir dir;
    dir.write("good.bin", one_image());
    dir.write("short.bin", fixture::file_bytes(100, 'P'));
    dir.write("\xff.bin", one_image(6));
    fs::create_symlink("nowhere", dir.file("dangling"));
    fs::create_symlink("good.bin", dir.file("link"));
    fs::create_directory(dir.file("empty"));
    fs::create_directories(dir.file("walk/sub"));
    dir.write("walk/a.bin", one_image(7));
    dir.write("walk/sub/c.bin", one_image(8));
    ASSERT_EQ(::mkfifo(dir.file("walk/fifo").c_str(), 0600), 0);
    // These links lead to a file and a directory that exist, yet the walk gives no record for
    // either. A link named on the command line, such as "link" above, is followed.
    fs::create_symlink("../good.bin", dir.file("walk/link"));
    fs::create_symlink("sub", dir.file("walk/sublink"));

    const auto r = testing::run_tool_streams(
        dir.path(), {"--json", "missing.bin", "short.bin", "dangling", "link", "\xff.bin", "empty",
                     "walk", "/dev/null", "good.bin"});
    // Records come in the order of the arguments. The empty directory leaves no trace, and
    // /dev/null exists but is refused as a device that cannot be scanned. short.bin has both a
    // begin and an error, so it counts once as a file and once as an error, giving 6 files, 5
    // images and 4 errors.
    EXPECT_EQ(brief_records(r.out), (lines{"error missing.bin open: " + no_such_file,
                                           "begin short.bin 100",
                                           "error short.bin short: shorter than one 512-byte block",
                                           "end short.bin 0",
                                           "error dangling open: " + no_such_file,
                                           "begin link 4096",
                                           "image link @512",
                                           "end link 1",
                                           "begin \xff.bin 4096",
                                           "image \xff.bin @512",
                                           "end \xff.bin 1",
                                           "begin walk/a.bin 4096",
                                           "image walk/a.bin @512",
                                           "end walk/a.bin 1",
                                           "begin walk/sub/c.bin 4096",
                                           "image walk/sub/c.bin @512",
                                           "end walk/sub/c.bin 1",
                                           "error /dev/null open: " + not_scannable,
                                           "begin good.bin 4096",
                                           "image good.bin @512",
                                           "end good.bin 1",
                                           "summary 6 5 4"}));
    // The raw text is checked too, since brief shows the name with its original byte. In the JSON
    // that byte becomes the replacement character U+FFFD in "path", and "path_base64" is added to
    // carry the name's exact bytes.
    EXPECT_NE(r.out.find("{\"type\":\"begin\",\"path\":\"\xEF\xBF\xBD.bin\","
                         R"("path_base64":"/y5iaW4=","size":4096})"),
              std::string::npos);
    EXPECT_NE(r.out.find("{\"type\":\"end\",\"path\":\"\xEF\xBF\xBD.bin\","
                         R"("path_base64":"/y5iaW4=","images":1,"size":4096})"),
              std::string::npos);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);

    // A directory with nothing in it is no error, with or without the trailing slash: the run
    // prints a summary of zeros and ends with status 0.
    const auto empty = testing::run_tool_streams(dir.path(), {"--json", "empty", "empty/"});
    EXPECT_EQ(empty.out, R"({"type":"summary","files":0,"images":0,"errors":0})"
                         "\n");
    EXPECT_EQ(empty.status, 0);
    // The FIFO and links that the walk passes over do not count as errors either, so the status
    // stays 0.
    EXPECT_EQ(testing::run_tool_streams(dir.path(), {"--json", "good.bin", "walk"}).status, 0);
}

TEST(ScriptingCli, PermissionDeniedForAFileAndADirectory) {
    const temp_dir dir;
    dir.write("locked.bin", one_image());
    fs::create_directories(dir.file("walk/locked"));
    dir.write("walk/locked/inner.bin", one_image(6));
    dir.write("walk/z.bin", one_image(7));
    // Lets another user enter the temporary folder, so that the denials come from the two locked
    // entries and not from the folder around them.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(dir.file("locked.bin").c_str(), 0), 0);
    // Done last, because inner.bin could not be written by an ordinary user once its directory has
    // mode 0.
    ASSERT_EQ(::chmod(dir.file("walk/locked").c_str(), 0), 0);
    // Root reads anything, so as root the tool runs as an ordinary user.
    const auto r = testing::run_tool_streams(
        dir.path(), {"--json", "locked.bin", "walk/locked", "walk"}, {"", true});
    if (r.status == 126)
        GTEST_SKIP() << "cannot run the tool as uid " << testing::nobody_id << ": " << r.err;
    // If the file could be opened in spite of its mode, the denials that this test is about cannot
    // occur on this system, so it is skipped.
    if (r.out.find("\"begin\",\"path\":\"locked.bin\"") != std::string::npos)
        GTEST_SKIP() << "a mode 000 file is readable here";
    const std::string denied = "open: Permission denied";
    // walk/locked is reported twice, once as an argument and once when the walk of "walk" meets
    // it. The walk then goes on to z.bin, which shows that a locked directory does not end it.
    EXPECT_EQ(brief_records(r.out),
              (lines{"error locked.bin " + denied, "error walk/locked " + denied,
                     "error walk/locked " + denied, "begin walk/z.bin 4096",
                     "image walk/z.bin @512", "end walk/z.bin 1", "summary 1 1 3"}));
    EXPECT_EQ(r.status, 1);
}

TEST(ScriptingCli, PathListsFromAFileOrStandardInput) {
    const temp_dir dir;
    dir.write("good.bin", one_image());
    dir.write("empty.list", {});
    // The length has to be given, because a string made from the literal alone would stop at the
    // first NUL. 8 + 2 + 11 = 21 characters hold three names: good.bin, an empty one, and
    // missing.bin with no NUL after it.
    const std::string names = std::string("good.bin\0\0missing.bin", 21);
    dir.write("names.list", fixture::file_bytes(names.begin(), names.end()));
    const auto empty =
        testing::run_tool_streams(dir.path(), {"--json", "--files0-from", "empty.list"});
    EXPECT_EQ(empty.out, R"({"type":"summary","files":0,"images":0,"errors":0})"
                         "\n");
    EXPECT_EQ(empty.status, 0);

    const auto listed =
        testing::run_tool_streams(dir.path(), {"--json", "--files0-from=names.list"});
    // The two spaces after "error" surround the empty path. An empty name in the middle of the
    // list is an error of its own, and the names after it are still read.
    EXPECT_EQ(brief_records(listed.out),
              (lines{"begin good.bin 4096", "image good.bin @512", "end good.bin 1",
                     "error  open: empty file name", "error missing.bin open: " + no_such_file,
                     "summary 1 1 2"}));
    EXPECT_NE(listed.out.find(R"({"type":"error","path":"","error":"open",)"
                              R"("message":"empty file name"})"
                              "\n"),
              std::string::npos);
    EXPECT_EQ(listed.status, 1);
    // The same names through a pipe, the last one ended by a NUL this time.
    const auto piped =
        testing::run_tool_streams(dir.path(), {"--json", "--files0-from", "-"}, {names + '\0'});
    // The final NUL ends the last name and does not start a fourth, empty one, so both lists give
    // the same output.
    EXPECT_EQ(piped.out, listed.out);
    EXPECT_EQ(piped.status, 1);
    // An empty list is a valid run over no paths, with status 0, unlike a command line without
    // paths, which is a usage error.
    const auto no_input = testing::run_tool_streams(dir.path(), {"--json", "--files0-from", "-"});
    EXPECT_EQ(no_input.out, empty.out);
    EXPECT_EQ(no_input.status, 0);
}

// Runs of unreadable blocks, one across the boundary of two scan ranges, each get one
// record; the images around them are still found, and an image whose bytes cannot all
// be read has no digest.
TEST(ScriptingCli, UnreadableDataGivesOneRecordPerRun) {
    ZORVANE_NEED_FUSE();
    const temp_dir dir;
    firmware_file file(1536 << 10, 31);
    // The first image ends at 0x10200, before the first bad stretch. The second covers 0xFF000 to
    // 0x10F000 and so contains the bad block at 0x100000. The third starts at 0x140000, after
    // both.
    file.put(0x200, header_builder().version("BEFORE01").full_size(0x10000));
    file.put(0xFF000, header_builder().version("SPANS001").full_size(0x10000));
    file.put(0x140000, header_builder().version("AFTER001").full_size(0x10000));
    dir.write("backing.bin", file.finish());
    // The first stretch is 8192 bytes around 0x80000, the 512 KiB boundary between two ranges, and
    // must still come out as one record. The second is a single 512-byte block at the start of a
    // range.
    const testing::faulty_mount mount(dir.file("backing.bin"),
                                      {{{0x7F000, 0x81000}, {0x100000, 0x100200}}, 0, "disk.img"});
    const auto one =
        testing::run_tool_streams(dir.path(), {"--json", "--sha256", "--jobs=1", mount.path()});
    const std::string& p = mount.path();
    // Records are in order of offset, so the image at 1044480 comes before the error at 1048576
    // that lies inside it.
    EXPECT_EQ(brief_records(one.out),
              (lines{"begin " + p + " 1572864", "image " + p + " @512",
                     "error " + p + " read: unreadable data: the device reported an I/O error @" +
                         std::to_string(0x7F000) + "+8192",
                     "image " + p + " @1044480",
                     "error " + p + " read: unreadable data: the device reported an I/O error @" +
                         std::to_string(0x100000) + "+512",
                     "image " + p + " @1310720", "end " + p + " 3", "summary 1 3 2"}));
    const auto records = parse_records(one.out);
    ASSERT_EQ(records.size(), 8u);
    EXPECT_TRUE((*records[1])["sha256"].IsString());
    // "complete" compares the image's length with the file's size, so it stays true when some of
    // the bytes cannot be read. The missing digest is what shows the difference.
    EXPECT_TRUE((*records[3])["complete"].GetBool());
    EXPECT_TRUE((*records[3])["sha256"].IsNull());
    EXPECT_TRUE((*records[5])["sha256"].IsString());
    EXPECT_EQ(one.status, 1);
    const auto many =
        testing::run_tool_streams(dir.path(), {"--json", "--sha256", "--jobs=8", mount.path()});
    EXPECT_EQ(many.out, one.out);
}

// A list whose second half cannot be read: the names before the failure are scanned, then
// one error record names the list.
TEST(ScriptingCli, AListCutShortByAReadError) {
    ZORVANE_NEED_FUSE();
    const temp_dir dir;
    dir.write("good.bin", one_image());
    const std::string name = ".//././good.bin";  // with its NUL, 16 bytes: none cut in two
    std::string list;
    while (list.size() < (128 << 10)) list += name + '\0';
    dir.write("names.list", fixture::file_bytes(list.begin(), list.end()));
    const testing::faulty_mount mount(dir.file("names.list"), {{{64 << 10, 68 << 10}}, 0, ""});
    const auto r = testing::run_tool_streams(dir.path(), {"--json", "--files0-from", mount.path()});
    const auto records = parse_records(r.out);
    expect_well_formed(records);
    // The least that is accepted is one name scanned, with its begin, image and end, then the
    // list's error and the summary.
    ASSERT_GE(records.size(), 5u);
    for (std::size_t i = 0; i + 2 < records.size(); ++i)
        ASSERT_EQ(text_of((*records[i]), "path"), name) << brief(*records[i]);
    EXPECT_EQ(brief(*records[records.size() - 2]),
              "error " + mount.path() + " open: the list of paths could not be read to its end");
    // At most 65,536 / 16 = 4096 names lie before the unreadable part. The bound is an upper one,
    // so the tool may stop sooner, but it may not scan a name from beyond the failure.
    EXPECT_LE((*records.back())["files"].GetUint64(), (64u << 10) / 16);
    EXPECT_EQ(r.status, 1);
}
#endif

// What the tool really prints, for the sample, every seed and the errors, with and
// without digests: jq reprints every line as it is, and every line fits the schema.
TEST(ScriptingCli, RealOutputParsesWithJqAndFitsTheSchema) {
    if (!ZORVANE_HOST_TOOLS) GTEST_SKIP() << "jq and python3 run in the native build only";
    ZORVANE_NEED_FEATURE(testing::record_tools_available, "ZORVANE_REQUIRE_TOOLS");
    const temp_dir dir;
    const std::vector<fixture::file_bytes> seeds = fixture::fuzz_seeds();
    fs::create_directory(dir.file("seeds"));
    // One seed gets a byte in its name that is not UTF-8, so that records with a base64 form of
    // the path also go through jq and the schema.
    for (std::size_t n = 0; n < seeds.size(); ++n)
        dir.write("seeds/" + std::to_string(n) + (n == 2 ? "\xff" : "") + ".bin", seeds[n]);
    dir.write("sample.bin", fixture::sample_file());
    // 511 bytes is one less than a block, the longest file that still gives the "short" error.
    dir.write("short.bin", fixture::file_bytes(511, 'S'));
    std::string records;
    for (const bool sha256 : {true, false}) {
        std::vector<std::string> args = {"--json", "seeds", "sample.bin", "short.bin", "missing"};
        // Inserted right after --json, because an option placed after the first path would be
        // taken for a path.
        if (sha256) args.insert(args.begin() + 1, "--sha256");
        const auto r = run_tool(dir.path(), args);
        EXPECT_EQ(r.status, 1);
        records += r.out;
    }
    // These two checks make sure that the records include an error and a null digest, so the check
    // against the schema below covers those forms as well.
    EXPECT_NE(records.find("\"error\":\"short\""), std::string::npos);
    EXPECT_NE(records.find("\"sha256\":null"), std::string::npos);
    EXPECT_TRUE(testing::records_pass_jq_and_schema(records));
}

}  // namespace
}  // namespace zorvane
