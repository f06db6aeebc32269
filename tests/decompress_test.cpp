// --decompress end to end, through the real binary: every container format made by the
// system's own tools gives, member by member, the records a plain run gives over the same
// bytes; nesting and --max-depth; hostile containers each give their record and status 1.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixture/packed_sample.h"
#include "support/archive_fixtures.h"
#include "support/command.h"
#include "support/json_lines.h"
#include "support/member_records.h"
#include "support/needs_feature.h"
#include "support/record_checks.h"
#include "support/run_tool.h"
#include "support/text_lines.h"
#include "support/zip_builder.h"
#include "unpack/zip_directory.h"

namespace zorvane::testing {
namespace {

namespace fs = std::filesystem;

// The macro declares a local named tools_here, so it can stand at most once in a scope, and a tool
// list written with braces needs its own parentheses, since the preprocessor splits arguments at
// commas inside braces.
#define ZORVANE_NEED_TOOLS(tools)                                                          \
    const auto tools_here = [&](std::string& why) { return tools_installed(tools, why); }; \
    ZORVANE_NEED_FEATURE(tools_here, "ZORVANE_REQUIRE_TOOLS")

// The firmware inputs in a directory of their own and what a plain run finds in each,
// made once: every container test compares against them.
struct plain_inputs {
    // Tests also run the tool straight in this directory, so nothing may be added to it or changed
    // in it after the constructor; recipes work on a copy made by copy_to().
    temp_dir dir;
    // Keyed by the path in the records, which is the bare input name because the tool is run
    // inside dir with relative arguments.
    std::map<std::string, scanned_member> plain;
    // The byte count of each input, which the end record of a member holding that input must give.
    std::map<std::string, std::size_t> size;

    // One run over all inputs supplies the reference records. It asks for --sha256, so
    // expect_plain_records() fits output made with --sha256 and is not called on other output.
    plain_inputs() {
        std::vector<std::string> args = {"--json", "--sha256"};
        for (const firmware_input& input : firmware_inputs()) {
            dir.write(input.name, input.bytes);
            size[input.name] = input.bytes.size();
            args.push_back(input.name);
        }
        const tool_result r = run_tool(dir.path(), args);
        // A failure here is charged to whichever test calls inputs() first and does not stop it;
        // an input missing from the output then shows up when plain.at() throws for its name.
        EXPECT_EQ(r.status, 0) << r.out;
        for (scanned_member& m : scanned_members(parse_records(r.out))) plain[m.path] = m;
    }

    // The inputs copied into `into`, where a recipe can make its container.
    void copy_to(const temp_dir& into) const {
        for (const firmware_input& input : firmware_inputs()) into.write(input.name, input.bytes);
    }
};

// The static is built at the first call and kept until the process ends, so a test that never
// calls this does not pay for the run, and later callers share one result.
const plain_inputs& inputs() {
    static const plain_inputs made;
    return made;
}

// The records that carry member names and formats, and one image record after each
// begin record: the schema's validator takes seconds over a thousand image records,
// and what containers add to an image record is the same in all of them.
void expect_records_fit_schema(const std::string& out) {
    std::string why;
    // Where the checking programs are absent this returns without a failure, so the calling test
    // still stands on its own comparisons.
    if (!record_tools_available(why)) return;
    std::string sample;
    bool after_begin = false;
    // Each line is taken with its newline, and `end` is set inside the body before the loop step
    // uses it. A last piece without a newline is left out.
    for (std::size_t at = 0, end; at < out.size(); at = end + 1) {
        end = out.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = out.substr(at, end + 1 - at);
        const bool image = line.rfind("{\"type\":\"image\"", 0) == 0;
        // Lines other than images are all kept. From begin, image, image, image, end the sample is
        // begin, image, end: the first image line clears after_begin, so those behind it are
        // dropped. A record between begin and the first image clears it as well.
        if (!image || after_begin) sample += line;
        after_begin = line.rfind("{\"type\":\"begin\"", 0) == 0;
    }
    EXPECT_TRUE(records_pass_jq_and_schema(sample));
}

// The first of `got` that differs from `want`, and where; lists of a thousand records
// printed whole bury the one that matters.
::testing::AssertionResult same_records(const std::vector<std::string>& got,
                                        const std::vector<std::string>& want) {
    // The common part is compared first, so a record lost in the middle is shown at its position;
    // lengths are compared after that. With two records got and the same two plus a third wanted,
    // the loop finds no difference and the message is "2 records, 3 wanted".
    for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
        if (got[i] == want[i]) continue;
        return ::testing::AssertionFailure()
               << "record " << i << " differs:\n  got  " << got[i] << "\n  want " << want[i];
    }
    if (got.size() == want.size()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << got.size() << " records, " << want.size() << " wanted";
}

// Checks one member against the reference run: `input` names the file whose bytes the member
// should hold, whatever the member itself is called. A name that is no input makes at() throw.
void expect_plain_records(const scanned_member& got, const std::string& input) {
    const scanned_member& plain = inputs().plain.at(input);
    // Two empty lists would compare equal, so the reference must hold images or the check would
    // prove nothing. The ASSERT leaves this function alone; the caller's loop goes on to its next
    // member.
    ASSERT_FALSE(plain.images.empty()) << input;
    EXPECT_TRUE(same_records(got.images, plain.images)) << joined(got.names);
    EXPECT_TRUE(got.errors.empty()) << joined(got.errors);
    EXPECT_TRUE(got.size_null);
    EXPECT_EQ(got.end_images, plain.end_images);
    EXPECT_EQ(got.end_size, static_cast<long long>(inputs().size.at(input)));
}

// Runs once for each recipe: the recipe's script builds a container from the inputs, and its
// member list says which names, formats and input contents must come out, in which order.
class ContainerScan : public ::testing::TestWithParam<container_recipe> {};

TEST_P(ContainerScan, EveryMemberGivesThePlainRecordsInArchiveOrder) {
    const container_recipe& recipe = GetParam();
    std::string missing;
    // Recipes marked non_free are skipped at this point when their tools are missing, before
    // ZORVANE_NEED_TOOLS and its ZORVANE_REQUIRE_TOOLS setting come into play.
    if (recipe.non_free && !tools_installed(recipe.tools, missing)) {
        GTEST_SKIP() << missing << ": no free tool writes this format";
    }
    ZORVANE_NEED_TOOLS(recipe.tools);
    const temp_dir dir;
    inputs().copy_to(dir);
    // An ASSERT, so that a recipe which went wrong ends the test here and the tool is not run on a
    // container that may not exist.
    ASSERT_EQ(run_script(dir.path(), recipe.script), "");

    const tool_result r =
        run_tool(dir.path(), {"--json", "--sha256", "--decompress", recipe.container});
    EXPECT_EQ(r.status, 0) << r.out;
    const auto records = parse_records(r.out);
    EXPECT_EQ(errors_outside(records), std::vector<std::string>{});
    const std::vector<scanned_member> members = scanned_members(records);
    // The loop below indexes recipe.members with the same i, so a differing count has to end the
    // test before it.
    ASSERT_EQ(members.size(), recipe.members.size()) << r.out.substr(0, 2000);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const expected_member& want = recipe.members[i];
        SCOPED_TRACE(joined(want.names));
        EXPECT_EQ(members[i].path, recipe.container);
        EXPECT_EQ(members[i].names, want.names);
        EXPECT_EQ(members[i].formats, want.formats);
        expect_plain_records(members[i], want.input);
    }
    expect_records_fit_schema(r.out);
}

// The recipe's `what` becomes the end of the test's name, so it must be unique among the recipes
// and hold just letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(Formats, ContainerScan, ::testing::ValuesIn(container_recipes()),
                         [](const auto& tested) { return tested.param.what; });

