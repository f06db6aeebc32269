// Extraction: length window, the safe name, both opens, the chunked copy, and the
// messages for each way it can go wrong.
#include "output/image_extraction.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* skip = "Skip: %s\n";
constexpr const char* save = "Save: %s\n";
constexpr const char* is_firmware = "Save file is the firmware file - skip\n";
constexpr const char* open_error = "Save firmware file open error - skip\n";
constexpr const char* read_error = "Read firmware file error - skip\n";
constexpr const char* write_error = "Write firmware file error - skip\n";
}  // namespace text

}  // namespace

bool image_extractor::extract(const header_block& header, std::uint64_t image_offset) {
    const std::uint32_t length = save_length(header);
    const save_name name = make_save_name(header, mode_);
    const std::string_view shown(name.text, name.size);
    if (!plausible_save_length(length)) {
        console_.print(text::skip, shown);
        return false;
    }
    console_.print(text::save, shown);
    // Saving an extracted image again would empty the very file being read.
    if (store_.is_firmware_file(name.text)) {
        console_.print(text::is_firmware);
        return true;
    }
    // Both opens happen before either is tested, so a failed second firmware stream
    // still leaves the (empty) output file behind.
    byte_source* const from = store_.open_firmware_again();
    byte_sink* const to = store_.create_image_file(name.text);
    if (from == nullptr || to == nullptr) {
        console_.print(text::open_error);
        if (from != nullptr) store_.close_firmware_again();
        if (to != nullptr) store_.close_image_file();
        return true;
    }
    console_.flush();  // a large copy takes a while: show which image it is first
    const chunk_copy result = copy(*from, *to, image_offset, length);
    store_.close_firmware_again();
    const bool closed = store_.close_image_file();
    if (result == chunk_copy::read_failed) console_.print(text::read_error);
    // A full disk may only show when the file is closed; never let it pass as saved.
    if (result == chunk_copy::write_failed || !closed) console_.print(text::write_error);
    return true;
}

chunk_copy image_extractor::copy(byte_source& from, byte_sink& to, std::uint64_t offset,
                                 std::uint32_t length) {
    if (const auto copied = store_.copy_in_system(offset, length, chunk_size)) return *copied;
    std::uint32_t left = length;
    while (left > 0) {
        const std::size_t n = left < chunk_size ? left : chunk_size;
        if (!from.read_at(offset, chunk_.data(), n)) return chunk_copy::read_failed;
        if (!to.write(chunk_.data(), n)) return chunk_copy::write_failed;
        offset += n;
        left -= static_cast<std::uint32_t>(n);
    }
    return chunk_copy::done;
}

}  // namespace zorvane
