// --decompress never loses a raw file: dumps that hold no container, whatever their first
// bytes, give exactly the records a plain run gives, alone, on standard input and as the
// member of every container format; empty content is an empty file; a strong signature
// followed by damage stays an unpack error.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fixture/raw_dumps.h"
#include "support/archive_fixtures.h"
#include "support/command.h"
#include "support/json_lines.h"
#include "support/member_records.h"
#include "support/needs_feature.h"
#include "support/run_tool.h"

namespace zorvane::testing {
namespace {

// Wraps the check for installed programs as the callable that ZORVANE_NEED_FEATURE takes. It
// declares a local tools_here, so it fits once in a scope, and a braced list with commas needs its
// own parentheses to pass as one macro argument.
#define ZORVANE_NEED_TOOLS(tools)                                                          \
    const auto tools_here = [&](std::string& why) { return tools_installed(tools, why); }; \
    ZORVANE_NEED_FEATURE(tools_here, "ZORVANE_REQUIRE_TOOLS")

using fixture::file_bytes;

// Puts front before back, leaving out back's first skip bytes; skip must not exceed back's size.
// With a two-byte front and a skip of 2, the start is overwritten and the rest keeps its offsets;
// with no skip, everything moves back by front's length.
file_bytes joined_bytes(file_bytes front, const file_bytes& back, std::size_t skip = 0) {
    front.insert(front.end(), back.begin() + static_cast<std::ptrdiff_t>(skip), back.end());
    return front;
}

// Dumps whose first bytes are, or look like, the start of an archive format.
std::map<std::string, file_bytes> look_alikes() {
    // Each entry carries the complete sample behind its misleading start, apart from the two bytes
    // the cpio entries replace, so a wrong guess at a container would visibly lose the sample's
    // images.
    const file_bytes sample = fixture::sample_file();
    return {
        {"zero-block.bin", joined_bytes(file_bytes(512, 0), sample)},
        {"empty-tar.bin", joined_bytes(file_bytes(10240, 0), sample)},
        {"ff-block.bin", joined_bytes(file_bytes(512, 0xFF), sample)},
        {"cpio-le.bin", joined_bytes({0xC7, 0x71}, sample, 2)},
        {"cpio-be.bin", joined_bytes({0x71, 0xC7}, sample, 2)},
        {"lzma-like.bin", joined_bytes({0x5D, 0x00, 0x00, 0x80, 0x00}, sample)},
        {"lzma-zeros.bin",
         joined_bytes(joined_bytes({0x5D, 0x00, 0x00, 0x80, 0x00}, file_bytes(4096, 0)), sample)},
    };
}

// The look-alikes, the fuzz seeds and `dumps` of the generator's raw dumps, in `dir`.
std::vector<std::string> write_raw_files(const temp_dir& dir, std::size_t dumps) {
    // The names are returned in the order of writing: the look-alikes sorted by the map, then
    // seeds, then dumps. They must stay free of spaces and line breaks, since they later go into a
    // list with one name a line and through the shell's word splitting.
    std::vector<std::string> names;
    for (const auto& [name, bytes] : look_alikes()) {
        dir.write(name, bytes);
        names.push_back(name);
    }
    const std::vector<file_bytes> seeds = fixture::fuzz_seeds();
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        names.push_back("seed-" + std::to_string(i) + ".bin");
        dir.write(names.back(), seeds[i]);
    }
    for (std::size_t i = 0; i < dumps; ++i) {
        names.push_back("dump-" + std::to_string(i) + ".bin");
        dir.write(names.back(), fixture::raw_dump(i));
    }
    return names;
}

std::vector<std::string> with_args(std::vector<std::string> args,
                                   const std::vector<std::string>& paths) {
    // Options stay in front and the paths follow. The argument list is taken by value, so the
    // caller's own is not changed.
    args.insert(args.end(), paths.begin(), paths.end());
    return args;
}

TEST(ContainerDecision, FilesThatHoldNoContainerGiveThePlainRecords) {
    const temp_dir dir;
    const std::vector<std::string> names = write_raw_files(dir, 1000);
    // Both runs get the same files in the same order, so their outputs can be compared byte for
    // byte, paths and hashes included.
    const tool_result plain = run_tool(dir.path(), with_args({"--json", "--sha256"}, names));
    const tool_result unpacking =
        run_tool(dir.path(), with_args({"--json", "--sha256", "--decompress"}, names));
    // The statuses are checked as well because two runs that fail alike would also print equal
    // output. The message is cut to 2000 characters, as over a thousand files would flood the log.
    EXPECT_EQ(plain.status, 0) << plain.out.substr(0, 2000);
    EXPECT_EQ(unpacking.status, 0);
    EXPECT_EQ(unpacking.out, plain.out);
}

// The plain run's records of each file, keyed by its name.
std::map<std::string, scanned_member> plain_members(const temp_dir& dir,
                                                    const std::vector<std::string>& names) {
    const tool_result r = run_tool(dir.path(), with_args({"--json", "--sha256"}, names));
    EXPECT_EQ(r.status, 0);
    std::map<std::string, scanned_member> plain;
    // Keyed by path, which works because write_raw_files gives each file its own name. A file
    // missing from the output leaves no entry, and the member tests catch that when they look it
    // up.
    for (scanned_member& m : scanned_members(parse_records(r.out))) plain[m.path] = m;
    return plain;
}

TEST(ContainerDecision, OnStandardInputALookAlikeGivesWhatItsFileGives) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"sh"}));
    const temp_dir dir;
    for (const auto& [name, bytes] : look_alikes()) {
        SCOPED_TRACE(name);
        dir.write(name, bytes);
        // After sh -c the next arguments become $0 and $1, so the tool's path and the directory
        // reach the script without being quoted into it. The two runs write to separate files, so
        // their records cannot mix.
        const std::string script = "cd \"$1\" && \"$0\" --json --sha256 " + name +
                                   " >plain.jsonl && \"$0\" --json --sha256 --decompress - <" +
                                   name + " >stdin.jsonl";
        const command_result r = run_command({"sh", "-c", script, ZORVANE_BINARY, dir.path()});
        ASSERT_EQ(r.status, 0) << r.output;
        const auto plain = scanned_members(parse_records(dir.read("plain.jsonl")));
        const auto streamed = scanned_members(parse_records(dir.read("stdin.jsonl")));
        ASSERT_EQ(plain.size(), 1u);
        ASSERT_EQ(streamed.size(), 1u);
        // The records of the two runs carry different paths, "-" and the file's name, so the
        // images are compared and not the raw output.
        EXPECT_EQ(streamed[0].images, plain[0].images);
        // Each look-alike still gives the sample's five images, even lzma-like.bin, where five
        // extra bytes shift the whole sample.
        EXPECT_EQ(streamed[0].end_images, 5);
        EXPECT_TRUE(streamed[0].errors.empty()) << joined(streamed[0].errors);
    }
}

