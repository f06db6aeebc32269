// Entries are little-endian in memory order of the host: they never leave the process.
#include "driver/compare_store.h"

#include <cstring>

namespace zorvane {

void read_entry(const std::uint8_t* bytes, image_entry_view& entry) {
    std::memcpy(&entry.offset, bytes, 8);
    entry.header = bytes + 8;
    std::memcpy(&entry.bytes_at, bytes + 8 + header_block::readable, 8);
    std::memcpy(&entry.bytes_held, bytes + 16 + header_block::readable, 8);
}

void append_entry(std::string& into, const image_entry_view& entry) {
    const std::size_t start = into.size();
    into.resize(start + entry_size);
    char* at = into.data() + start;
    std::memcpy(at, &entry.offset, 8);
    std::memcpy(at + 8, entry.header, header_block::readable);
    std::memcpy(at + 8 + header_block::readable, &entry.bytes_at, 8);
    std::memcpy(at + 16 + header_block::readable, &entry.bytes_held, 8);
}

void dump_store::add_entries(std::string_view bytes) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto* const end = at + bytes.size();
    while (at < end) {
        image_entry_view entry;
        read_entry(at, entry);
        const std::size_t size = entry_size;
        const header_block header(entry.header);
        keyed_image image;
        std::memset(static_cast<void*>(&image), 0, sizeof image);  // no stray padding bytes
        const auto input = static_cast<std::uint32_t>(inputs_.size() - 1);
        // A file's header is read again from the file when it is compared, as its parts
        // are: only a stream's entry is kept.
        if (inputs_.back().file) {
            image.ref = {images_, entry.offset, 0, input};
        } else {
            image.ref = {images_, entries_.push(at, size), static_cast<std::uint32_t>(size), input};
        }
        image.key.controller = header.controller();
        // The version characters as stored, the third (always "F") among them.
        for (int i = 0; i < 8; ++i) {
            image.key.version[static_cast<std::size_t>(i)] = header.version_char(i + 1);
        }
        index_.push(&image, sizeof image);
        ++images_;
        at += size;
    }
}

image_entry_view dump_store::load(const image_ref& image, std::vector<std::uint8_t>& buffer) {
    buffer.resize(image.size);
    entries_.read(image.position, buffer.data(), image.size);
    image_entry_view entry;
    read_entry(buffer.data(), entry);
    return entry;
}

}  // namespace zorvane