TEST(Decompress, PlainFilesAreScannedRawAsWithoutIt) {
    const std::vector<std::string> names = {"small.bin", "large.bin", "dense.bin"};
    std::vector<std::string> args = {"--json", "--sha256"};
    args.insert(args.end(), names.begin(), names.end());
    const tool_result plain = run_tool(inputs().dir.path(), args);
    // Inserted behind "--json", which gives --json --decompress --sha256 and then the files. The
    // option is the sole difference between the two runs.
    args.insert(args.begin() + 1, "--decompress");
    const tool_result decompressing = run_tool(inputs().dir.path(), args);
    EXPECT_EQ(decompressing.status, 0);
    // The outputs are compared byte for byte, in the same directory and with the same file order,
    // so paths, order and the summary count as well as the images.
    EXPECT_EQ(decompressing.out, plain.out);
    // The two outputs have just been compared, so the absence of a "member" key in the plain one
    // speaks for both.
    EXPECT_EQ(plain.out.find("\"member\""), std::string::npos);
}

// Separate containers are unpacked side by side, members of later ones searched ahead of
// the one being written, their far tails kept aside: whatever the number of jobs, the
// records come out as one job gives them, file after file, each member whole.
TEST(Decompress, SeparateContainersGiveTheSameRecordsAtEveryJobCount) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"zip", "tar", "gzip", "xz", "zstd"}));
    const temp_dir dir;
    inputs().copy_to(dir);
    // The tree mixes six three-member zips with a compressed tar, two bare streams, a zip within a
    // zip, a plain file and a zip cut to its first 3000 bytes. The letters a to g fix the order in
    // which the files must appear in the output.
    ASSERT_EQ(run_script(dir.path(),
                         "mkdir tree && for i in 1 2 3 4 5 6; do "
                         "zip -q -X tree/a$i.zip large.bin dense.bin small.bin; done && "
                         "tar cf - large.bin small.bin | gzip -n -c >tree/b.tgz && "
                         "xz -c <large.bin >tree/c.xz && zstd -q -c <dense.bin >tree/d.zst && "
                         "zip -q -X inner.zip large.bin && zip -q -X tree/e.zip inner.zip && "
                         "cp large.bin tree/f.bin && head -c 3000 tree/a1.zip >tree/g.zip"),
              "");
    for (const bool sha256 : {false, true}) {
        SCOPED_TRACE(sha256 ? "--sha256" : "no digests");
        std::string one_job;
        for (const char* jobs : {"1", "2", "8", "16"}) {
            SCOPED_TRACE(std::string("--jobs ") + jobs);
            std::vector<std::string> args = {"--json", "--decompress", "--jobs", jobs, "tree"};
            if (sha256) args.insert(args.begin() + 1, "--sha256");
            const tool_result r = run_tool(dir.path(), args);
            EXPECT_EQ(r.status, 1) << r.out;  // the cut zip
            // The first pass, with one job, becomes the reference, so "1" has to stay first in the
            // list. The later passes are compared with it line by line.
            if (one_job.empty()) {
                one_job = r.out;
                continue;
            }
            EXPECT_TRUE(same_records(lines_of(r.out), lines_of(one_job)));
        }
        // The reference records in inputs() were made with --sha256, so the comparison with them
        // is left to the pass that has digests too.
        if (!sha256) continue;
        const auto records = parse_records(one_job);
        std::vector<std::string> where;
        for (const scanned_member& m : scanned_members(records)) {
            // A bare stream is a member without a name and keeps its colon, as in "tree/c.xz:",
            // while the plain file is written as its path alone. This tells the two apart in the
            // list checked below.
            const bool plain_file = m.path == "tree/f.bin";  // no member: scanned as it is
            where.push_back(plain_file ? m.path : m.path + ":" + joined(m.names));
            // The innermost name says which input the bytes came from. A nameless member is taken
            // for large.bin, which is right for c.xz; d.zst is nameless too but holds dense.bin,
            // so it gets a branch of its own.
            const std::string input = m.names.empty() ? "large.bin" : m.names.back();
            if (m.path == "tree/d.zst") {
                expect_plain_records(m, "dense.bin");
            } else if (!plain_file) {
                expect_plain_records(m, input == "inner.zip" ? "large.bin" : input);
            }
        }
        // Eighteen members from the six zips and then six more entries. The cut g.zip has no entry
        // here: it must give no member, just the single error outside members counted below.
        std::vector<std::string> want;
        for (const char* a : {"a1", "a2", "a3", "a4", "a5", "a6"}) {
            for (const char* name : {"large.bin", "dense.bin", "small.bin"})
                want.push_back(std::string("tree/") + a + ".zip:" + name);
        }
        for (const char* more : {"tree/b.tgz:large.bin", "tree/b.tgz:small.bin", "tree/c.xz:",
                                 "tree/d.zst:", "tree/e.zip:inner.zip/large.bin", "tree/f.bin"}) {
            want.push_back(more);
        }
        EXPECT_EQ(where, want);
        EXPECT_EQ(errors_outside(records).size(), 1u) << joined(errors_outside(records));
    }
}

