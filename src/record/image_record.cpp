// Decoding of one header into its record, and the length the reports show; the save
// length's rule lives beside the save names.
#include "record/image_record.h"

namespace zorvane {

// Flattens one header block into a record of plain values, so that later readers need not decode
// the header again. decode_image copies the stored sizes, takes the report and save lengths from
// two separate rules, and derives `end`, `complete` and `saveable` from the save length alone. The
// helpers beside it work on values already decoded, except report_length, which asks the header
// itself.
std::uint32_t report_length(const header_block& header) {
    if (header.main_start() != 0) {
        const std::uint32_t full = header.full_size();
        const std::uint32_t end = header.main_end();
        return full > end ? full : end;
    }
    if (header.full_size() != 0) return header.full_size();
    return header.computed_length();
}

std::optional<std::uint64_t> tail_position(std::uint64_t image_offset, std::uint32_t full_size) {
    const std::uint64_t end = image_offset + full_size;
    // An image at offset 0 with full_size 10 ends at 10, where the subtraction below would wrap to
    // a huge position. An end of exactly 16 passes and gives position 0.
    if (end < tail_byte_count) return std::nullopt;
    return end - tail_byte_count;
}

bool gets_digest(const image_record& r) {
    return r.complete && r.save_length <= largest_digested_length;
}

image_record decode_image(const header_block& header, std::uint64_t offset, std::uint64_t file_size,
                          save_names names) {
    image_record r;
    r.offset = offset;
    r.header = header;
    r.controller = header.controller();
    r.group = group_of(r.controller);
    r.boot_size = header.boot_size();
    r.main_size = header.main_size();
    r.full_size = header.full_size();
    r.main_start = header.main_start();
    r.computed_length = header.computed_length();
    r.main_end = header.main_end();
    r.report_length = report_length(header);
    r.save_length = save_length(header);
    r.end = offset + r.save_length;
    // An image that ends exactly where the file does is complete: offset 100 and save_length 50 in
    // a file of 150 bytes.
    r.complete = r.end <= file_size;
    r.saveable = plausible_save_length(r.save_length);
    r.version = header.version(version_rendering::report);
    r.date = header.date();
    r.time = header.time();
    // Both names keep their zeroed start values here, so their size is 0 and their text is empty.
    if (names == save_names::left_empty) return r;
    r.name_s = make_save_name(header, save_mode::version_date_time);
    r.name_su = make_save_name(header, save_mode::kobrix);
    return r;
}

}  // namespace zorvane
