// Everything known about one found image, decoded once from its header: the facts that
// the text report, the tail log, extraction and the JSON printer all read.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "record/family_layouts.h"
#include "record/save_name.h"
#include "scan/header_block.h"

namespace zorvane {

inline constexpr std::size_t tail_byte_count = 16;
using tail_bytes = std::array<std::uint8_t, tail_byte_count>;

struct image_record {
    std::uint64_t offset = 0;  // of the header block in the file
    // The header block and the byte after it (if_rdt_fw); points into the scan's buffer
    // and stays valid while the record is being printed.
    header_block header{nullptr};

    std::uint16_t controller = 0;
    family_group group = family_group::none;
    std::uint32_t boot_size = 0;
    std::uint32_t main_size = 0;
    std::uint32_t full_size = 0;
    std::uint32_t main_start = 0;  // 0 when the stored value says absent
    std::uint32_t computed_length = 0;
    std::uint32_t main_end = 0;
    std::uint32_t report_length = 0;  // what the summary line shows
    std::uint32_t save_length = 0;    // what "s" would copy
    std::uint64_t end = 0;            // offset + save_length, in 64 bits
    bool complete = false;            // the file holds every byte before `end`
    bool saveable = false;            // save_length lies in the save window

    version_text version{};  // as the reports show it
    date_digits date{};
    time_digits time{};
    save_name name_s{};  // the safe names of "s" and "su"
    save_name name_su{};

    // The image's last 16 bytes, as the tail log writes them; nothing when the log would
    // write no line (no position, or the bytes could not be read whole).
    std::optional<tail_bytes> tail;
};

// The length the summary line shows: main_end when it is larger, else the stored full
// size, else the length computed from the boot and main sizes.
std::uint32_t report_length(const header_block& header);

// The file position of the image's last 16 bytes, in 64 bits so a large offset plus
// full_size never wraps; nothing when the image would end before byte 16 of the file.
std::optional<std::uint64_t> tail_position(std::uint64_t image_offset, std::uint32_t full_size);

// --sha256 digests complete images up to the top of the save window; a false header in
// random data may claim 4 GiB, and digesting those would take the run's whole time.
inline constexpr std::uint32_t largest_digested_length = 0x7FFFFFu;  // 8,388,607
bool gets_digest(const image_record& r);

// Whether a record's save names are made: the text reports never show them, and making
// them was an eighth of the time of a dense file's summary lines.
enum class save_names { made, left_empty };

// Decodes every field but `tail`, which needs a read of the file.
image_record decode_image(const header_block& header, std::uint64_t offset, std::uint64_t file_size,
                          save_names names = save_names::made);

}  // namespace zorvane
