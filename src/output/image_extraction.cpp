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

enum class copy_end { done, read_failed, write_failed, interrupted };

const save_name& name_for(const image_record& image, save_mode mode) {
    return mode == save_mode::kobrix ? image.name_su : image.name_s;
}

copy_end copy_bytes(image_store& store, byte_source& from, byte_sink& to, std::uint64_t offset,
                    std::uint32_t length, const interruption& stop, extraction_chunk& chunk) {
    constexpr std::size_t chunk_size = extraction_chunk_size;
    // Pieces of whole chunks, so an interrupt is seen between them and a failed piece
    // still leaves only whole chunks in the file.
    constexpr std::uint32_t system_piece = 32 * chunk_size;
    std::uint32_t left = length;
    while (left > 0) {
        if (stop.requested()) return copy_end::interrupted;
        const std::uint32_t n = left < system_piece ? left : system_piece;
        const auto copied = store.copy_in_system(offset, n, chunk_size);
        if (!copied) break;
        if (*copied == chunk_copy::read_failed) return copy_end::read_failed;
        if (*copied == chunk_copy::write_failed) return copy_end::write_failed;
        offset += n;
        left -= n;
    }
    while (left > 0) {
        if (stop.requested()) return copy_end::interrupted;
        const std::size_t n = left < chunk_size ? left : chunk_size;
        if (!from.read_at(offset, chunk.data(), n)) {
            return stop.requested() ? copy_end::interrupted : copy_end::read_failed;
        }
        if (!to.write(chunk.data(), n)) return copy_end::write_failed;
        offset += n;
        left -= static_cast<std::uint32_t>(n);
    }
    return copy_end::done;
}

}  // namespace

save_start announce_save(const image_record& image, save_mode mode, image_store& store,
                         text_writer& out) {
    const save_name& name = name_for(image, mode);
    const std::string_view shown(name.text, name.size);
    if (!image.saveable) {
        out.print(text::skip, shown);
        return {false, false};
    }
    out.print(text::save, shown);
    // Saving an extracted image again would empty the very file being read.
    if (store.is_firmware_file(name.text)) {
        out.print(text::is_firmware);
        return {true, false};
    }
    return {true, true};
}

void copy_image(const image_record& image, save_mode mode, image_store& store,
                const interruption& stop, extraction_chunk& chunk, text_writer& out) {
    const save_name& name = name_for(image, mode);
    // Both opens happen before either is tested, so a failed second firmware stream
    // still leaves the (empty) output file behind.
    byte_source* const from = store.open_firmware_again();
    byte_sink* const to = store.create_image_file(name.text);
    if (from == nullptr || to == nullptr) {
        out.print(text::open_error);
        if (from != nullptr) store.close_firmware_again();
        if (to != nullptr) store.close_image_file();
        return;
    }
    const copy_end result =
        copy_bytes(store, *from, *to, image.offset, image.save_length, stop, chunk);
    store.close_firmware_again();
    const bool closed = store.close_image_file();
    if (result == copy_end::interrupted) {
        store.remove_image_file(name.text);
        return;
    }
    if (result == copy_end::read_failed) out.print(text::read_error);
    // A full disk may only show when the file is closed; never let it pass as saved.
    if (result == copy_end::write_failed || !closed) out.print(text::write_error);
}

bool image_extractor::extract(const image_record& image) {
    const save_start start = announce_save(image, mode_, store_, console_);
    if (!start.copy) return start.started;
    // A large copy takes a while: show which image it is first. A console that fails
    // here ends the run before anything is created.
    if (!console_.flush()) return true;
    copy_image(image, mode_, store_, stop_, chunk_, console_);
    return true;
}

}  // namespace zorvane