// The tool run by sh, so that its standard input or a named FIFO can hold a container.
// `feeder`, when given, runs beside the tool to write what it reads, and is stopped
// after it, so a tool that never opens its input fails the test rather than hanging it.
std::string run_through_sh(const temp_dir& dir, const std::string& input,
                           const std::string& feeder = "") {
    // With sh -c the first argument after the script is $0, here the binary, and the next is $1,
    // the directory. `input` is pasted in unquoted so that "- <nest.tgz" works as a redirection.
    const std::string tool = "\"$0\" --json --sha256 --decompress " + input + " >out.jsonl";
    // The tool's status is saved in s before the kill, which would overwrite $?. Opening a FIFO
    // for writing blocks until a reader opens it, so a feeder that nobody read from would
    // otherwise stay behind after the tool.
    const std::string script =
        feeder.empty() ? tool
                       : feeder + " 2>/dev/null & " + tool + "; s=$?; kill $! 2>/dev/null; exit $s";
    // The cd ends with "|| exit 1;" so that it is complete before the feeder's "&". Joined to the
    // feeder by "&&" it would run in the background shell, and the tool would start in the wrong
    // directory.
    const command_result r =
        run_command({"sh", "-c", "cd \"$1\" || exit 1; " + script, ZORVANE_BINARY, dir.path()});
    EXPECT_EQ(r.status, 0) << r.output;
    return dir.read("out.jsonl");
}

// Rewrites the path values so that output for "-" or a FIFO can be compared with output for the
// file. With from "nest.tgz" and to "-", "path":"nest.tgz" becomes "path":"-", and member names
// are left as they are.
std::string with_path(std::string records, const std::string& from, const std::string& to) {
    const std::string key = "\"path\":\"";
    // The closing quote is part of the search, so a longer path that merely begins with `from`
    // does not match. The search resumes behind the replacement, so text just put in is not
    // replaced again.
    for (std::size_t at = 0; (at = records.find(key + from + "\"", at)) != std::string::npos;) {
        records.replace(at + key.size(), from.size(), to);
        at += key.size() + to.size();
    }
    return records;
}

// A nest of containers: OUTER > nest.tgz (one level: a compressed tar) > inner.zip >
// large.bin, with small.bin in the tar and dense.bin in OUTER.
std::string nest_recipe(const std::string& outer) {
    // The order of the arguments is the order of the members: small.bin before inner.zip in the
    // tar, nest.tgz before dense.bin in the outer zip. The outlines expected by the --max-depth
    // test depend on it.
    return "zip -q -X inner.zip large.bin && tar cf - small.bin inner.zip | gzip -n -c "
           ">nest.tgz && zip -q -X " +
           outer + " nest.tgz dense.bin";
}

