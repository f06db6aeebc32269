/*
 * Pins the exact text of the JSON lines that the append_..._record printers add to a string, and
 * checks that header text and paths survive the trip. Small cases build a header with
 * header_builder, decode it through decoded_image and compare the line or its family value with a
 * literal. Broader cases run seed_records, which scans the fuzz seeds, prints a record for each
 * image found and hands record, path and line to an optional callback. That callback either parses
 * the line back against the decoded record or is left out, and the whole text then goes to jq and
 * the schema. A value that the string cannot hold exactly has a sibling key ending in _base64
 * beside it, and most of the checks turn on when that sibling appears.
 */
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "fixture/header_builder.h"
#include "io/utf8.h"
#include "record/image_digest.h"
#include "report/json_printer.h"
#include "report/text_encoding.h"
#include "scan/block_scanner.h"
#include "support/base64_decode.h"
#include "support/json_lines.h"
#include "support/memory_io.h"
#include "support/needs_feature.h"
#include "support/record_checks.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

using fixture::header_builder;

// U+FFFD, the string's stand-in for a byte that does not fit, as the record holds it.
#define U_FFFD "\xEF\xBF\xBD"

// The block plus the byte after it in a buffer of exactly that size, decoded as found at
// `offset` in a file of `file_size` bytes.
class decoded_image {
  public:
    // The heap buffer has no slack after the extra byte, so a memory checker can catch a decoder
    // that reads further. bytes_ is filled before decode_image runs in the body, because the
    // decoder reads the block through a bare pointer.
    decoded_image(const header_builder& b, std::uint64_t offset, std::uint64_t file_size,
                  std::uint8_t byte_after = 0)
        : bytes_(std::make_unique<std::uint8_t[]>(header_block::readable)) {
        std::copy(b.bytes().begin(), b.bytes().end(), bytes_.get());
        // One byte past the block is part of what the decoder may read: the 5007 case passes 0xC8
        // here and expects it back as "if_rdt_fw":200.
        bytes_[header_block::size] = byte_after;
        record = decode_image(header_block(bytes_.get()), offset, file_size);
    }
    // Left public and mutable so that a test can add what decoding does not fill in, such as the
    // tail, before printing.
    image_record record;

  private:
    std::unique_ptr<std::uint8_t[]> bytes_;
};

// The sha256 pointer has three states: null leaves the key out, a pointer to an empty optional
// prints null, and a pointer to a filled one prints the digest in hex.
std::string image_line(const image_record& r, std::string_view path = "fw.bin",
                       const std::optional<sha256_bytes>* sha256 = nullptr) {
    std::string out;
    append_image_record(out, {path}, r, sha256);
    return out;
}

// The "family" value of an image line.
std::string family_of(const std::string& line) {
    // Works only when family is the last key, so the line must be printed without sha256. The two
    // characters taken off the end are the closing brace and the newline: a line ending in
    // "family":null} plus newline yields null.
    const std::string key = "\"family\":";
    const std::size_t at = line.find(key);
    // The length test keeps the unsigned subtraction below from wrapping on a line cut short after
    // the key.
    if (at == std::string::npos || line.size() < at + key.size() + 2) return "";
    return line.substr(at + key.size(), line.size() - 2 - at - key.size());
}

