// Fuzzes the JSON image record: the 513 bytes from the input's first "PS" (or from its
// start) as a header block, the bytes after them as the path (and, split at NUL bytes, as
// the member names); every record must parse as strict UTF-8 JSON, hold each text key as
// a string, and give back the path, the member names, the version, the fw type and the
// table entry names byte for byte.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "record/image_record.h"
#include "report/json_printer.h"
#include "support/base64_decode.h"

namespace {

using namespace zorvane;

void expect(bool holds) {
    if (!holds) std::abort();
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::string decoded(const rapidjson::Value& v) {
    expect(v.IsString());
    const auto bytes = testing::decode_base64(std::string_view(v.GetString(), v.GetStringLength()));
    expect(bytes.has_value());
    return *bytes;
}

// A text key's bytes: its string when it has no "_base64" sibling, else the sibling's,
// and then the string must show a stand-in where bytes did not fit.
std::string text_of(const rapidjson::Value& object, const std::string& key) {
    const rapidjson::Value& v = object[key.c_str()];
    expect(v.IsString());
    const std::string_view text(v.GetString(), v.GetStringLength());
    const std::string sibling = key + "_base64";
    if (!object.HasMember(sibling.c_str())) return std::string(text);
    expect(text.find(replacement) != std::string_view::npos);
    return decoded(object[sibling.c_str()]);
}

void check_member(const rapidjson::Value& d, const std::vector<std::string>& member) {
    const rapidjson::Value& names = d["member"];
    expect(names.IsArray() && names.Size() == member.size());
    if (!d.HasMember("member_base64")) {
        for (rapidjson::SizeType i = 0; i < names.Size(); ++i) {
            expect(names[i].IsString() &&
                   std::string_view(names[i].GetString(), names[i].GetStringLength()) == member[i]);
        }
        return;
    }
    const rapidjson::Value& raw = d["member_base64"];
    expect(raw.IsArray() && raw.Size() == member.size());
    for (rapidjson::SizeType i = 0; i < raw.Size(); ++i) expect(decoded(raw[i]) == member[i]);
}

std::string_view chars_at(const header_block& h, std::size_t offset, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(h.data()) + offset, size);
}

void check_entries(const rapidjson::Value& family, const header_block& h) {
    if (family.IsNull()) return;
    if (family.HasMember("fw_type") && !family["fw_type"].IsNull()) {
        const std::string chars = text_of(family, "fw_type");
        expect(!chars.empty() && chars.size() <= 4);
    }
    if (!family.HasMember("entries")) return;
    const rapidjson::Value& entries = family["entries"];
    for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
        const std::size_t entry = table_start + table_entry_size * i;
        expect(text_of(entries[i], "version") == chars_at(h, entry + entry_offset::version, 8));
        expect(text_of(entries[i], "subv") == chars_at(h, entry + entry_offset::subv, 4));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy of the block and the byte after it, so a read past it is caught.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t found = input.find("PS");
    const std::size_t start = found == std::string_view::npos ? 0 : found;
    std::uint8_t block[header_block::readable] = {};
    const std::size_t held = std::min(size - start, sizeof block);
    std::copy(data + start, data + start + held, block);
    const std::string path(input.substr(start + held));
    std::vector<std::string> member;
    for (std::size_t at = 0; at < path.size();) {
        const std::size_t nul = std::min(path.find('\0', at), path.size());
        member.emplace_back(path, at, nul - at);
        at = nul + 1;
    }

    image_record r = decode_image(header_block(block), start, size);
    if (size % 2 == 1) r.tail = tail_bytes{};
    const std::optional<sha256_bytes> digests[] = {std::nullopt, sha256_bytes{}};
    std::string line;
    const record_source source{path, size % 5 == 0 ? nullptr : &member};
    append_image_record(line, source, r, size % 3 == 0 ? nullptr : &digests[size % 3 - 1]);

    expect(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    rapidjson::Document d;
    d.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str(), line.size());
    expect(!d.HasParseError() && d.IsObject());
    expect(std::string_view(d.MemberBegin()->name.GetString()) == "type");
    expect(text_of(d, "path") == path);
    expect(d.HasMember("member") == (source.member != nullptr));
    if (source.member != nullptr) check_member(d, member);
    expect(text_of(d, "version") == std::string_view(r.version.data(), r.version.size()));
    check_entries(d["family"], r.header);
    return 0;
}
