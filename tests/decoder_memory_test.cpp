// Streams whose headers claim more memory than a decoder may take, made from the system's
// tools' output with one field changed: each is an "unpack" error wherever it lies (a file,
// standard input, a tar member, inside gzip), the images before the claim stay, and the
// run goes on.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture/packed_sample.h"
#include "support/archive_fixtures.h"
#include "support/command.h"
#include "support/json_lines.h"
#include "support/member_records.h"
#include "support/needs_feature.h"
#include "support/run_tool.h"
#include "unpack/decoder_memory.h"
#include "unpack/zip_directory.h"

namespace zorvane::testing {
namespace {

using bytes = fixture::file_bytes;

bytes read_bytes(const temp_dir& dir, const std::string& name) {
    const std::string text = dir.read(name);
    return bytes(text.begin(), text.end());
}

std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32_z(0, data, size));
}

void put_le(bytes& out, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i)
        out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

void append_le(bytes& out, std::uint64_t value, int count) {
    out.resize(out.size() + static_cast<std::size_t>(count));
    put_le(out, out.size() - static_cast<std::size_t>(count), value, count);
}

std::uint64_t varint(const bytes& in, std::size_t& at) {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const std::uint8_t b = in.at(at++);
        value |= std::uint64_t{b & 0x7Fu} << shift;
        if ((b & 0x80) == 0) return value;
    }
}

// The xz stream with the LZMA2 dictionary of block `block` (from 0) set to `code`, which
// stands for (2 | code & 1) << (code / 2 + 11) bytes, and that block header's CRC-32 made
// right again. The blocks before it must give their sizes, as xz -T2 writes them.
bytes xz_claiming(bytes xz, std::size_t block, std::uint8_t code) {
    std::size_t header = 12;
    for (std::size_t n = 0;; ++n) {
        const std::size_t header_size = (xz.at(header) + 1u) * 4u;
        const std::uint8_t flags = xz.at(header + 1);
        std::size_t at = header + 2;
        const std::uint64_t packed = (flags & 0x40) != 0 ? varint(xz, at) : 0;
        if ((flags & 0x80) != 0) varint(xz, at);
        if (n == block) {
            for (unsigned filter = 0; filter <= (flags & 3u); ++filter) {
                const std::uint64_t id = varint(xz, at);
                const std::uint64_t size = varint(xz, at);
                if (id == 0x21) xz.at(at) = code;
                at += static_cast<std::size_t>(size);
            }
            const std::size_t crc_at = header + header_size - 4;
            put_le(xz, crc_at, crc_of(xz.data() + header, header_size - 4), 4);
            return xz;
        }
        EXPECT_NE(packed, 0u) << "block " << n << " does not give its size";
        if (packed == 0) return xz;
        const std::size_t data = header_size + static_cast<std::size_t>(packed);
        header += (data + 3) / 4 * 4 + 8;  // padded, then its CRC-64
    }
}

// The zstd frame at `frame` (an offset), written from a pipe and so with a window
// descriptor, made to ask for a window of 2^log bytes.
bytes zstd_claiming(bytes zst, std::size_t frame, unsigned log) {
    EXPECT_EQ(zst.at(frame + 4) & 0x20, 0) << "a single-segment frame has no window descriptor";
    zst.at(frame + 5) = static_cast<std::uint8_t>((log - 10) << 3);
    return zst;
}

// An lzip member of `data`, from its lzma-alone stream as xz --format=lzma writes it (the
// properties lzip uses, an end marker), with `dictionary` as its dictionary byte.
bytes lzip_member(const bytes& alone, const bytes& data, std::uint8_t dictionary) {
    bytes member = {'L', 'Z', 'I', 'P', 1, dictionary};
    member.insert(member.end(), alone.begin() + 13, alone.end());
    append_le(member, crc_of(data.data(), data.size()), 4);
    append_le(member, data.size(), 8);
    append_le(member, member.size() + 8, 8);
    return member;
}

// A zip of one member whose data is `xz`, marked as packed with xz (its CRC-32 is that of
// the packed bytes: a member read to its end fails its check).
bytes zip_of_xz(const bytes& xz) {
    bytes zip = fixture::zip_stored({{"packed.bin", xz}});
    zip.at(8) = 95;
    for (std::size_t at = 0; at + 4 <= zip.size(); ++at) {
        if (zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == 1 && zip[at + 3] == 2)
            zip.at(at + 10) = 95;
    }
    return zip;
}