// How a set of files is packed, in a directory that holds them and a list of their names
// in "list" (one a line); each member must give its file's plain records.
struct packing {
    // Also becomes part of the test's name, where GoogleTest takes only letters, digits and
    // underscores; hence "cpio_odc" with an underscore.
    std::string what;
    // The programs the script runs; they are checked before any files are written.
    std::vector<std::string> tools;
    std::string script;
    std::vector<std::string> containers;  // the paths to scan; "*" a glob in the directory
    std::string suffix;                   // a compressed file's name is its input's and this
};

// GoogleTest finds this by argument-dependent lookup and shows the script when a case fails,
// instead of a dump of the struct's bytes.
void PrintTo(const packing& p, std::ostream* os) {
    *os << p.script;
}

class DumpsAsMembers : public ::testing::TestWithParam<packing> {};

// Builds a shell loop that compresses each listed file into directory c: with "gzip -n -c" and
// ".gz", dump-0.bin becomes c/dump-0.bin.gz. The command needs its own input redirection, or it
// would read the list meant for the loop. The exit makes one failed file fail the whole script.
std::string each(const std::string& command, const std::string& suffix) {
    return "mkdir c && while read -r f; do " + command + " <\"$f\" >\"c/$f" + suffix +
           "\" || exit 1; done <list";
}