TEST(Decompress, StandardInputAndAFifoGiveWhatTheFileGives) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"zip", "tar", "gzip", "mkfifo"}));
    const temp_dir dir;
    inputs().copy_to(dir);
    ASSERT_EQ(run_script(dir.path(), nest_recipe("both.zip") + " && mkfifo fifo"), "");
    // One container is a stream that reads front to back; the other is a zip, whose directory
    // stands at its end, where a FIFO cannot seek.
    for (const std::string container : {"nest.tgz", "both.zip"}) {
        SCOPED_TRACE(container);
        const tool_result file =
            run_tool(dir.path(), {"--json", "--sha256", "--decompress", container});
        ASSERT_EQ(file.status, 0) << file.out;
        // Standard input is redirected from the file here, so it is still a regular file to the
        // tool. The FIFO in the next check is the case without seeking.
        EXPECT_EQ(run_through_sh(dir, "- <" + container), with_path(file.out, container, "-"));
        EXPECT_EQ(run_through_sh(dir, "fifo", "cat " + container + " >fifo"),
                  with_path(file.out, container, "fifo"));
    }
}

// "member NAMES" for each member scanned and "KIND NAMES: MESSAGE" for each error outside
// one, in output order.
std::vector<std::string> outline(const std::string& out) {
    std::vector<std::string> lines;
    bool open = false;
    for (const json_record& r : parse_records(out)) {
        const std::string type = type_of(*r);
        if (type == "begin") lines.push_back("member " + joined(member_names(*r)));
        // `open` is updated before the error test. In begin, error, end, error the first error
        // finds it true and is left out; the end record clears it, so the second error is listed.
        open = type == "begin" || (open && type != "end");
        if (type == "error" && !open) lines.push_back(error_line(*r));
    }
    return lines;
}

TEST(Decompress, MaxDepthOpensThatManyLevelsAndReportsTheNextOne) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"zip", "tar", "gzip", "xz"}));
    const temp_dir dir;
    inputs().copy_to(dir);
    ASSERT_EQ(run_script(dir.path(), nest_recipe("outer.zip") +
                                         " && gzip -n -c small.bin >small.bin.gz && gzip -n -c "
                                         "small.bin.gz >twice.gz && xz -c twice.gz >thrice.xz"),
              "");
    const std::string too_deep = ": a container nested deeper than --max-depth";
    // `outline` is matched as a whole and in order, so a case also fixes where the refusal stands
    // among the members. The cases without --max-depth open three levels, which the default must
    // therefore allow.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> outline;
        int status;
    } cases[] = {
        {{"--max-depth", "1", "outer.zip"}, {"unpack nest.tgz" + too_deep, "member dense.bin"}, 1},
        {{"--max-depth", "2", "outer.zip"},
         {"member nest.tgz/small.bin", "unpack nest.tgz/inner.zip" + too_deep, "member dense.bin"},
         1},
        {{"outer.zip"},
         {"member nest.tgz/small.bin", "member nest.tgz/inner.zip/large.bin", "member dense.bin"},
         0},
        {{"--max-depth", "1", "nest.tgz", "small.bin.gz"},
         {"member small.bin", "unpack inner.zip" + too_deep, "member "},
         1},
        // Each layer of compression is a level of its own.
        {{"--max-depth", "1", "twice.gz"}, {"unpack " + too_deep}, 1},
        {{"--max-depth", "2", "twice.gz"}, {"member "}, 0},
        {{"--max-depth", "2", "thrice.xz", "small.bin.gz"}, {"unpack " + too_deep, "member "}, 1},
        {{"thrice.xz"}, {"member "}, 0},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--json", "--decompress"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const tool_result r = run_tool(dir.path(), args);
        SCOPED_TRACE(joined(c.args));
        EXPECT_EQ(outline(r.out), c.outline);
        EXPECT_EQ(r.status, c.status);
    }
}

// `data` in gzip, and that in gzip again, `layers` times over.
fixture::file_bytes gzip_layers(fixture::file_bytes data, std::size_t layers) {
    // Each pass packs the output of the one before, so the last layer added is the outermost. With
    // `layers` at 0 the data comes back as it was.
    for (std::size_t n = 0; n < layers; ++n) {
        z_stream z{};
        // Adding 16 to the window bits makes zlib write a gzip header and trailer in place of its
        // own. Level 1 favours speed.
        EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
        // deflateBound() is asked after deflateInit2(), so it allows for the gzip wrapping. With
        // that much room one deflate() call with Z_FINISH completes the stream, and no loop is
        // needed.
        fixture::file_bytes packed(deflateBound(&z, static_cast<uLong>(data.size())));
        z.next_in = data.data();
        z.avail_in = static_cast<uInt>(data.size());
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        packed.resize(z.total_out);
        deflateEnd(&z);
        // z.next_in pointed into `data`, so the buffer is replaced after deflateEnd(), when zlib
        // no longer reads it.
        data = std::move(packed);
    }
    return data;
}

// A thousand layers of gzip are opened two deep with --max-depth 1, on disk and on a pipe,
// not decoded through every layer.
TEST(Decompress, LayersOfCompressionStopAtMaxDepth) {
    const temp_dir dir;
    // Every layer is a valid gzip stream, so nothing but the depth limit can stop the tool before
    // it reaches the 4096 bytes in the middle.
    dir.write("deep.gz", gzip_layers(fixture::file_bytes(4096, 0x5A), 1000));
    const std::string too_deep = "unpack : a container nested deeper than --max-depth";
    const tool_result file =
        run_tool(dir.path(), {"--json", "--decompress", "--max-depth", "1", "deep.gz"});
    // The whole outline is this one line: the first layer is opened, the second is recognised and
    // refused, and no member is begun.
    EXPECT_EQ(outline(file.out), std::vector<std::string>{too_deep});
    EXPECT_EQ(file.status, 1);
    // run_through_sh() does not serve here, because it expects status 0 and adds --sha256.
    const command_result piped = run_command(
        {"sh", "-c", "cd \"$1\" && \"$0\" --json --decompress --max-depth 1 - <deep.gz >out.jsonl",
         ZORVANE_BINARY, dir.path()});
    EXPECT_EQ(piped.status, 1);
    EXPECT_EQ(outline(dir.read("out.jsonl")), std::vector<std::string>{too_deep});
}