// The end is offset plus length, 700 + 67584 = 68284, which lies within the file's 131072 bytes,
// so the image is complete. The seconds byte order matters too: 0x5A prints as "5:" in the time
// and becomes "5_" in the file name, since a colon is replaced there.
TEST(JsonRecords, ImageWithEveryOptionalValue) {
    const auto b = header_builder()
                       .controller(5008)
                       .byte(31, 1)
                       .byte(27, 2)
                       .full_size(0x10800)
                       .main_start(0x400)
                       .main_size(0x8000)
                       .boot_cs16(0x12, 0xEF)
                       .main_cs16(0x0F, 0xF0)
                       .time(0x23, 0x5A, 0x01);  // a BCD nibble above 9 shows as ':'
    decoded_image image(b, 0x2BC, 0x20000);
    // Decoding alone leaves the tail empty and it would print as null, so the sixteen bytes are
    // set by hand. They are chosen to show leading zeros and upper-case digits.
    image.record.tail = tail_bytes{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xD, 0xFE, 0xFF};
    std::optional<sha256_bytes> sha256 = sha256_bytes{};
    // The products wrap at 256, so byte 29 is 261 - 256 = 5 and prints as 05. The digest is in
    // lower-case hex, unlike the tail and the cs16 values.
    for (std::size_t i = 0; i < 32; ++i) (*sha256)[i] = static_cast<std::uint8_t>(i * 9);
    // The two bytes of the accented letter sit in an ordinary literal between raw ones, because a
    // raw literal does not interpret \x escapes. The path is valid UTF-8, so it has no
    // path_base64.
    EXPECT_EQ(
        image_line(image.record, "dir/\xC3\xA9 \"fw\".bin", &sha256),
        R"({"type":"image","path":"dir/)"
        "\xC3\xA9"
        R"( \"fw\".bin","offset":700,"controller":5008,"version":"AAF01234",)"
        R"("date":"2010-06-25","time":"23:5::01","boot_size":0,"boot_cs16":"12EF",)"
        R"("main_start":1024,"main_size":32768,"main_cs16":"0FF0","full_size":67584,)"
        R"("length":67584,"save_length":67584,"end":68284,"complete":true,"saveable":true,)"
        R"("save_names":{"s":"AAF01234-20100625-235_01.bin","su":"AAF01234_25062010.bin"},)"
        R"("tail":"000102030405060708090A0B0C0DFEFF","family":{"group":"5008",)"
        R"("use_infoblock":0,"have_packetage_infoblock":0,"rsa_enable":1,"have_expansion_rom":0,)"
        R"("infoblock_need_crc":0,"have_andes_fpu":0,"have_boot_loader_icmm0_exp":2},)"
        R"("sha256":"0009121b242d363f48515a636c757e879099a2abb4bdc6cfd8e1eaf3fc050e17"})"
        "\n");
}

TEST(JsonRecords, ImageOfRawBytesAndAbsentValues) {
    // Version characters 1 and 2 as stored (not printable); zeros in 6..8 show as blanks.
    const auto b =
        header_builder().version(std::string_view("\x01\x7F"
                                                  "F01\0\0\0",
                                                  8));
    // With a full size of 0 the length falls back to 512, so the end is 3 + 512 = 515, past the
    // 256-byte file, and the image is neither complete nor saveable.
    const decoded_image image(b, 3, 0x100);
    const std::optional<sha256_bytes> not_complete;
    // The version's base64 decodes to 01 7F "F01" and three blanks: it carries the bytes as the
    // record holds them, after zeros became blanks. In the save names each unprintable character
    // or blank turns into an underscore.
    EXPECT_EQ(image_line(image.record, "\xFF\xFEpath.bin", &not_complete),
              R"({"type":"image","path":")" U_FFFD U_FFFD R"(path.bin",)"
              R"("path_base64":"//5wYXRoLmJpbg==","offset":3,"controller":2251,)"
              R"("version":")" U_FFFD U_FFFD R"(F01   ","version_base64":"AX9GMDEgICA=",)"
              R"("date":"2010-06-25",)"
              R"("time":"14:33:12","boot_size":0,"boot_cs16":"0000","main_start":null,)"
              R"("main_size":0,"main_cs16":"0000","full_size":0,"length":512,"save_length":512,)"
              R"("end":515,"complete":false,"saveable":false,)"
              R"("save_names":{"s":"__F01___-20100625-143312.bin","su":"__F01____25062010.bin"},)"
              R"("tail":null,"family":null,"sha256":null})"
              "\n");
    // Without --sha256 the key is left out.
    const std::string line = image_line(image.record);
    // 27 is the length of the expected ending with its newline, so a sha256 key after family would
    // make the comparison fail.
    EXPECT_EQ(line.substr(line.size() - 27), R"("tail":null,"family":null})"
                                             "\n");
}