TEST_P(DumpsAsMembers, GiveThePlainRecordsOfEachFile) {
    const packing& p = GetParam();
    ZORVANE_NEED_TOOLS(p.tools);
    const temp_dir dir;
    // 120 dumps instead of the 1000 of the plain test, as the set is packed and unpacked again for
    // each format.
    const std::vector<std::string> names = write_raw_files(dir, 120);
    std::string list;
    // The last name needs its newline too, because the shell's read reports failure on an
    // unfinished line and the loop would skip that file.
    for (const std::string& name : names) list += name + "\n";
    dir.write("list", file_bytes(list.begin(), list.end()));
    const std::map<std::string, scanned_member> plain = plain_members(dir, names);
    // Packing has to succeed before the tool is judged, so a failing script stops the test here
    // and shows its output.
    ASSERT_EQ(run_script(dir.path(), p.script), "");
    std::vector<std::string> args = {"--json", "--sha256", "--decompress"};
    args.insert(args.end(), p.containers.begin(), p.containers.end());
    const tool_result r = run_tool(dir.path(), args);
    EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
    const std::vector<scanned_member> members = scanned_members(parse_records(r.out));
    // Catches members that were dropped, which the loop below could not notice because it visits
    // only those reported.
    EXPECT_EQ(members.size(), names.size());
    for (const scanned_member& m : members) {
        // Finds the input a member came from. A compressed file has no member names, so
        // "c/dump-0.bin.gz" loses "c/" and then ".gz" to give "dump-0.bin". In an archive the
        // innermost name is used, and a leading "./" is dropped because some packers store one.
        std::string input = m.names.empty() ? m.path.substr(2) : m.names.back();
        input = input.substr(0, input.size() - p.suffix.size());
        if (input.rfind("./", 0) == 0) input = input.substr(2);
        SCOPED_TRACE(input);
        // Stops before at(), which would throw for a name that was not among the inputs.
        ASSERT_EQ(plain.count(input), 1u);
        const scanned_member& want = plain.at(input);
        EXPECT_EQ(m.images, want.images);
        EXPECT_EQ(m.errors, want.errors);
        EXPECT_EQ(m.end_images, want.end_images);
    }
}

// The single-file compressors are scanned as the directory c that each() fills, the archives as
// one file. The names must survive packing, since members are matched by them: genisoimage gets -R
// because plain ISO 9660 names would be shortened and changed in case.
INSTANTIATE_TEST_SUITE_P(
    Formats, DumpsAsMembers,
    ::testing::Values(
        packing{"gzip", {"gzip"}, each("gzip -n -c", ".gz"), {"c"}, ".gz"},
        packing{"bzip2", {"bzip2"}, each("bzip2 -c", ".bz2"), {"c"}, ".bz2"},
        packing{"xz", {"xz"}, each("xz -c", ".xz"), {"c"}, ".xz"},
        packing{"lzma", {"xz"}, each("xz --format=lzma -c", ".lzma"), {"c"}, ".lzma"},
        packing{"zstd", {"zstd"}, each("zstd -q -c", ".zst"), {"c"}, ".zst"},
        packing{"lz4", {"lz4"}, each("lz4 -q -c", ".lz4"), {"c"}, ".lz4"},
        packing{"tar", {"tar"}, "tar cf all.tar -T list", {"all.tar"}, ""},
        packing{
            "tar_gzip", {"tar", "gzip"}, "tar cf - -T list | gzip -n >all.tgz", {"all.tgz"}, ""},
        packing{"cpio", {"cpio"}, "cpio -o -H newc --quiet <list >all.cpio", {"all.cpio"}, ""},
        packing{"cpio_odc", {"cpio"}, "cpio -o -H odc --quiet <list >all.cpio", {"all.cpio"}, ""},
        packing{"zip", {"zip"}, "zip -q -X all.zip -@ <list", {"all.zip"}, ""},
        packing{"7z", {"7z"}, "7z a -bd -bso0 all.7z @list", {"all.7z"}, ""},
        packing{"ar", {"ar"}, "ar rcD all.a $(cat list)", {"all.a"}, ""},
        packing{"iso9660",
                {"genisoimage"},
                "mkdir iso && xargs cp -t iso <list && genisoimage -quiet -R -o all.iso iso",
                {"all.iso"},
                ""},
        packing{"cab", {"gcab"}, "gcab -c all.cab $(cat list)", {"all.cab"}, ""}),
    [](const auto& tested) { return tested.param.what; });