// A container that must give one "unpack" error record for the archive, and status 1.
struct hostile_case {
    // Used as the end of the test's name, so it is limited to letters, digits and underscores and
    // must differ from case to case.
    std::string what;
    std::vector<std::string> tools;
    // Run in a directory that already holds the firmware inputs; it must leave the container named
    // in `args` there.
    std::string script;
    std::vector<std::string> args;  // after --json --decompress
    std::string error;              // "unpack NAMES: " or "unpack -: " with no member key
    std::string message_part;       // the error message holds it
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// hostile_case. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const hostile_case& c, std::ostream* os) {
    *os << c.what;
}

class HostileContainer : public ::testing::TestWithParam<hostile_case> {};

// error_line() of every error record, in or outside a member.
std::vector<std::string> all_errors(const std::vector<json_record>& records) {
    // Unlike outline(), this also takes errors raised inside a member, which is where the error
    // for a damaged stream can fall after some of its bytes have been scanned.
    std::vector<std::string> errors;
    for (const json_record& r : records) {
        if (type_of(*r) == "error") errors.push_back(error_line(*r));
    }
    return errors;
}

TEST_P(HostileContainer, GivesItsUnpackErrorAndStatusOne) {
    const hostile_case& c = GetParam();
    ZORVANE_NEED_TOOLS(c.tools);
    const temp_dir dir;
    inputs().copy_to(dir);
    ASSERT_EQ(run_script(dir.path(), c.script), "");
    std::vector<std::string> args = {"--json", "--decompress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const tool_result r = run_tool(dir.path(), args);
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> errors = all_errors(parse_records(r.out));
    // Exactly one error is wanted, so damage that is reported twice fails too. The lines below
    // index errors[0] and rely on this check.
    ASSERT_EQ(errors.size(), 1u) << r.out.substr(0, 2000);
    EXPECT_EQ(errors[0].substr(0, c.error.size()), c.error) << errors[0];
    // The search starts behind the expected prefix, so a word in a member's name cannot pass for a
    // part of the message.
    EXPECT_NE(errors[0].find(c.message_part, c.error.size()), std::string::npos) << errors[0];
    // The summary record shows that the run reached its end and did not stop at the bad container.
    EXPECT_NE(r.out.find("{\"type\":\"summary\""), std::string::npos);
    expect_records_fit_schema(r.out);
}

// A byte in the middle of the compressed data overwritten.
std::string corrupt(const std::string& command, const std::string& file,
                    const std::string& input = "large.bin") {
    // dd puts four 0xFF bytes at half the file's size: in a file of 1000 bytes, at 500 to 503.
    // conv=notrunc keeps what follows; without it the file would end there and the case would test
    // a truncation.
    return command + " <" + input + " >" + file +
           " && printf '\\377\\377\\377\\377' | dd of=" + file + " bs=1 seek=$(($(wc -c <" + file +
           ") / 2)) conv=notrunc 2>/dev/null";
}

// d4.zip holds d3.zip, and so on down to small.bin inside d1.zip. Opening d4, d3 and d2 uses three
// levels, so d1.zip is the fourth and the first one the default refuses.
const std::string nest_four =
    "zip -q -X d1.zip small.bin && zip -q -X d2.zip d1.zip && zip -q -X d3.zip d2.zip && "
    "zip -q -X d4.zip d3.zip";

// The error prefix shows how much could be named: a path for a zip or 7z member, nothing between
// "unpack" and the colon for a bare stream, and "-" where no member can be told. The truncated
// cases need large.bin to pack to more than 700000 bytes, or head would pass the whole stream
// through.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileContainer,
    ::testing::Values(
        hostile_case{"nested_deeper_than_the_default",
                     {"zip"},
                     nest_four,
                     {"d4.zip"},
                     "unpack d3.zip/d2.zip/d1.zip: ",
                     "a container nested deeper than --max-depth"},
        hostile_case{"nested_deeper_than_asked",
                     {"zip"},
                     nest_four,
                     {"--max-depth", "1", "d2.zip"},
                     "unpack d1.zip: ",
                     "a container nested deeper than --max-depth"},
        hostile_case{"encrypted_zip_member",
                     {"zip"},
                     "zip -q -X -P secret enc.zip small.bin",
                     {"enc.zip"},
                     "unpack small.bin: ",
                     "encrypted member: no password is asked"},
        hostile_case{"encrypted_7z",
                     {"7z"},
                     "7z a -bd -bso0 -psecret enc.7z small.bin",
                     {"enc.7z"},
                     "unpack small.bin: ",
                     "encrypted member: no password is asked"},
        // The names are encrypted too: nothing in it can be named.
        hostile_case{"encrypted_7z_headers",
                     {"7z"},
                     "7z a -bd -bso0 -psecret -mhe=on enc.7z small.bin",
                     {"enc.7z"},
                     "unpack -: ",
                     "ncrypt"},
        hostile_case{"truncated_xz",
                     {"xz"},
                     "xz -c <large.bin | head -c 700000 >cut.xz",
                     {"cut.xz"},
                     "unpack : ",
                     ""},
        hostile_case{"truncated_gzip",
                     {"gzip"},
                     "gzip -n -c <large.bin | head -c 700000 >cut.gz",
                     {"cut.gz"},
                     "unpack : ",
                     ""},
        hostile_case{"truncated_zstd",
                     {"zstd"},
                     "zstd -q -c <large.bin | head -c 700000 >cut.zst",
                     {"cut.zst"},
                     "unpack : ",
                     ""},
        hostile_case{"corrupted_gzip",
                     {"gzip"},
                     corrupt("gzip -n -c", "bad.gz"),
                     {"bad.gz"},
                     "unpack : ",
                     ""},
        // Deflated bytes with no header, kept in stored blocks: only the stream's CRC-32 shows
        // the damage.
        hostile_case{"corrupted_stored_gzip",
                     {"gzip"},
                     "gzip -n -c <large.bin | tail -c +11 >packed && " +
                         corrupt("gzip -1 -n -c", "stored.gz", "packed"),
                     {"stored.gz"},
                     "unpack : ",
                     "check"},
        hostile_case{"corrupted_bzip2",
                     {"bzip2"},
                     corrupt("bzip2 -c", "bad.bz2"),
                     {"bad.bz2"},
                     "unpack : ",
                     ""},
        hostile_case{
            "corrupted_xz", {"xz"}, corrupt("xz -c", "bad.xz"), {"bad.xz"}, "unpack : ", ""},
        hostile_case{"corrupted_zstd",
                     {"zstd"},
                     corrupt("zstd -q -c", "bad.zst"),
                     {"bad.zst"},
                     "unpack : ",
                     ""}),
    [](const auto& tested) { return tested.param.what; });