header_builder sections_5007() {
    // The sizes chain into the computed offsets, starting at 512: 512 + 0x1000 = 4608, + 0x2000 =
    // 12800, + 0x3000 = 25088, + 0x4000 = 41472. The four sizes sum to 40960, which leaves 45056 -
    // 40960 = 4096 as the difference from the total. The check value at 160 is stored low byte
    // first and so prints as 12345678.
    return header_builder()
        .controller(5007)
        .be32(125, 0x1000)
        .be32(131, 0x2000)
        .boot_size(0x3000)
        .main_size(0x4000)
        .full_size(0xB000)
        .text(160, "\x78\x56\x34\x12")
        .le32(180, 0xA1B2C3D4)
        .be16(184, 0x0102)
        .be16(202, 0xFFFF)
        .byte(23, 1)
        .byte(24, 2)
        .byte(204, 3)
        .byte(205, 4)
        .byte(206, 5);
}

header_builder project_table() {
    // Distinct small numbers go into the single-byte fields so that a printer mixing up two of
    // them is caught.
    auto b = header_builder().controller(5012).byte(127, 2).byte(490, 4).byte(491, 9);
    b.byte(13, 1).byte(23, 2).byte(37, 3).byte(95, 4).byte(96, 5);
    b.text(128, "ABCDEFGH").text(136, "0001").byte(144, 0x0C).byte(145, 0x01);
    // The six bytes at 146 are little-endian: 00 02 is the size, 512, and 00 10 00 00 is the
    // offset, 4096. The next entry starts 32 bytes after the first, at 160, so its offset field is
    // at 180.
    b.text(146, std::string("\x00\x02\x00\x10\x00\x00", 6)).le32(152, 0xDEADBEEF).byte(156, 7);
    // The string needs its length of 8 because of the zeros inside it. Unlike the version of an
    // image, an entry's version keeps them, and they print as U+FFFD with the base64 beside it.
    b.text(160, std::string("V2\0\0\0\0\0\x01", 8)).text(168, "SUB\"").le32(180, 0x12345);
    return b;
}

header_builder fw_type_table() {
    // The zeros between the letters are dropped, so the type prints as "AB". Sizes and offsets in
    // this table are big-endian, and the second entry begins where the first ends: 0x0020 + 0x0400
    // = 0x0420, or 1056.
    auto b = header_builder().controller(3113).text(96, std::string("A\0B\0", 4));
    b.text(128, "FWVER001").text(136, "0100").byte(144, 0x3C).be16(146, 0x0400).be16(150, 0x0020);
    b.text(160, "FWVER002").text(168, "0200").byte(176, 0x05).be16(178, 0x1000).be16(182, 0x0420);
    return b;
}

TEST(JsonRecords, FamilyOfEachGroup) {
    const struct {
        const char* what;
        header_builder header;
        std::uint8_t byte_after;
        std::string family;
    } cases[] = {
        {"5007: check values in hex, the computed values apart", sections_5007(), 0xC8,
         R"({"group":"5007","burner_bin_size":12288,"fw_bin_size":16384,"total_size":45056,)"
         R"("boot2_burner_bin_size":4096,"boot2_fw_bin_size":8192,"computed":{"all4_size":40960,)"
         R"("total_size-all4_size":4096,"boot2_burner_offset":512,"boot2_offset":4608,)"
         R"("burner_offset":12800,"fw_offset":25088,"infoblock_offset":41472},)"
         R"("all_bin_crc":"12345678","boot2_burner_crc":"00000000","boot2_crc":"00000000",)"
         R"("burner_crc":"00000000","fw_crc":"00000000","infoblock_crc":"A1B2C3D4",)"
         R"("boot2_burner_size":258,"boot2_size":0,"burner_size":0,"fw_size":0,)"
         R"("infoblock_size":0,"boot2_burner_offset":0,"boot2_offset":0,"burner_offset":0,)"
         R"("fw_offset":0,"infoblock_offset":65535,"have_packetage_infoblock":1,)"
         R"("infoblock_check_crc":2,"scramble_enable_bit":3,"crc_check_enable_bit":4,)"
         R"("dlmc_settings":5,"if_rdt_fw":200})"},
        {"project table: an entry name with zero bytes, and those bytes beside it", project_table(),
         0,
         R"({"group":"project_table","project_binary_count":2,"entries":[{"version":"ABCDEFGH",)"
         R"("subv":"0001","typ":12,"pri":1,"ofs":4096,"size":512,"crc":"DEADBEEF","aesind":7},)"
         R"({"version":"V2)" U_FFFD U_FFFD U_FFFD U_FFFD U_FFFD U_FFFD R"(",)"
         R"("version_base64":"VjIAAAAAAAE=","subv":"SUB\"","typ":0,"pri":0,"ofs":74565,)"
         R"("size":0,"crc":"00000000","aesind":0}],"ap_version":[4,9],"infoblock_version":1,)"
         R"("have_infoblock":2,"special_test":3,"restote_rut_block":4,"auto_preformat":5})"},
        {"fw-type table", fw_type_table(), 0,
         R"({"group":"fw_type","fw_type":"AB","entries":[{"version":"FWVER001","subv":"0100",)"
         R"("typ":60,"ofs":32,"size":1024},{"version":"FWVER002","subv":"0200","typ":5,)"
         R"("ofs":1056,"size":4096}]})"},
        {"fw-type group with neither type nor table", header_builder().controller(3117), 0,
         R"({"group":"fw_type","fw_type":null,"entries":[]})"},
    };
    for (const auto& c : cases) {
        // Offset and file size can both be 0, since only the family value is compared and it does
        // not depend on them.
        const decoded_image image(c.header, 0, 0, c.byte_after);
        EXPECT_EQ(family_of(image_line(image.record)), c.family) << c.what;
    }
}