bytes joined_bytes(bytes first, const bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

#define ZORVANE_NEED_TOOLS(tools)                                                          \
    const auto tools_here = [&](std::string& why) { return tools_installed(tools, why); }; \
    ZORVANE_NEED_FEATURE(tools_here, "ZORVANE_REQUIRE_TOOLS")

struct placed_run {
    std::string out;
    int status;
};

// The tool over `name` as a file, on standard input, as a tar's member and inside gzip.
std::vector<std::pair<std::string, placed_run>> runs_everywhere(const temp_dir& dir,
                                                                const std::string& name) {
    std::vector<std::pair<std::string, placed_run>> runs;
    const tool_result file = run_tool(dir.path(), {"--json", "--decompress", name});
    runs.push_back({"file", {file.out, file.status}});
    const command_result piped =
        run_command({"sh", "-c", "cd \"$1\" && \"$0\" --json --decompress - <\"$2\" >out.jsonl",
                     ZORVANE_BINARY, dir.path(), name});
    runs.push_back({"standard input", {dir.read("out.jsonl"), piped.status}});
    EXPECT_EQ(
        run_script(dir.path(), "tar cf held.tar " + name + " && gzip -n -c " + name + " >held.gz"),
        "");
    for (const char* outer : {"held.tar", "held.gz"}) {
        const tool_result r = run_tool(dir.path(), {"--json", "--decompress", outer});
        runs.push_back({outer, {r.out, r.status}});
    }
    return runs;
}

TEST(DecoderMemory, AClaimPastTheLimitIsAnUnpackErrorWhereverTheStreamLies) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"xz", "zstd", "tar", "gzip"}));
    const temp_dir dir;
    const bytes sample = fixture::sample_file();
    dir.write("small.bin", sample);
    const std::string cut = std::to_string(sample.size());
    ASSERT_EQ(run_script(dir.path(),
                         "xz -T2 -c small.bin >one.xz && cat small.bin small.bin | xz -T2 "
                         "--block-list=" +
                             cut +
                             " -c >two.xz && xz --format=lzma -c small.bin >alone.lzma && "
                             "zstd -q -c <small.bin >one.zst"),
              "");
    const bytes alone = read_bytes(dir, "alone.lzma");
    const bytes zst = read_bytes(dir, "one.zst");
    bytes lzma_gib = alone;
    put_le(lzma_gib, 1, std::uint64_t{1} << 30, 4);
    const std::string ours = decoder_text::too_much_memory;
    const struct {
        std::string name;
        bytes content;
        bool images_before;  // the claim comes after a first part holding the sample
        std::string message;
    } cases[] = {
        {"first.xz", xz_claiming(read_bytes(dir, "one.xz"), 0, 40), false, ours},
        {"second.xz", xz_claiming(read_bytes(dir, "two.xz"), 1, 38), true, ours},
        {"second-xz.zip", zip_of_xz(xz_claiming(read_bytes(dir, "two.xz"), 1, 38)), true,
         decoder_text::member_too_much_memory},
        {"gib.lzma", lzma_gib, false, ours},
        {"second.lz",
         joined_bytes(lzip_member(alone, sample, 0x17), lzip_member(alone, sample, 0x1C)), true,
         ours},
        {"first.zst", zstd_claiming(zst, 0, 28), false, ours},
        // Past the first frame the archive library reads zstd, in its own words.
        {"second.zst", joined_bytes(zst, zstd_claiming(zst, 0, 31)), true, "memory"},
    };
    for (const auto& c : cases) {
        dir.write(c.name, c.content);
        for (const auto& [where, run] : runs_everywhere(dir, c.name)) {
            SCOPED_TRACE(c.name + " as " + where);
            EXPECT_EQ(run.status, 1);
            const std::vector<json_record> records = parse_records(run.out);
            std::vector<std::string> errors;
            std::size_t images = 0;
            for (const json_record& r : records) {
                if (type_of(*r) == "image") ++images;
                if (type_of(*r) == "error") errors.push_back(error_line(*r));
            }
            ASSERT_EQ(errors.size(), 1u) << run.out.substr(0, 2000);
            EXPECT_EQ(errors[0].substr(0, 7), "unpack ") << errors[0];
            EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
            EXPECT_EQ(images > 0, c.images_before) << images;
            EXPECT_NE(run.out.find("{\"type\":\"summary\""), std::string::npos);
        }
    }
}