TEST(Decompress, ImagesBeforeACutStayAndTheRestGoesOn) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"tar", "gzip"}));
    const temp_dir dir;
    inputs().copy_to(dir);
    // The cut must fall inside the packed large.bin: small.bin comes first in the tar so that it
    // arrives whole, and both together have to pack to more than 1000000 bytes.
    ASSERT_EQ(run_script(dir.path(),
                         "tar cf - small.bin large.bin | gzip -n -c | head -c 1000000 >cut.tgz"),
              "");
    const tool_result r =
        run_tool(dir.path(), {"--json", "--sha256", "--decompress", "cut.tgz", "dense.bin"});
    EXPECT_EQ(r.status, 1);
    const auto records = parse_records(r.out);
    const std::vector<scanned_member> members = scanned_members(records);
    ASSERT_EQ(members.size(), 3u) << r.out.substr(0, 2000);
    expect_plain_records(members[0], "small.bin");

    const scanned_member& cut = members[1];
    EXPECT_EQ(cut.names, std::vector<std::string>{"large.bin"});
    ASSERT_EQ(cut.errors.size(), 1u);
    // What was found is what a plain run finds in the bytes the member delivered: an
    // image whose end was cut off is incomplete there too.
    ASSERT_GT(cut.end_size, 0);
    // Index 1 of firmware_inputs() has to be large.bin, the member that was cut. Its first
    // end_size bytes are written out as a plain file, which gives the records to expect for an
    // input that stops at the same byte.
    const fixture::file_bytes large = firmware_inputs()[1].bytes;
    dir.write("delivered.bin", fixture::file_bytes(large.begin(), large.begin() + cut.end_size));
    const tool_result delivered = run_tool(dir.path(), {"--json", "--sha256", "delivered.bin"});
    const std::vector<scanned_member> plain = scanned_members(parse_records(delivered.out));
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_TRUE(same_records(cut.images, plain[0].images));
    // The end record of a cut member still counts the images written before the error.
    EXPECT_EQ(cut.end_images, static_cast<long long>(cut.images.size()));
    EXPECT_LT(cut.end_size, static_cast<long long>(inputs().size.at("large.bin")));
    // The error's offset is the bytes the member delivered: those its end record counts.
    for (const json_record& rec : records) {
        if (type_of(*rec) != "error") continue;
        EXPECT_EQ((*rec)["offset"].GetInt64(), cut.end_size);
    }
    // dense.bin is the next argument on the command line, so its records show that the run carries
    // on after a failed container.
    EXPECT_EQ(members[2].path, "dense.bin");
    EXPECT_EQ(members[2].end_images, inputs().plain.at("dense.bin").end_images);
}