TEST(JsonRecords, ProjectTableListsTwelveEntriesAtMost) {
    // The count byte is printed as stored, 255, while the list stops at twelve: entries of 32
    // bytes starting at 128 reach 128 + 12 * 32 = 512.
    const decoded_image image(header_builder().controller(5026).byte(127, 255), 0, 0);
    rapidjson::Document family;
    // The text is a temporary that is gone after this statement; Parse, unlike ParseInsitu, copies
    // the strings it needs.
    family.Parse(family_of(image_line(image.record)).c_str());
    ASSERT_FALSE(family.HasParseError());
    EXPECT_EQ(family["project_binary_count"].GetUint(), 255u);
    EXPECT_EQ(family["entries"].Size(), 12u);
}

TEST(JsonRecords, FileRecords) {
    std::string out = "kept\n";  // the printer appends; clearing is the caller's
    append_begin_record(out, {"a/b.bin"}, 4096);
    // An empty offset or length leaves its key out instead of printing null; the read error below
    // has both.
    append_error_record(out, {"gone.bin"}, error_kind::open, "No such file or directory", {}, {});
    append_error_record(out, {"a/b.bin"}, error_kind::read, "Input/output error", 0x1000, 512);
    // The path and the message each get their own sibling, placed directly after the string it
    // belongs to.
    append_error_record(out, {"\x80.bin"}, error_kind::short_file, "bad \xFF message", {}, {});
    append_end_record(out, {"a\\b\tc.bin"}, 3, 1u << 20);
    append_summary_record(out, 2, 3, 1);
    EXPECT_EQ(out,
              "kept\n"
              R"({"type":"begin","path":"a/b.bin","size":4096})"
              "\n"
              R"({"type":"error","path":"gone.bin","error":"open",)"
              R"("message":"No such file or directory"})"
              "\n"
              R"({"type":"error","path":"a/b.bin","error":"read","message":"Input/output error",)"
              R"("offset":4096,"length":512})"
              "\n"
              R"({"type":"error","path":")" U_FFFD R"(.bin","path_base64":"gC5iaW4=",)"
              R"("error":"short","message":"bad )" U_FFFD R"( message",)"
              R"("message_base64":"YmFkIP8gbWVzc2FnZQ=="})"
              "\n"
              R"({"type":"end","path":"a\\b\tc.bin","images":3,"size":1048576})"
              "\n"
              R"({"type":"summary","files":2,"images":3,"errors":1})"
              "\n");
}

