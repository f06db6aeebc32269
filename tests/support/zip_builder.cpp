// Only what a reader checks: signatures, sizes, CRC-32, offsets; no extra fields.
#include "support/zip_builder.h"

#include "fixture/packed_sample.h"

namespace zorvane::testing {
namespace {

using fixture::crc32;

void le16(fixture::file_bytes& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void le32(fixture::file_bytes& out, std::uint32_t v) {
    le16(out, v & 0xFFFF);
    le16(out, v >> 16);
}

void le64(fixture::file_bytes& out, std::uint64_t v) {
    le32(out, static_cast<std::uint32_t>(v));
    le32(out, static_cast<std::uint32_t>(v >> 32));
}

std::uint32_t read_le32(const fixture::file_bytes& in, std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 4; i-- > 0;) v = v << 8 | in[at + i];
    return v;
}

constexpr std::size_t end_record = 22;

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

void local_header(fixture::file_bytes& out, const std::string& member_name, std::uint32_t crc,
                  std::uint32_t size) {
    le32(out, 0x04034B50);
    common_fields(out, crc, size);
    le16(out, static_cast<std::uint32_t>(member_name.size()));
    le16(out, 0);
    name(out, member_name);
}

// The central directory, one entry per member in order, and its end record.
void finish_directory(fixture::file_bytes& out, const std::vector<std::string>& names,
                      const std::vector<stored_member>& members) {
    const auto directory = static_cast<std::uint32_t>(out.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        le32(out, 0x02014B50);
        le16(out, 0x031E);  // made by: Unix
        common_fields(out, members[i].crc, members[i].size);
        le16(out, static_cast<std::uint32_t>(names[i].size()));
        le16(out, 0);            // extra field
        le16(out, 0);            // comment
        le16(out, 0);            // disk
        le16(out, 0);            // internal attributes
        le32(out, 0x81A40000u);  // external: a regular file, rw-r--r--
        le32(out, members[i].offset);
        name(out, names[i]);
    }
    const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
    const auto count = static_cast<std::uint32_t>(members.size());
    le32(out, 0x06054B50);
    le16(out, 0);
    le16(out, 0);
    le16(out, count);
    le16(out, count);
    le32(out, directory_size);
    le32(out, directory);
    le16(out, 0);
}

}  // namespace

std::uint32_t stored_zip::add_member(const std::string& member_name,
                                     const fixture::file_bytes& data, std::uint32_t claimed) {
    const auto offset = static_cast<std::uint32_t>(bytes_.size());
    const std::uint32_t crc = crc32(data);
    const std::uint32_t size = claimed != 0 ? claimed : static_cast<std::uint32_t>(data.size());
    local_header(bytes_, member_name, crc, size);
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    names_.push_back(member_name);
    members_.push_back({offset, crc, size});
    return offset;
}

fixture::file_bytes stored_zip::finish() {
    fixture::file_bytes out = bytes_;
    finish_directory(out, names_, members_);
    return out;
}

fixture::file_bytes overlapping_zip(const fixture::file_bytes& kernel, std::size_t members) {
    const std::size_t piece = kernel.size() / members;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < members; ++i) names.push_back("m" + std::to_string(i) + ".bin");
    // Built from the last member back: each one's data is its piece and all that follows.
    fixture::file_bytes tail;
    std::vector<std::uint32_t> crcs(members), sizes(members);
    for (std::size_t i = members; i-- > 0;) {
        fixture::file_bytes data(kernel.begin() + static_cast<std::ptrdiff_t>(i * piece),
                                 kernel.begin() + static_cast<std::ptrdiff_t>((i + 1) * piece));
        data.insert(data.end(), tail.begin(), tail.end());
        crcs[i] = crc32(data);
        sizes[i] = static_cast<std::uint32_t>(data.size());
        fixture::file_bytes header;
        local_header(header, names[i], crcs[i], sizes[i]);
        header.insert(header.end(), data.begin(), data.end());
        tail = std::move(header);
    }
    std::vector<stored_member> entries;
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < members; ++i) {
        entries.push_back({offset, crcs[i], sizes[i]});
        offset += static_cast<std::uint32_t>(30 + names[i].size() + piece);
    }
    finish_directory(tail, names, entries);
    return tail;
}

fixture::file_bytes with_zip64_end(fixture::file_bytes zip, std::uint64_t claimed) {
    const std::size_t end = zip.size() - end_record;
    const std::uint32_t directory_size = read_le32(zip, end + 12);
    const std::uint32_t directory = read_le32(zip, end + 16);
    zip.resize(end);
    const auto end64 = static_cast<std::uint64_t>(zip.size());
    le32(zip, 0x06064B50);
    le64(zip, 44);  // the size of the rest of the record
    le16(zip, 45);
    le16(zip, 45);
    le32(zip, 0);
    le32(zip, 0);
    le64(zip, claimed);
    le64(zip, claimed);
    le64(zip, directory_size);
    le64(zip, directory);
    le32(zip, 0x07064B50);
    le32(zip, 0);
    le64(zip, end64);
    le32(zip, 1);
    le32(zip, 0x06054B50);
    le16(zip, 0);
    le16(zip, 0);
    le16(zip, 0xFFFF);
    le16(zip, 0xFFFF);
    le32(zip, 0xFFFFFFFF);
    le32(zip, 0xFFFFFFFF);
    le16(zip, 0);
    return zip;
}

fixture::file_bytes with_entry_count(fixture::file_bytes zip, std::uint16_t claimed) {
    const std::size_t end = zip.size() - end_record;
    for (const std::size_t at : {end + 8, end + 10}) {
        zip[at] = static_cast<std::uint8_t>(claimed);
        zip[at + 1] = static_cast<std::uint8_t>(claimed >> 8);
    }
    return zip;
}

}  // namespace zorvane::testing
