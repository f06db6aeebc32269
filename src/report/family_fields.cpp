// Walks the family tables; only computed offsets and the two entry tables are code.
#include "report/family_fields.h"

namespace zorvane {
namespace {

// Reads the family fields of a header and reports them as a sequence of visitor calls.
// visit_family_fields picks one walk by the controller's group and brackets it with begin_group
// and end_group. The walks take offsets, widths and formats from the layout tables and fetch
// numbers through read_field, which gives 0 for character columns because visit_entry hands those
// over as views. No state is kept between walks, and the order of calls is the order in which a
// printer sees the fields.
std::uint32_t read_field(const header_block& h, std::size_t offset, reading how) {
    switch (how) {
        case reading::byte:
            return h.byte(offset);
        case reading::be16:
            return h.be16(offset);
        case reading::le16:
            return h.le16(offset);
        case reading::be32:
            return h.be32(offset);
        case reading::le32:
            return h.le32(offset);
        case reading::chars:
            return 0;
    }
    return 0;
}

template <std::size_t N>
void visit_lines(family_visitor& v, const header_block& h, const field_line (&lines)[N]) {
    for (const field_line& line : lines) {
        // The format does double duty: it holds the label and print form, and kind_of reads from
        // it whether the value is a check value.
        v.field(line.format, kind_of(line.format), read_field(h, line.offset, line.how));
    }
}

void visit_5007(family_visitor& v, const header_block& h) {
    v.rule();
    visit_lines(v, h, sizes_5007);
    const std::uint32_t a = h.be32(offset_5007::boot2_burner_bin_size);
    const std::uint32_t b = h.be32(offset_5007::boot2_fw_bin_size);
    const std::uint32_t c = h.be32(offset_5007::burner_bin_size);
    const std::uint32_t d = h.be32(offset_5007::fw_bin_size);
    const std::uint32_t total = h.be32(offset_5007::total_size);
    const std::uint32_t all4 = a + b + c + d;  // wraps modulo 2^32
    const std::uint32_t first = computed_5007::first_section_offset;
    constexpr value_kind number = value_kind::number;
    v.begin_computed();
    v.field(computed_5007::all4_size, number, all4);
    // If the four sizes add up to more than the total, the unsigned difference wraps: 100 - 120 is
    // reported as 4294967276.
    v.field(computed_5007::total_minus_all4, number, static_cast<std::uint32_t>(total - all4));
    v.field(computed_5007::boot2_burner_offset, number, first);
    // Each section starts after the sizes of those before it. With a, b and c of 0x100, 0x200 and
    // 0x300, the offsets past the first are first + 0x100, first + 0x300 and first + 0x600.
    v.field(computed_5007::boot2_offset, number, a + first);
    v.field(computed_5007::burner_offset, number, a + b + first);
    v.field(computed_5007::fw_offset, number, a + b + c + first);
    v.field(computed_5007::infoblock_offset, number, all4 + first);
    v.end_computed();
    visit_lines(v, h, fields_5007);
}

template <std::size_t N>
void visit_entry(family_visitor& v, const header_block& h, std::size_t index,
                 const entry_column (&columns)[N]) {
    // Column offsets are relative to their entry, so one column list serves all rows.
    const std::size_t entry = table_start + table_entry_size * index;
    v.begin_entry(index);
    for (const entry_column& c : columns) {
        const std::size_t at = entry + c.offset;
        if (c.how == reading::chars) {
            // The view always spans the column's full width, zero bytes included, and points into
            // the header without a copy.
            v.column(c, 0, std::string_view(reinterpret_cast<const char*>(h.data() + at), c.width));
        } else {
            v.column(c, read_field(h, at, c.how), {});
        }
    }
    v.end_entry();
}

void visit_project_table(family_visitor& v, const header_block& h) {
    const std::uint8_t count = h.byte(project_count_offset);
    v.field(project_count, value_kind::number, count);
    // The stored count has been reported as it stands, even if too large; only the rows are
    // limited, so a damaged count cannot lead the loop past the last entry the layout allows.
    const std::size_t listed = count < table_max_entries ? count : table_max_entries;
    // The visitor learns the number of rows before the first one, which lets a printer leave out
    // the heading of an empty table.
    v.begin_table(entry_table::project, listed);
    for (std::size_t i = 0; i < listed; ++i) visit_entry(v, h, i, project_columns);
    v.end_table();
    v.field_pair(ap_version, h.byte(ap_version_offset), h.byte(ap_version_offset + 1));
    visit_lines(v, h, project_trailer);
}

void visit_fw_type_table(family_visitor& v, const header_block& h) {
    char chars[4];
    std::size_t n = 0;
    for (std::size_t i = 0; i < sizeof chars; ++i) {
        const std::uint8_t c = h.byte(fw_type_offset + i);
        // Zero bytes are dropped wherever they stand, not just at the end: 'A', 0, 'B', 0 gives
        // "AB". The array gets no terminator, so n alone marks its length.
        if (c != 0) chars[n++] = static_cast<char>(c);
    }
    v.fw_type(std::string_view(chars, n));
    // The table ends at the first entry that starts with a zero byte.
    std::size_t listed = 0;
    // The limit is tested first, so no byte past the last permitted entry is read. Entries behind
    // the first zero are not listed, even if they hold data.
    while (listed < fw_type_max_entries && h.byte(table_start + table_entry_size * listed) != 0) {
        ++listed;
    }
    v.begin_table(entry_table::fw_type, listed);
    for (std::size_t i = 0; i < listed; ++i) visit_entry(v, h, i, fw_type_columns);
    v.end_table();
}

}  // namespace

void visit_family_fields(const header_block& header, family_visitor& visitor) {
    const family_group group = group_of(header.controller());
    // Returning before begin_group means the visitor gets no event at all, not an empty group.
    if (group == family_group::none) return;
    visitor.begin_group(group);
    switch (group) {
        case family_group::flags_5008:
            visitor.rule();
            visit_lines(visitor, header, flags_5008);
            break;
        case family_group::sections_5007:
            visit_5007(visitor, header);
            break;
        case family_group::project_table:
            visit_project_table(visitor, header);
            break;
        case family_group::fw_type:
            visit_fw_type_table(visitor, header);
            break;
        case family_group::none:
            break;
    }
    visitor.end_group();
}

}  // namespace zorvane
