// The records of a catalogue run travel to the catalogue as frames: each record's text
// beside the values the catalogue keeps of it, so that the catalogue never reads a
// record's text back. A frame is a zero byte (which no JSON text holds), its kind, the
// sizes of its values and of its text, then both. Frames keep the records' order through
// every queue the text takes, a stream's waiting records among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "scan/header_block.h"

namespace zorvane::frames {

enum class kind : std::uint8_t {
    begin = 'b',  // an input's begin record
    image = 'i',  // an image record without its closing: an image_fact, then its text
    error = 'e',  // an error record of the input (it is not complete then)
    end = 'z',    // an input's end record: its size as 8 bytes, then its text
    other = 'o',  // anything else (the summary): passed on as it is
    // An unchanged input of many images, whose records the catalogue prints as they go
    // out rather than ahead: a replay_head, then its path, member key and formats.
    replay = 'r',
};

struct replay_head {
    std::int64_t input_id = -1;
    std::uint64_t size = 0;
    std::uint64_t images = 0;
    std::uint8_t streamed = 0;
    std::uint8_t has_formats = 0;
    std::uint8_t unused[6] = {};
    std::uint32_t path_size = 0;
    std::uint32_t key_size = 0;
    std::uint32_t formats_size = 0;
    std::uint32_t unused_too = 0;
};

inline constexpr std::size_t head_size = 10;

// What the catalogue keeps of one image record.
struct image_fact {
    std::uint64_t offset = 0;
    std::uint8_t key[32] = {};  // SHA-256 of the image, or of its header block
    std::uint8_t header_only = 0;
    std::uint8_t has_tail = 0;
    std::uint8_t tail[16] = {};
    std::uint8_t header[header_block::readable] = {};
    // In a replay, how many other inputs held the image when the run began; the scan
    // leaves it at none.
    std::uint64_t seen_before = no_count;
    std::int64_t image_id = -1;  // in the catalogue, in a replay
    // A replayed image whose record the catalogue prints from these values as it goes
    // out: its frame has no text.
    std::uint8_t unprinted = 0;

    static constexpr std::uint64_t no_count = ~std::uint64_t{0};
};

// The head of a frame whose text follows; `text_size` may be patched once it is known.
inline std::size_t start_frame(std::string& out, kind what, const void* values,
                               std::uint32_t values_size) {
    const std::size_t at = out.size();
    char head[head_size] = {};
    head[1] = static_cast<char>(what);
    std::memcpy(head + 2, &values_size, 4);
    out.append(head, head_size);
    out.append(static_cast<const char*>(values), values_size);
    return at;
}

// The text is all that was appended since start_frame().
inline void end_frame(std::string& out, std::size_t at) {
    std::uint32_t values_size = 0;
    std::memcpy(&values_size, out.data() + at + 2, 4);
    const auto text_size = static_cast<std::uint32_t>(out.size() - at - head_size - values_size);
    std::memcpy(&out[at + 6], &text_size, 4);
}

inline void append_frame(std::string& out, kind what, const void* values, std::uint32_t values_size,
                         std::string_view text) {
    const std::size_t at = start_frame(out, what, values, values_size);
    out.append(text);
    end_frame(out, at);
}

// One frame read from the front of `bytes`, or nothing while it is not whole.
struct frame {
    kind what = kind::other;
    std::string_view values;
    std::string_view text;
    std::size_t size = 0;  // of the whole frame
};

// How many more bytes the frame that `bytes` begins needs to be whole (its head first).
inline std::size_t lacking(std::string_view bytes) {
    if (bytes.size() < head_size) return head_size - bytes.size();
    std::uint32_t values_size = 0;
    std::uint32_t text_size = 0;
    std::memcpy(&values_size, bytes.data() + 2, 4);
    std::memcpy(&text_size, bytes.data() + 6, 4);
    const std::size_t whole = head_size + std::size_t{values_size} + text_size;
    return whole > bytes.size() ? whole - bytes.size() : 0;
}

inline bool read_frame(std::string_view bytes, frame& into) {
    if (bytes.size() < head_size) return false;
    std::uint32_t values_size = 0;
    std::uint32_t text_size = 0;
    std::memcpy(&values_size, bytes.data() + 2, 4);
    std::memcpy(&text_size, bytes.data() + 6, 4);
    const std::size_t whole = head_size + std::size_t{values_size} + text_size;
    if (bytes.size() < whole) return false;
    into.what = static_cast<kind>(bytes[1]);
    into.values = bytes.substr(head_size, values_size);
    into.text = bytes.substr(head_size + values_size, text_size);
    into.size = whole;
    return true;
}

}  // namespace zorvane::frames