// An empty file's records, as a member: its begin, the error of a file shorter than a
// block, and an end of no images.
void expect_empty_file(const scanned_member& m) {
    // The error belongs to the member, and the end record still follows it with zero counts, so an
    // empty file is told apart from one that could not be unpacked.
    EXPECT_EQ(m.errors, std::vector<std::string>{"short: shorter than one 512-byte block"});
    EXPECT_TRUE(m.images.empty());
    EXPECT_EQ(m.end_images, 0);
    EXPECT_EQ(m.end_size, 0);
}

TEST(ContainerDecision, EmptyContentIsAnEmptyFile) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"gzip", "tar", "cpio", "7z", "zip", "ln"}));
    const temp_dir dir;
    dir.write("small.bin", fixture::sample_file());
    dir.write("empty.bin", {});
    // The same two files go through one compressor and four archive formats. In the tar, link.bin
    // is a hard link to small.bin, which tar stores as an entry that points to the earlier name
    // and has no data of its own; it must still appear as a member.
    ASSERT_EQ(run_script(dir.path(),
                         "gzip -n -c <empty.bin >empty.gz && ln small.bin link.bin && "
                         "tar cf all.tar empty.bin small.bin link.bin && "
                         "printf 'empty.bin\\nsmall.bin\\n' | cpio -o -H newc --quiet >all.cpio "
                         "&& 7z a -bd -bso0 all.7z empty.bin small.bin && "
                         "zip -q -X all.zip empty.bin small.bin"),
              "");
    const tool_result r = run_tool(dir.path(), {"--json", "--decompress", "empty.gz", "all.tar",
                                                "all.cpio", "all.7z", "all.zip"});
    EXPECT_EQ(r.status, 1);  // the short files
    const std::vector<scanned_member> members = scanned_members(parse_records(r.out));
    std::vector<std::string> seen;
    for (const scanned_member& m : members) {
        seen.push_back(m.path + ":" + joined(m.names));
        // Five images mark a complete sample. Any other count must meet all the rules of an empty
        // file, so a partly read sample fails.
        if (m.end_images == 5) continue;
        SCOPED_TRACE(seen.back());
        expect_empty_file(m);
    }
    // The order is part of the check: containers as on the command line, members as stored. The
    // gzip file has no member name, so nothing follows its colon.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "empty.gz:", "all.tar:empty.bin", "all.tar:small.bin", "all.tar:link.bin",
                        "all.cpio:empty.bin", "all.cpio:small.bin", "all.7z:empty.bin",
                        "all.7z:small.bin", "all.zip:empty.bin", "all.zip:small.bin"}));
    // The errors for short content belong to their members; none may be reported outside one.
    EXPECT_EQ(errors_outside(parse_records(r.out)), std::vector<std::string>{});
}

TEST(ContainerDecision, AnEmptyStandardInputIsAnEmptyFile) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"sh"}));
    const temp_dir dir;
    // The first argument after the script becomes $0, so the script runs the tool by the path
    // given here.
    const command_result r = run_command(
        {"sh", "-c", "\"$0\" --json --decompress - </dev/null", ZORVANE_BINARY, dir.path()});
    EXPECT_EQ(r.status, 1);
    // The size is null in the begin record because a stream's length is not known when it starts;
    // the end record then gives the 0 bytes read. Comparing the whole output also shows that no
    // unpack error was added.
    EXPECT_EQ(r.output,
              "{\"type\":\"begin\",\"path\":\"-\",\"size\":null}\n"
              "{\"type\":\"error\",\"path\":\"-\",\"error\":\"short\",\"message\":\"shorter than "
              "one 512-byte block\"}\n"
              "{\"type\":\"end\",\"path\":\"-\",\"images\":0,\"size\":0}\n"
              "{\"type\":\"summary\",\"files\":1,\"images\":0,\"errors\":1}\n");
}

