// Fuzzes the JSON image record: the 513 bytes from the input's first "PS" (or from its
// start) as a header block, the bytes after them as the path; every record must parse as
// strict UTF-8 JSON and give back the path, the version and the table entry names byte
// for byte.
#include <rapidjson/document.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "record/image_record.h"
#include "report/json_printer.h"
#include "support/base64_decode.h"

namespace {

using namespace zorvane;

std::string text_of(const rapidjson::Value& v) {
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    if (!v.IsObject() || !v.HasMember("bytes")) std::abort();
    const auto bytes = testing::decode_base64(v["bytes"].GetString());
    if (!bytes) std::abort();
    return *bytes;
}

void expect(bool holds) {
    if (!holds) std::abort();
}

std::string_view chars_at(const header_block& h, std::size_t offset, std::size_t size) {
    return std::string_view(reinterpret_cast<const char*>(h.data()) + offset, size);
}

void check_entries(const rapidjson::Value& family, const header_block& h) {
    if (family.IsNull() || !family.HasMember("entries")) return;
    const rapidjson::Value& entries = family["entries"];
    for (rapidjson::SizeType i = 0; i < entries.Size(); ++i) {
        const std::size_t entry = table_start + table_entry_size * i;
        expect(text_of(entries[i]["version"]) == chars_at(h, entry + entry_offset::version, 8));
        expect(text_of(entries[i]["subv"]) == chars_at(h, entry + entry_offset::subv, 4));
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

    image_record r = decode_image(header_block(block), start, size);
    if (size % 2 == 1) r.tail = tail_bytes{};
    const std::optional<sha256_bytes> digests[] = {std::nullopt, sha256_bytes{}};
    std::string line;
    append_image_record(line, path, r, size % 3 == 0 ? nullptr : &digests[size % 3 - 1]);

    expect(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    rapidjson::Document d;
    d.Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str(), line.size());
    expect(!d.HasParseError() && d.IsObject());
    expect(std::string_view(d.MemberBegin()->name.GetString()) == "type");
    expect(text_of(d["path"]) == path);
    expect(text_of(d["version"]) == std::string_view(r.version.data(), r.version.size()));
    check_entries(d["family"], r.header);
    return 0;
}
