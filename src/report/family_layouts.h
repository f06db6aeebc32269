// The controller families' header fields as data: offset, reading and the exact line.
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

enum class reading : std::uint8_t { byte, be16, be32, le32 };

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
inline constexpr std::size_t project_count_offset = 127;
inline constexpr std::size_t fw_type_offset = 96;
inline constexpr std::size_t fw_type_max_entries = 4;

// Offsets within one table entry.
namespace entry_offset {
inline constexpr std::size_t version = 0;  // 8 characters
inline constexpr std::size_t subv = 8;     // 4 characters
inline constexpr std::size_t typ = 16;
inline constexpr std::size_t pri = 17;           // project table only
inline constexpr std::size_t project_size = 18;  // LE16
inline constexpr std::size_t project_ofs = 20;   // LE32
inline constexpr std::size_t project_crc = 24;   // LE32
inline constexpr std::size_t project_aesind = 28;
inline constexpr std::size_t fw_type_size = 18;  // BE16
inline constexpr std::size_t fw_type_ofs = 22;   // BE16
}  // namespace entry_offset

inline constexpr std::size_t ap_version_offset = 490;

inline constexpr field_line project_trailer[] = {
    {13, reading::byte, "%u - infoblock_version\n"},
    {23, reading::byte, "%u - have_infoblock\n"},
    {37, reading::byte, "%u - special_test\n"},
    {95, reading::byte, "%u - restote_rut_block\n"},
    {96, reading::byte, "%u - auto_preformat\n"},
};

}  // namespace zorvane
