// Prints the family tables; only computed offsets and the two entry tables are code.
#include "report/extended_description.h"

#include "report/family_layouts.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* rule = "---\n";
constexpr const char* all4_size = "%u - all4_size\n";
constexpr const char* total_minus_all4 = "%u - total_size-all4_size\n";
constexpr const char* boot2_burner_offset = "%08X - boot2_burner_offset\n";
constexpr const char* boot2_offset = "%08X - boot2_offset\n";
constexpr const char* burner_offset = "%08X - burner_offset\n";
constexpr const char* fw_offset = "%08X - fw_offset\n";
constexpr const char* infoblock_offset = "%08X - infoblock_offset\n";
constexpr const char* project_count = "%u - project_binary_count\n";
constexpr const char* project_heading = "## Version SubV Typ Pri Ofs  Size  CRC    AESind\n";
constexpr const char* entry_index = "%u: ";
constexpr const char* project_columns = " %02X %02X ";
constexpr const char* project_ofs_size = "%04X(+%04X) ";
constexpr const char* project_crc_aes = "%08X %u\n";
constexpr const char* ap_version = "%u %u - ap_version\n";
constexpr const char* fw_type = "FW type: ";
constexpr const char* fw_type_heading = "## Version SubV Typ Ofs  Size\n";
constexpr const char* fw_type_columns = " %02X ";
constexpr const char* fw_type_ofs_size = "%04X(+%04X)\n";
}  // namespace text

constexpr std::uint32_t first_section_offset = 0x200;

std::uint32_t read_field(const header_block& h, std::size_t offset, reading how) {
    switch (how) {
        case reading::byte:
            return h.byte(offset);
        case reading::be16:
            return h.be16(offset);
        case reading::be32:
            return h.be32(offset);
        case reading::le32:
            return h.le32(offset);
    }
    return 0;
}

template <std::size_t N>
void write_fields(text_writer& out, const header_block& h, const field_line (&lines)[N]) {
    for (const field_line& line : lines)
        out.print(line.format, read_field(h, line.offset, line.how));
}

void write_5007(text_writer& out, const header_block& h) {
    out.print(text::rule);
    write_fields(out, h, sizes_5007);
    const std::uint32_t a = h.be32(offset_5007::boot2_burner_bin_size);
    const std::uint32_t b = h.be32(offset_5007::boot2_fw_bin_size);
    const std::uint32_t c = h.be32(offset_5007::burner_bin_size);
    const std::uint32_t d = h.be32(offset_5007::fw_bin_size);
    const std::uint32_t total = h.be32(offset_5007::total_size);
    const std::uint32_t all4 = a + b + c + d;  // wraps modulo 2^32
    out.print(text::all4_size, all4);
    out.print(text::total_minus_all4, static_cast<std::uint32_t>(total - all4));
    out.print(text::boot2_burner_offset, first_section_offset);
    out.print(text::boot2_offset, a + first_section_offset);
    out.print(text::burner_offset, a + b + first_section_offset);
    out.print(text::fw_offset, a + b + c + first_section_offset);
    out.print(text::infoblock_offset, all4 + first_section_offset);
    write_fields(out, h, fields_5007);
}

void write_chars(text_writer& out, const header_block& h, std::size_t offset, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) out.put_char(static_cast<char>(h.byte(offset + i)));
}

void write_entry_names(text_writer& out, const header_block& h, std::size_t i, std::size_t entry) {
    out.print(text::entry_index, static_cast<std::uint32_t>(i));
    write_chars(out, h, entry + entry_offset::version, 8);
    out.put_char(' ');
    write_chars(out, h, entry + entry_offset::subv, 4);
}

void write_project_table(text_writer& out, const header_block& h) {
    const std::uint8_t count = h.byte(project_count_offset);
    out.print(text::project_count, count);
    if (count != 0) out.print(text::project_heading);
    const std::size_t listed = count < table_max_entries ? count : table_max_entries;
    for (std::size_t i = 0; i < listed; ++i) {
        const std::size_t entry = table_start + table_entry_size * i;
        write_entry_names(out, h, i, entry);
        out.print(text::project_columns, h.byte(entry + entry_offset::typ),
                  h.byte(entry + entry_offset::pri));
        out.print(text::project_ofs_size, h.le32(entry + entry_offset::project_ofs),
                  h.le16(entry + entry_offset::project_size));
        out.print(text::project_crc_aes, h.le32(entry + entry_offset::project_crc),
                  h.byte(entry + entry_offset::project_aesind));
    }
    out.print(text::ap_version, h.byte(ap_version_offset), h.byte(ap_version_offset + 1));
    write_fields(out, h, project_trailer);
}

void write_fw_type_table(text_writer& out, const header_block& h) {
    bool any_type = false;
    for (std::size_t i = 0; i < 4; ++i) any_type = any_type || h.byte(fw_type_offset + i) != 0;
    if (any_type) {
        out.print(text::fw_type);
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t c = h.byte(fw_type_offset + i);
            if (c != 0) out.put_char(static_cast<char>(c));
        }
        out.put_char('\n');
    }
    if (h.byte(table_start) == 0) return;
    out.print(text::fw_type_heading);
    for (std::size_t i = 0; i < fw_type_max_entries; ++i) {
        const std::size_t entry = table_start + table_entry_size * i;
        if (h.byte(entry) == 0) break;
        write_entry_names(out, h, i, entry);
        out.print(text::fw_type_columns, h.byte(entry + entry_offset::typ));
        out.print(text::fw_type_ofs_size, h.be16(entry + entry_offset::fw_type_ofs),
                  h.be16(entry + entry_offset::fw_type_size));
    }
}

}  // namespace

void write_extended_description(text_writer& out, const header_block& header) {
    switch (group_of(header.controller())) {
        case family_group::flags_5008:
            out.print(text::rule);
            write_fields(out, header, flags_5008);
            return;
        case family_group::sections_5007:
            write_5007(out, header);
            return;
        case family_group::project_table:
            write_project_table(out, header);
            return;
        case family_group::fw_type:
            write_fw_type_table(out, header);
            return;
        case family_group::none:
            return;
    }
}

}  // namespace zorvane