// Members of containers: every per-file record carries the same "member" after the path,
// with "member_base64" (every name's bytes) when any name is not exact.
TEST(JsonRecords, RecordsOfAMember) {
    const std::vector<std::string> exact = {"disk.tar", "fw/a.bin"};
    // Only the second name is not UTF-8, yet member_base64 must list both, so that positions in
    // the two arrays match.
    const std::vector<std::string> hostile = {"\xC3\xA9.zip", "x\xFFy\n\"q\".bin"};
    // An empty list prints as "member":[], which is different from passing no list at all, where
    // the key is absent.
    const std::vector<std::string> stream_content;  // a compressed stream's content
    const std::vector<std::string_view> formats = {"gzip", "tar"};
    const decoded_image image(header_builder(), 0, 0x10000);
    std::string out;
    // An unknown size prints as null, and the formats come last in the begin record.
    append_begin_record(out, {"a.tgz", &exact}, std::nullopt, &formats);
    append_image_record(out, {"a.tgz", &hostile}, image.record, nullptr);
    append_error_record(out, {"a.tgz", &hostile}, error_kind::unpack, "cut short", 1234, {});
    append_error_record(out, {"b.7z", &exact}, error_kind::unpack, "encrypted", {}, {});
    append_end_record(out, {"a.gz", &stream_content}, 0, 77);
    const std::string hostile_member = R"("member":["é.zip","x)" U_FFFD R"(y\n\"q\".bin"],)"
                                       R"("member_base64":["w6kuemlw","eP95CiJxIi5iaW4="])";
    // Only a prefix of the image line is compared, as the rest is covered by the tests above. The
    // name hides the image_line function for the remainder of this test.
    const std::string image_line =
        R"({"type":"image","path":"a.tgz",)" + hostile_member + R"(,"offset":0,"controller":2251,)";
    EXPECT_EQ(out.substr(0, out.find("\n") + 1),
              R"({"type":"begin","path":"a.tgz","member":["disk.tar","fw/a.bin"],"size":null,)"
              R"("formats":["gzip","tar"]})"
              "\n");
    // Splits on newlines and drops them. This relies on the last record ending in a newline, which
    // brings the position exactly to out.size() and ends the loop.
    const std::vector<std::string> lines = [&] {
        std::vector<std::string> all;
        for (std::size_t at = 0; at < out.size();) {
            const std::size_t end = out.find('\n', at);
            all.push_back(out.substr(at, end - at));
            at = end + 1;
        }
        return all;
    }();
    // Stops the test here if the count is off, because the lines are indexed next.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].substr(0, image_line.size()), image_line);
    EXPECT_EQ(lines[2], R"({"type":"error","path":"a.tgz",)" + hostile_member +
                            R"(,"error":"unpack","message":"cut short","offset":1234})");
    EXPECT_EQ(lines[3], R"({"type":"error","path":"b.7z","member":["disk.tar","fw/a.bin"],)"
                        R"("error":"unpack","message":"encrypted"})");
    EXPECT_EQ(lines[4], R"({"type":"end","path":"a.gz","member":[],"images":0,"size":77})");
}

// Header text as the record holds it. The string is the bytes exactly when they are
// printable ASCII; otherwise it has U+FFFD in their place and the sibling holds them.
std::string header_text_of(const rapidjson::Value& object, const char* key, std::string_view want) {
    const std::string sibling = std::string(key) + "_base64";
    // Checks both directions: a missing sibling fails, and so does a needless one. EXPECT is used
    // because gtest's ASSERT macros cannot be used in a function that returns a value.
    EXPECT_EQ(object.HasMember(sibling.c_str()), !is_printable_ascii(want)) << key;
    EXPECT_TRUE(object[key].IsString()) << key;
    return testing::text_of(object, key);
}

std::string_view header_chars(const image_record& r, std::size_t offset, std::size_t size) {
    // The view points into the record's own header bytes, so it must not outlive the record, and
    // the caller keeps offset + size within the header.
    return std::string_view(reinterpret_cast<const char*>(r.header.data()) + offset, size);
}