// A cpio newc header whose name size field claims `name_size` bytes, with a short name.
file_bytes newc_header(const std::string& name_size) {
    // The six-character magic is followed by 13 fields of eight hex digits, 6 + 13 * 8 = 110 bytes
    // in all. Field 11 is the name size, and name_size must itself be eight digits or the later
    // fields and the name shift.
    std::string header = "070701";
    for (int field = 0; field < 13; ++field) header += field == 11 ? name_size : "00000000";
    header.replace(6 + 8 * 1, 8, "000081A4");  // mode: a regular file
    header.replace(6 + 8 * 4, 8, "00000001");  // one link
    header += "dump.bin";
    // Far fewer bytes follow than the header claims for the name, so the claimed length has to be
    // refused before anything relies on it.
    header.append(512, '\0');
    return file_bytes(header.begin(), header.end());
}

// Strong signatures followed by damage: each an "unpack" error of the file, status 1.
struct damaged_case {
    // Names the case and also the file written for it.
    std::string what;
    file_bytes bytes;
    // Text the error has to contain, for the cases where the reason itself matters.
    std::string message_part;
};

TEST(ContainerDecision, AStrongSignatureFollowedByDamageIsAnUnpackError) {
    const file_bytes sample = fixture::sample_file();
    // The signature is written over the sample at offset 257, where a tar header keeps its magic,
    // so the length stays the same and the other header fields are just sample bytes.
    file_bytes ustar = sample;
    std::copy_n("ustar", 5, ustar.begin() + 257);
    file_bytes iso(40 * 1024, 0);
    // The literal is in two pieces because a hex escape takes in every hex digit after it: written
    // as one, the C and D would join the \x01. Offset 32768 is sector 16 of 2048 bytes, where ISO
    // 9660 volume descriptors begin; the rest of the file stays zero.
    std::copy_n(
        "\x01"
        "CD001\x01",
        7, iso.begin() + 32768);
    // The two cpio sizes test the limit from far and near: 0x95500000 is 2,505,048,064, more than
    // a signed 32-bit number can hold, and 0x00010001 is 65,537, one byte above 64 KiB.
    const std::vector<damaged_case> cases = {
        {"zip", joined_bytes({'P', 'K', 3, 4}, sample), ""},
        // A first deflate block of the reserved type.
        {"gzip", joined_bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3, 0xFF}, sample), ""},
        {"7z", joined_bytes({'7', 'z', 0xBC, 0xAF, 0x27, 0x1C}, sample), ""},
        {"ustar", ustar, ""},
        {"iso9660", iso, ""},
        {"cpio_name_of_2_5_GB", newc_header("95500000"), "a member name longer than 64 KiB"},
        {"cpio_name_of_65537_bytes", newc_header("00010001"), "a member name longer than 64 KiB"},
    };
    const temp_dir dir;
    for (const damaged_case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(c.what, c.bytes);
        const tool_result r = run_tool(dir.path(), {"--json", "--decompress", c.what});
        EXPECT_EQ(r.status, 1);
        const std::vector<std::string> errors = errors_outside(parse_records(r.out));
        // Exactly one error is allowed, and the assertion stops the case before errors[0] is read
        // from an empty list.
        ASSERT_EQ(errors.size(), 1u) << r.out.substr(0, 2000);
        // rfind() with position 0 can match only at the start, so this checks the prefix: an
        // unpack error reported for the file and not for a member.
        EXPECT_EQ(errors[0].rfind("unpack -: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.message_part), std::string::npos) << errors[0];
    }
}

}  // namespace
}  // namespace zorvane::testing