TEST(Decompress, AZipMemberClaimingMoreThanItHoldsIsAnUnpackError) {
    const temp_dir dir;
    const fixture::file_bytes data = fixture::sample_file();
    stored_zip zip;
    // The third argument claims twice the bytes that are stored, so the member runs out of data
    // before its stated size is reached.
    zip.add_member("small.bin", data, static_cast<std::uint32_t>(data.size() * 2));
    dir.write("claims.zip", zip.finish());
    const tool_result r = run_tool(dir.path(), {"--json", "--decompress", "claims.zip"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> errors = all_errors(parse_records(r.out));
    ASSERT_EQ(errors.size(), 1u) << r.out;
    // 18 is the length of "unpack small.bin: ", so the error must name the member and not the zip
    // as a whole.
    EXPECT_EQ(errors[0].substr(0, 18), "unpack small.bin: ") << errors[0];
}

// Sixteen members over one 320 KiB kernel: 2.6 MiB if each were scanned.
TEST(Decompress, MembersWhoseDataOverlapAreReportedAndNotScannedTwice) {
    const temp_dir dir;
    dir.write("overlap.zip", overlapping_zip(fixture::sample_file(), 16));
    const tool_result r = run_tool(dir.path(), {"--json", "--decompress", "overlap.zip"});
    EXPECT_EQ(r.status, 1);
    const auto records = parse_records(r.out);
    const std::vector<std::string> errors = all_errors(records);
    // The number of errors is left open, and so is whether the first member is scanned before the
    // overlap is reported. What is fixed is that no second member is scanned over the same bytes.
    ASSERT_FALSE(errors.empty()) << r.out.substr(0, 2000);
    EXPECT_EQ(errors[0].substr(0, 7), "unpack ");
    EXPECT_NE(errors[0].find("overlap"), std::string::npos) << errors[0];
    EXPECT_LE(scanned_members(records).size(), 1u);
}

// The end record's count of entries neither hides overlapping members from the check nor,
// claiming more than can be checked, lets them through unchecked.
TEST(Decompress, AZipDirectoryThatCannotBeCheckedIsRefused) {
    const temp_dir dir;
    const fixture::file_bytes bomb = overlapping_zip(fixture::sample_file(), 16);
    // Both zips come from the same sixteen overlapping members and differ in the count their end
    // records claim: 2097152 in one, 1 in the other. The larger count needs the zip64 end record,
    // since the ordinary field has 16 bits.
    const struct {
        const char* name;
        fixture::file_bytes zip;
        std::string message;
    } cases[] = {
        {"claims-more.zip", with_zip64_end(bomb, std::uint64_t{1} << 21),
         "more than " + std::to_string(most_zip_members) + " members"},
        {"claims-one.zip", with_entry_count(bomb, 1), "overlap"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.zip);
        const tool_result r = run_tool(dir.path(), {"--json", "--decompress", c.name});
        EXPECT_EQ(r.status, 1);
        const auto records = parse_records(r.out);
        const std::vector<std::string> errors = all_errors(records);
        ASSERT_EQ(errors.size(), 1u) << r.out.substr(0, 2000);
        // "unpack -: " is ten characters and names no member: the directory as a whole is refused,
        // so no member at all may have been scanned, where the plain overlap test allows one.
        EXPECT_EQ(errors[0].substr(0, 10), "unpack -: ") << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
        EXPECT_TRUE(scanned_members(records).empty());
    }
}

// A stored member is the bytes themselves: only its CRC-32 shows a changed byte. The
// member's bytes all come, its images are found, and what follows in the zip is not
// trusted to be found.
TEST(Decompress, AStoredZipMemberThatFailsItsCheckIsAnUnpackError) {
    const temp_dir dir;
    const fixture::file_bytes data = fixture::sample_file();
    dir.write("a.bin", data);
    testing::stored_zip zip;
    const std::uint32_t first = zip.add_member("a.bin", data);
    zip.add_member("b.bin", data);
    fixture::file_bytes damaged = zip.finish();
    // Written before the byte is changed, so good.zip and bad.zip differ in a single bit and the
    // good one shows that the zip is otherwise readable.
    dir.write("good.zip", damaged);
    // `first` is where the member's local header starts: 30 fixed bytes, 5 for the name "a.bin",
    // then the data. With first at 0 the data begins at 35 and its last byte is at 35 + size - 1.
    // Flipping a bit changes the byte whatever it was.
    damaged[first + 30 + 5 + data.size() - 1] ^= 0x01;  // the last byte of a.bin
    dir.write("bad.zip", damaged);

    const tool_result plain = run_tool(dir.path(), {"--json", "a.bin"});
    const std::vector<scanned_member> want = scanned_members(parse_records(plain.out));
    ASSERT_EQ(want.size(), 1u);
    const tool_result good = run_tool(dir.path(), {"--json", "--decompress", "good.zip"});
    EXPECT_EQ(good.status, 0) << good.out.substr(0, 2000);
    const std::vector<scanned_member> both = scanned_members(parse_records(good.out));
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].names, std::vector<std::string>{"b.bin"});
    EXPECT_TRUE(same_records(both[1].images, want[0].images));

    const tool_result r = run_tool(dir.path(), {"--json", "--decompress", "bad.zip"});
    EXPECT_EQ(r.status, 1);
    const auto records = parse_records(r.out);
    // The same change made to a copy of the data gives the CRC-32 the tool must compute. The
    // message puts that one first and the recorded one second, in hexadecimal without leading
    // zeros.
    fixture::file_bytes changed = data;
    changed.back() ^= 0x01;
    char crcs[64];
    std::snprintf(crcs, sizeof crcs, "0x%x should be 0x%x", fixture::crc32(changed),
                  fixture::crc32(data));
    EXPECT_EQ(all_errors(records),
              std::vector<std::string>{std::string("unpack a.bin: ZIP bad CRC: ") + crcs});
    const std::vector<scanned_member> members = scanned_members(records);
    // One member, not two: b.bin is intact and was found in good.zip, but nothing after the failed
    // member is scanned.
    ASSERT_EQ(members.size(), 1u) << r.out.substr(0, 2000);
    EXPECT_EQ(members[0].names, std::vector<std::string>{"a.bin"});
    // Neither run asks for --sha256, so these records are compared without digests of the damaged
    // bytes.
    EXPECT_TRUE(same_records(members[0].images, want[0].images));
    EXPECT_EQ(members[0].end_size, static_cast<long long>(data.size()));
    expect_records_fit_schema(r.out);
}