// Every value taken from header text decodes back to the header's bytes.
void expect_round_trip(const image_record& r, std::string_view path, const std::string& line) {
    rapidjson::Document d;
    // Without this flag RapidJSON lets invalid UTF-8 through inside strings, and a raw byte
    // leaking into the line would go unnoticed.
    d.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str());
    ASSERT_FALSE(d.HasParseError()) << line;
    // Paths follow a looser rule than header text: valid UTF-8 is enough for a path, whereas
    // header text must be printable ASCII to go without its sibling.
    EXPECT_EQ(d.HasMember("path_base64"), !is_valid_utf8(path));
    EXPECT_EQ(testing::text_of(d, "path"), path);
    const std::string_view version(r.version.data(), r.version.size());
    EXPECT_EQ(header_text_of(d, "version", version), version);
    const std::string_view s(r.name_s.text, r.name_s.size);
    const std::string_view su(r.name_su.text, r.name_su.size);
    EXPECT_EQ(header_text_of(d["save_names"], "s", s), s);
    EXPECT_EQ(header_text_of(d["save_names"], "su", su), su);
    const rapidjson::Value& family = d["family"];
    // The family is null for some controllers, and groups such as 5007 and 5008 have no entries,
    // so nothing is left to compare.
    if (family.IsNull() || !family.HasMember("entries")) return;
    const rapidjson::Value& entries = family["entries"];
    for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
        // The expected text is taken straight from the raw header at the entry's place, not from
        // decoded entries, so a wrong offset in the decoder shows up here.
        const std::size_t entry = table_start + table_entry_size * i;
        const std::string_view version_chars = header_chars(r, entry + entry_offset::version, 8);
        const std::string_view subv_chars = header_chars(r, entry + entry_offset::subv, 4);
        EXPECT_EQ(header_text_of(entries[i], "version", version_chars), version_chars);
        EXPECT_EQ(header_text_of(entries[i], "subv", subv_chars), subv_chars);
    }
}

using image_check = std::function<void(const image_record&, std::string_view, const std::string&)>;

// Every record type for every header of the fuzz seeds (the sample among them): each
// image with its tail and digest as a run would find them, one file under a path that is
// not UTF-8, a member of an archive whose name is not, and each kind of error.
std::string seed_records(const image_check& check) {
    std::string all;
    std::string line;
    sha256_digest digest;
    std::vector<std::uint8_t> piece(digest_piece_size);
    const std::vector<fixture::file_bytes> seeds = fixture::fuzz_seeds();
    std::uint64_t images = 0;
    for (std::size_t n = 0; n < seeds.size(); ++n) {
        const fixture::file_bytes& file = seeds[n];
        // The literal is split because the 3 after \xFE would be read as a further hex digit.
        const std::string path = n == 3 ? "seeds/\xFF\xFE"
                                          "3.bin"
                                        : "seeds/" + std::to_string(n) + ".bin";
        line.clear();
        append_begin_record(line, {path}, file.size());
        all += line;
        testing::memory_source source(file);
        // The tail and digest are read through a second source over the same bytes, which keeps
        // these reads apart from the scanner's.
        testing::memory_source reader(file);
        block_scanner scanner(source);
        std::uint64_t found = 0;
        // A file for which prime fails still gets its begin and end records, with 0 images.
        if (scanner.prime()) {
            while (const std::optional<found_header> hit = scanner.next()) {
                image_record r = decode_image(hit->block, hit->image_offset, file.size());
                if (const auto at = tail_position(r.offset, r.full_size)) {
                    tail_bytes tail;
                    // The tail is stored only after a full successful read; otherwise it stays
                    // empty and prints as null.
                    if (reader.read_at(*at, tail.data(), tail.size())) r.tail = tail;
                }
                std::optional<sha256_bytes> sha256;
                // An incomplete image is not digested, because its range runs past the end of the
                // file; the empty optional then prints as null.
                if (r.complete) {
                    sha256 = digest_range(digest, reader, r.offset, r.save_length, piece.data(),
                                          piece.size());
                }
                line.clear();
                // Alternate images carry the sha256 key, so one run covers lines with it and lines
                // without it.
                append_image_record(line, {path}, r, found % 2 == 0 ? &sha256 : nullptr);
                // The line holds exactly this one record here, since it was cleared just before.
                // An empty function, as made from nullptr, is skipped.
                if (check) check(r, path, line);
                all += line;
                ++found;
            }
        }
        images += found;
        line.clear();
        append_end_record(line, {path}, found, file.size());
        all += line;
    }
    // From here on the line collects several records, and they join the rest only in the return
    // statement.
    line.clear();
    const std::vector<std::string_view> formats = {"gzip", "tar"};
    const std::vector<std::string> member = {"outer.tar", "in\xFF\n\"ner\".bin"};
    append_begin_record(line, {"a.tar.gz", &member}, std::nullopt, &formats);
    append_error_record(line, {"a.tar.gz", &member}, error_kind::unpack, "cut short", 99, {});
    append_end_record(line, {"a.tar.gz", &member}, 0, 99);
    append_error_record(line, {"missing.bin"}, error_kind::open, "No such file or directory", {},
                        {});
    append_error_record(line, {"tiny.bin"}, error_kind::short_file, "shorter than one block", {},
                        {});
    append_error_record(line, {"seeds/0.bin"}, error_kind::read, "Input/output error", 512, 1024);
    append_error_record(line, {"a.gz"}, error_kind::unpack, "not gzip data", {}, {});
    append_error_record(line, {"-"}, error_kind::spill,
                        "the records waiting for later bytes could not be held: TMPDIR /t: No "
                        "space left on device",
                        {}, {});
    append_summary_record(line, seeds.size() + 1, images, 7);
    return all + line;
}

