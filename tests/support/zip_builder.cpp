// Only what a reader checks: signatures, sizes, CRC-32, offsets; no extra fields.
#include "support/zip_builder.h"

#include <array>

namespace zorvane::testing {
namespace {

std::uint32_t crc32(const fixture::file_bytes& data) {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const std::uint8_t b : data) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

void le16(fixture::file_bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void le32(fixture::file_bytes& out, std::uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

void name(fixture::file_bytes& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
}

// Version, flags, method (stored), time, date, CRC and both sizes: the fields the local
// header and the central directory entry share.
void common_fields(fixture::file_bytes& out, std::uint32_t crc, std::uint32_t size) {
    le16(out, 10);
    le16(out, 0);
    le16(out, 0);
    le16(out, 0x6000);
    le16(out, 0x5A96);
    le32(out, crc);
    le32(out, size);
    le32(out, size);
}

}  // namespace

std::uint32_t stored_zip::add_member(const std::string& member_name,
                                     const fixture::file_bytes& data, std::uint32_t claimed) {
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    const std::uint32_t crc = crc32(data);
    const std::uint32_t size = claimed != 0 ? claimed : static_cast<std::uint32_t>(data.size());
    le32(bytes_, 0x04034B50);
    common_fields(bytes_, crc, size);
    le16(bytes_, static_cast<std::uint32_t>(member_name.size()));
    le16(bytes_, 0);
    name(bytes_, member_name);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    members_.push_back({offset, crc, size});
    entries_.push_back({member_name, members_.back()});
    return offset;
}

void stored_zip::add_entry(const std::string& entry_name, std::uint32_t local_offset) {
    for (const member& m : members_) {
        if (m.offset == local_offset) entries_.push_back({entry_name, m});
    }
}

fixture::file_bytes stored_zip::finish() {
    fixture::file_bytes out = bytes_;
    const auto directory = static_cast<std::uint32_t>(out.size());
    for (const entry& e : entries_) {
        le32(out, 0x02014B50);
        le16(out, 0x031E);  // made by: Unix
        common_fields(out, e.data.crc, e.data.size);
        le16(out, static_cast<std::uint32_t>(e.name.size()));
        le16(out, 0);            // extra field
        le16(out, 0);            // comment
        le16(out, 0);            // disk
        le16(out, 0);            // internal attributes
        le32(out, 0x81A40000u);  // external: a regular file, rw-r--r--
        le32(out, e.data.offset);
        name(out, e.name);
    }
    const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
    le32(out, 0x06054B50);
    le16(out, 0);
    le16(out, 0);
    le16(out, static_cast<std::uint32_t>(entries_.size()));
    le16(out, static_cast<std::uint32_t>(entries_.size()));
    le32(out, directory_size);
    le32(out, directory);
    le16(out, 0);
    return out;
}

}  // namespace zorvane::testing
