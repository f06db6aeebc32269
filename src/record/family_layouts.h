// The controller families' header fields as data: offset, reading and the exact line.
// Each line's label (the text after " - ") is also the field's key in the JSON record.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane {

enum class family_group : std::uint8_t { none, flags_5008, sections_5007, project_table, fw_type };

struct family_member {
    std::uint16_t controller;
    family_group group;
};

inline constexpr family_member family_members[] = {
    {5008, family_group::flags_5008},    {5007, family_group::sections_5007},
    {3112, family_group::project_table}, {5012, family_group::project_table},
    {5016, family_group::project_table}, {5018, family_group::project_table},
    {5026, family_group::project_table}, {3113, family_group::fw_type},
    {3117, family_group::fw_type},       {5013, family_group::fw_type},
    {5017, family_group::fw_type},       {5019, family_group::fw_type},
    {5021, family_group::fw_type},
};

constexpr family_group group_of(std::uint16_t controller) {
    for (const family_member& m : family_members) {
        if (m.controller == controller) return m.group;
    }
    return family_group::none;
}

enum class reading : std::uint8_t {
    byte,
    be16,
    le16,
    be32,
    le32,
    chars,  // table columns only: `width` characters as stored
};

// One printed line: the value at `offset` read as `how`, shown through `format`.
struct field_line {
    std::uint16_t offset;
    reading how;
    const char* format;
};

inline constexpr field_line flags_5008[] = {
    {13, reading::byte, "%u - use_infoblock\n"},
    {23, reading::byte, "%u - have_packetage_infoblock\n"},
    {31, reading::byte, "%u - rsa_enable\n"},
    {25, reading::byte, "%u - have_expansion_rom\n"},
    {24, reading::byte, "%u - infoblock_need_crc\n"},
    {26, reading::byte, "%u - have_andes_fpu\n"},
    {27, reading::byte, "%u - have_boot_loader_icmm0_exp\n"},
};

// The 5007 image follows its header as: boot2 burner, boot2, burner, firmware, info
// block; the sizes below place those sections.
namespace offset_5007 {
inline constexpr std::size_t burner_bin_size = 7;  // the same bytes as boot_size
inline constexpr std::size_t fw_bin_size = 14;     // the same bytes as main_size
inline constexpr std::size_t total_size = 121;     // the same bytes as full_size
inline constexpr std::size_t boot2_burner_bin_size = 125;
inline constexpr std::size_t boot2_fw_bin_size = 131;
}  // namespace offset_5007

inline constexpr field_line sizes_5007[] = {
    {offset_5007::burner_bin_size, reading::be32, "%u - burner_bin_size\n"},
    {offset_5007::fw_bin_size, reading::be32, "%u - fw_bin_size\n"},
    {offset_5007::total_size, reading::be32, "%u - total_size\n"},
    {offset_5007::boot2_burner_bin_size, reading::be32, "%u - boot2_burner_bin_size\n"},
    {offset_5007::boot2_fw_bin_size, reading::be32, "%u - boot2_fw_bin_size\n"},
};

// Computed from the stored sizes and printed between sizes_5007 and fields_5007; the
// offsets are positions in the image, counted from the header's first byte.
namespace computed_5007 {
inline constexpr const char* all4_size = "%u - all4_size\n";
inline constexpr const char* total_minus_all4 = "%u - total_size-all4_size\n";
inline constexpr const char* boot2_burner_offset = "%08X - boot2_burner_offset\n";
inline constexpr const char* boot2_offset = "%08X - boot2_offset\n";
inline constexpr const char* burner_offset = "%08X - burner_offset\n";
inline constexpr const char* fw_offset = "%08X - fw_offset\n";
inline constexpr const char* infoblock_offset = "%08X - infoblock_offset\n";
inline constexpr std::uint32_t first_section_offset = 0x200;
}  // namespace computed_5007