TEST(JsonRecords, EverySeedImageGivesBackItsBytes) {
    std::size_t checked = 0;
    // The returned text is ignored; the work is done in the callback.
    seed_records([&](const image_record& r, std::string_view path, const std::string& line) {
        // A newline inside a value must be escaped, so the only raw one is the last character. A
        // failed ASSERT leaves just this lambda call, and the scan goes on with the next image.
        ASSERT_EQ(line.find('\n'), line.size() - 1);
        expect_round_trip(r, path, line);
        ++checked;
    });
    // Guards against passing with nothing checked: the seeds must yield more images than there are
    // seeds.
    EXPECT_GT(checked, fixture::fuzz_seeds().size());
}

TEST(JsonRecords, EverySeedRecordParsesWithJqAndFitsTheSchema) {
    if (!ZORVANE_HOST_TOOLS) GTEST_SKIP() << "jq and python3 run in the native build only";
    ZORVANE_NEED_FEATURE(testing::record_tools_available, "ZORVANE_REQUIRE_TOOLS");
    // No callback is needed, as the external tools judge the whole text at once.
    const std::string records = seed_records(nullptr);
    EXPECT_TRUE(testing::records_pass_jq_and_schema(records));
    // Records a consumer could not load with one type per key, or whose bytes could be lost.
    const char* const refused[] = {
        R"({"type":"begin","path":{"bytes":"gA=="},"size":1})",
        R"({"type":"begin","path":"a","path_base64":"YQ==","size":1})",
        R"({"type":"end","path":"a","member_base64":["YQ=="],"images":0,"size":1})",
        R"({"type":"end","path":"a","images":0})",
        R"({"type":"error","path":"a","error":"unpack","message":"m","length":1})",
    };
    for (const char* record : refused) {
        EXPECT_FALSE(testing::records_pass_jq_and_schema(std::string(record) + "\n")) << record;
    }
    const decoded_image image(header_builder().version("\x01"
                                                       "BF00001"),
                              0, 0);
    std::string line = image_line(image.record);
    const std::size_t sibling = line.find(R"("version_base64")");
    // Erasing from npos would throw, so the test stops here if the key is not found.
    ASSERT_NE(sibling, std::string::npos) << line;
    // Removes the key, its value and the comma after it. Base64 has no commas, so the first one
    // found ends the member, and what remains is well-formed JSON that only the schema rules can
    // refuse.
    line.erase(sibling, line.find(',', sibling) + 1 - sibling);
    EXPECT_FALSE(testing::records_pass_jq_and_schema(line)) << "a stand-in without its bytes";
}

}  // namespace
}  // namespace zorvane