// The largest dictionary below the limit (192 MiB) decodes as any other.
TEST(DecoderMemory, AClaimWithinTheLimitIsDecoded) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"xz", "tar", "gzip"}));
    const temp_dir dir;
    dir.write("small.bin", fixture::sample_file());
    ASSERT_EQ(run_script(dir.path(), "xz -T2 -c small.bin >one.xz"), "");
    dir.write("within.xz", xz_claiming(read_bytes(dir, "one.xz"), 0, 31));
    const tool_result plain = run_tool(dir.path(), {"--json", "small.bin"});
    std::size_t plain_images = 0;
    for (const json_record& r : parse_records(plain.out)) plain_images += type_of(*r) == "image";
    ASSERT_GT(plain_images, 0u);
    for (const auto& [where, run] : runs_everywhere(dir, "within.xz")) {
        SCOPED_TRACE(where);
        EXPECT_EQ(run.status, 0) << run.out.substr(0, 2000);
        std::size_t images = 0;
        for (const json_record& r : parse_records(run.out)) images += type_of(*r) == "image";
        EXPECT_EQ(images, plain_images);
    }
}

// A zip whose lzma member claims 1 GiB of dictionary in its properties: the member before
// it is scanned, and the claim is refused before the archive library makes room for it,
// wherever the zip lies; the same zip as made is read.
TEST(DecoderMemory, AZipMemberClaimingTooMuchIsRefused) {
    ZORVANE_NEED_TOOLS((std::vector<std::string>{"7z", "tar", "gzip"}));
    const temp_dir dir;
    dir.write("small.bin", fixture::sample_file());
    // small.bin stored, then tail.bin packed with lzma (7z keeps its members in the order
    // of their names).
    ASSERT_EQ(run_script(dir.path(),
                         "{ head -c 65536 /dev/zero; cat small.bin; } >tail.bin && "
                         "7z a -bd -bso0 -tzip -mm=Copy made.zip small.bin && "
                         "7z a -bd -bso0 -tzip -mm=LZMA made.zip tail.bin"),
              "");
    bytes zip = read_bytes(dir, "made.zip");
    std::size_t header = std::string::npos;
    for (std::size_t at = 0; at + 30 <= zip.size() && header == std::string::npos; ++at) {
        if (zip[at] == 'P' && zip[at + 1] == 'K' && zip[at + 2] == 3 && zip[at + 3] == 4 &&
            zip[at + 8] == 14)
            header = at;
    }
    ASSERT_NE(header, std::string::npos) << "no member is packed with lzma";
    const std::size_t data = header + 30 + zip.at(header + 26) + zip.at(header + 28) +
                             std::size_t{zip.at(header + 29)} * 256;
    put_le(zip, data + 5, std::uint64_t{1} << 30, 4);
    dir.write("claims.zip", zip);
    const tool_result made = run_tool(dir.path(), {"--json", "--decompress", "made.zip"});
    EXPECT_EQ(made.status, 0) << made.out.substr(0, 2000);
    for (const auto& [where, run] : runs_everywhere(dir, "claims.zip")) {
        SCOPED_TRACE(where);
        EXPECT_EQ(run.status, 1);
        std::vector<std::string> errors;
        std::size_t images = 0;
        for (const json_record& record : parse_records(run.out)) {
            if (type_of(*record) == "error") errors.push_back(error_line(*record));
            if (type_of(*record) == "image") ++images;
        }
        ASSERT_EQ(errors.size(), 1u) << run.out.substr(0, 2000);
        EXPECT_NE(errors[0].find(decoder_text::member_too_much_memory), std::string::npos)
            << errors[0];
        EXPECT_GT(images, 0u);
    }
}

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The figures and messages the README and the manual give are the code's.
TEST(DecoderMemory, TheDocumentsGiveTheLimitsTheCodeHolds) {
    const std::string readme = read_text(std::string(ZORVANE_SOURCE_DIR) + "/README.md");
    const std::string manual = read_text(std::string(ZORVANE_SOURCE_DIR) + "/doc/zorvane.1");
    const std::string limit = std::to_string(decoder_memory_limit >> 20) + " MiB";
    const std::string window =
        std::to_string((std::uint64_t{1} << zstd_window_log_max) >> 20) + " MiB";
    const std::string members = std::to_string(most_zip_members);
    for (const std::string& part :
         {std::string(decoder_text::too_much_memory),
          std::string(decoder_text::member_too_much_memory),
          std::string(zip_text::too_many_members), "takes more than " + limit,
          "a window of more than " + window, "more than " + members + " entries",
          "at most " + std::to_string(3 * (decoder_memory_limit >> 20)) + " MiB in decoders"}) {
        EXPECT_NE(readme.find(part), std::string::npos) << part;
    }
    EXPECT_NE(manual.find("takes more than " + limit), std::string::npos);
    for (const char* text : {decoder_text::too_much_memory, decoder_text::member_too_much_memory})
        EXPECT_NE(std::string(text).find(limit), std::string::npos) << text;
    EXPECT_NE(std::string(zip_text::too_many_members).find(members), std::string::npos);
}

}  // namespace
}  // namespace zorvane::testing