TEST(Decompress, NamesThatAreNotUtf8AreCarriedExactly) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"tar", "zip"}));
    const temp_dir dir;
    // The bytes 0xFF and 0xFE never occur in UTF-8. The hyphen behind them also ends the
    // hexadecimal escape, which would otherwise go on over a following letter such as d.
    const std::string bad = "\xFF\xFE-dump.bin";
    const fixture::file_bytes data = fixture::sample_file();
    ASSERT_TRUE(fixture::write_file(dir.file(bad), data));
    dir.write("small.bin", data);
    // The octal \377\376 in the shell's printf are the same two bytes as in `bad`. The tar lies in
    // a zip so that the list of names mixes one that is valid UTF-8 with one that is not.
    ASSERT_EQ(run_script(dir.path(),
                         "tar cf names.tar \"$(printf '\\377\\376-dump.bin')\" small.bin && "
                         "zip -q -X names.zip names.tar"),
              "");
    const tool_result r = run_tool(dir.path(), {"--json", "--decompress", "names.zip"});
    EXPECT_EQ(r.status, 0) << r.out;
    const auto records = parse_records(r.out);
    const std::vector<scanned_member> members = scanned_members(records);
    ASSERT_EQ(members.size(), 2u) << r.out.substr(0, 2000);
    EXPECT_EQ(members[0].names, (std::vector<std::string>{"names.tar", bad}));
    EXPECT_EQ(members[0].end_images, 5);
    for (const json_record& rec : records) {
        // The summary belongs to no member. The other records all do here, since the one argument
        // is a container, so back() has a name to return.
        if (type_of(*rec) == "summary") continue;
        const bool inexact = member_names(*rec).back() == bad;
        // The base64 form must appear exactly where a name cannot be written as it is, and must be
        // absent from the records of small.bin.
        EXPECT_EQ(rec->HasMember("member_base64"), inexact);
        if (!inexact) continue;
        EXPECT_STREQ((*rec)["member"][0].GetString(), "names.tar");
        // Each of the two bad bytes becomes one U+FFFD, whose UTF-8 form is EF BF BD, so the
        // readable name alone could not tell such names apart.
        EXPECT_STREQ((*rec)["member"][1].GetString(), "\xEF\xBF\xBD\xEF\xBF\xBD-dump.bin");
    }
    expect_records_fit_schema(r.out);
}

std::vector<std::string> entries_of(const std::string& directory) {
    std::vector<std::string> names;
    // A directory is listed in no particular order, so the callers compare at most one name or
    // just the count.
    for (const auto& e : fs::directory_iterator(directory))
        names.push_back(e.path().filename().string());
    return names;
}

TEST(Decompress, NamesThatLeaveTheDirectoryAreOnlyReported) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"tar"}));
    // The archives lie in a directory of their own, so that root holds nothing but work and an
    // extracted file would stand out.
    const temp_dir archives;
    inputs().copy_to(archives);
    // The tool runs in root/work; every name points into root or root/work.
    const temp_dir root;
    fs::create_directory(root.file("work"));
    const std::string root_name = fs::path(root.path()).filename().string();
    const std::string up = "../escape.bin";
    // From root/work, "../.." is the parent of root, and root's own name leads back into it. A
    // file written there would thus land where the test looks, without touching anything else.
    const std::string up_up = "../../" + root_name + "/up.bin";
    const std::string absolute = root.file("absolute.bin");
    const std::string inside = "work/inside.bin";
    // -P makes tar keep a leading slash and ".." in names, and --transform renames the members as
    // they are stored. Commas delimit the expressions because the names contain slashes.
    const std::string script = "tar -P --transform='s,^small.bin," + up + ",;s,^dense.bin," +
                               up_up + ",' -cf names.tar small.bin dense.bin && " +
                               "tar -P --transform='s,^small.bin," + absolute + ",;s,^dense.bin," +
                               inside + ",' -cf more.tar small.bin dense.bin";
    ASSERT_EQ(run_script(archives.path(), script), "");
    const tool_result r =
        run_tool(root.file("work"),
                 {"--json", "--decompress", archives.file("names.tar"), archives.file("more.tar")});
    // Such names are no error: the members are scanned as others are, and the names are reported
    // unchanged in archive order.
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::vector<std::string>> names;
    for (const scanned_member& m : scanned_members(parse_records(r.out))) names.push_back(m.names);
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{up}, {up_up}, {absolute}, {inside}}));
    EXPECT_EQ(entries_of(root.path()), std::vector<std::string>{"work"});
    EXPECT_EQ(entries_of(root.file("work")), std::vector<std::string>{});
    // The three inputs and the two tar files, so nothing was unpacked beside the archives either.
    EXPECT_EQ(entries_of(archives.path()).size(), 5u);
}

}  // namespace
}  // namespace zorvane::testing