// Printed after the computed sums and offsets. Offset 512 is the byte right after the
// header block (if_rdt_fw).
inline constexpr field_line fields_5007[] = {
    {160, reading::le32, "%08X - all_bin_crc\n"},
    {164, reading::le32, "%08X - boot2_burner_crc\n"},
    {168, reading::le32, "%08X - boot2_crc\n"},
    {172, reading::le32, "%08X - burner_crc\n"},
    {176, reading::le32, "%08X - fw_crc\n"},
    {180, reading::le32, "%08X - infoblock_crc\n"},
    {184, reading::be16, "%u - boot2_burner_size\n"},
    {186, reading::be16, "%u - boot2_size\n"},
    {188, reading::be16, "%u - burner_size\n"},
    {190, reading::be16, "%u - fw_size\n"},
    {192, reading::be16, "%u - infoblock_size\n"},
    {194, reading::be16, "%u - boot2_burner_offset\n"},
    {196, reading::be16, "%u - boot2_offset\n"},
    {198, reading::be16, "%u - burner_offset\n"},
    {200, reading::be16, "%u - fw_offset\n"},
    {202, reading::be16, "%u - infoblock_offset\n"},
    {23, reading::byte, "%u - have_packetage_infoblock\n"},
    {24, reading::byte, "%u - infoblock_check_crc\n"},
    {204, reading::byte, "%u - scramble_enable_bit\n"},
    {205, reading::byte, "%u - crc_check_enable_bit\n"},
    {206, reading::byte, "%u - dlmc_settings\n"},
    {512, reading::byte, "%u - if_rdt_fw\n"},
};

// Sub-image tables of the two table families: 32-byte entries from offset 128. Twelve
// entries fill the header block; a larger stored count lists only those twelve.
inline constexpr std::size_t table_start = 128;
inline constexpr std::size_t table_entry_size = 32;
inline constexpr std::size_t table_max_entries = 12;
inline constexpr std::size_t fw_type_offset = 96;  // 4 characters; zero bytes are skipped
inline constexpr std::size_t fw_type_max_entries = 4;

// Offsets within one table entry.
namespace entry_offset {
inline constexpr std::uint8_t version = 0;  // 8 characters
inline constexpr std::uint8_t subv = 8;     // 4 characters
inline constexpr std::uint8_t typ = 16;
inline constexpr std::uint8_t pri = 17;           // project table only
inline constexpr std::uint8_t project_size = 18;  // LE16
inline constexpr std::uint8_t project_ofs = 20;   // LE32
inline constexpr std::uint8_t project_crc = 24;   // LE32
inline constexpr std::uint8_t project_aesind = 28;
inline constexpr std::uint8_t fw_type_size = 18;  // BE16
inline constexpr std::uint8_t fw_type_ofs = 22;   // BE16
}  // namespace entry_offset

// One column of a table entry: its JSON key, where it is read within the entry, and its
// piece of the entry's text line (the pieces of a table's columns make the whole line).
struct entry_column {
    const char* name;
    std::uint8_t offset;
    reading how;
    std::uint8_t width;  // characters, for reading::chars
    const char* format;
};

inline constexpr entry_column project_columns[] = {
    {"version", entry_offset::version, reading::chars, 8, "%s "},
    {"subv", entry_offset::subv, reading::chars, 4, "%s"},
    {"typ", entry_offset::typ, reading::byte, 0, " %02X"},
    {"pri", entry_offset::pri, reading::byte, 0, " %02X "},
    {"ofs", entry_offset::project_ofs, reading::le32, 0, "%04X"},
    {"size", entry_offset::project_size, reading::le16, 0, "(+%04X) "},
    {"crc", entry_offset::project_crc, reading::le32, 0, "%08X "},
    {"aesind", entry_offset::project_aesind, reading::byte, 0, "%u\n"},
};

inline constexpr entry_column fw_type_columns[] = {
    {"version", entry_offset::version, reading::chars, 8, "%s "},
    {"subv", entry_offset::subv, reading::chars, 4, "%s"},
    {"typ", entry_offset::typ, reading::byte, 0, " %02X "},
    {"ofs", entry_offset::fw_type_ofs, reading::be16, 0, "%04X"},
    {"size", entry_offset::fw_type_size, reading::be16, 0, "(+%04X)\n"},
};

inline constexpr std::size_t project_count_offset = 127;
inline constexpr const char* project_count = "%u - project_binary_count\n";
inline constexpr std::size_t ap_version_offset = 490;
inline constexpr const char* ap_version = "%u %u - ap_version\n";

inline constexpr field_line project_trailer[] = {
    {13, reading::byte, "%u - infoblock_version\n"},
    {23, reading::byte, "%u - have_infoblock\n"},
    {37, reading::byte, "%u - special_test\n"},
    {95, reading::byte, "%u - restote_rut_block\n"},
    {96, reading::byte, "%u - auto_preformat\n"},
};

}  // namespace zorvane
