// Entries in the queue: a kind byte and a length, then either text or a waiting header.
#include "driver/waiting_output.h"

#include <algorithm>
#include <cstring>

namespace zorvane {
namespace {

// Passes text straight through until a header has to wait, then queues everything behind it so
// that the order holds. put_range() splits rendered texts into finished stretches and waiting
// headers, and put_waiting() also registers the tail a header needs. advance() and end_stream()
// first copy arrived tails into their queued entries, then send entries from the front up to the
// first that must still wait.
enum entry_kind : std::uint8_t { text_entry = 1, header_entry = 2 };

// The fixed part of a waiting header's entry, copied bytewise into the queue; the
// renderer's state follows it.
struct header_fixed {
    // The entry may go out once the stream holds this many bytes. It must stay the first member,
    // since send_settled() reads it alone from the start of the entry's body.
    std::uint64_t hold;
    // Directly before the tail, so that take_tails() can set the flag and the bytes in one
    // overwrite.
    std::uint8_t tail_taken;
    std::uint8_t tail[tail_byte_count];
};

// Five bytes: the kind, then a 32-bit length that does not count the head itself.
constexpr std::size_t entry_head = 1 + sizeof(std::uint32_t);

void put_head(spill_fifo& queue, entry_kind kind, std::size_t size, std::uint64_t& at) {
    std::uint8_t head[entry_head] = {kind};
    const auto length = static_cast<std::uint32_t>(size);
    std::memcpy(head + 1, &length, sizeof length);
    at = queue.push(head, sizeof head);
}

}  // namespace

void waiting_output::put(std::string_view text) {
    if (failed()) return;
    if (queue_.empty()) {
        out_.put(text);
        return;
    }
    std::uint64_t at = 0;
    put_head(queue_, text_entry, text.size(), at);
    queue_.push(text.data(), text.size());
}

void waiting_output::put_waiting(const waiting_note& note, const std::uint8_t* state,
                                 std::size_t size) {
    if (failed()) return;
    header_fixed fixed{};
    fixed.hold = note.hold;
    std::uint64_t at = 0;
    put_head(queue_, header_entry, sizeof fixed + size, at);
    queue_.push(&fixed, sizeof fixed);
    if (size > 0) queue_.push(state, size);
    // UINT64_MAX means that no tail is wanted. The watch points past the head: for an entry at
    // 1000 the fixed part starts at 1005.
    if (note.bytes_at != UINT64_MAX) tails_.add({note.bytes_at, at + entry_head});
}

void waiting_output::put_range(const rendered_texts& texts, text_span span, std::size_t from,
                               std::size_t to) {
    const auto& notes = texts.waiting;
    // The binary search relies on the notes being sorted by index.
    auto note = std::lower_bound(notes.begin(), notes.end(), from,
                                 [](const waiting_note& n, std::size_t i) { return n.index < i; });
    if (note == notes.end() || note->index >= to) {
        put((texts.*span)(from, to));
        return;
    }
    // The states lie end to end in note order, all of one size. There is at least one note here,
    // so the division is sound.
    const std::size_t state_size = texts.waiting_state.size() / notes.size();
    for (std::size_t i = from; i < to; ++i) {
        // With from 3, to 6 and a note for 4, text 3 is put, header 4 waits and text 5 follows
        // behind it.
        if (note == notes.end() || note->index != i) {
            put((texts.*span)(i, i + 1));
            continue;
        }
        const auto k = static_cast<std::size_t>(note - notes.begin());
        put_waiting(*note, texts.waiting_state.data() + k * state_size, state_size);
        ++note;
    }
}

void waiting_output::take_tails(const stream_spool& stream, std::uint64_t held) {
    tail_watch due{};
    while (!failed() && tails_.take_due(held, due)) {
        // The leading 1 is the new value of tail_taken.
        std::uint8_t taken[1 + tail_byte_count] = {1};
        // When the copy fails the flag stays 0, and the finisher gets the header without a tail.
        if (!stream.copy_held(due.position, taken + 1, tail_byte_count)) continue;
        queue_.overwrite(due.entry + offsetof(header_fixed, tail_taken), taken, sizeof taken);
    }
}

// Every read is checked: bytes that the file lost must never pass for an entry.
void waiting_output::send_settled(std::uint64_t held, bool ended) {
    while (!queue_.empty() && !failed()) {
        std::uint8_t head[entry_head];
        const std::uint64_t at = queue_.front();
        queue_.read(at, head, sizeof head);
        if (failed()) return;
        std::uint32_t size = 0;
        std::memcpy(&size, head + 1, sizeof size);
        if (head[0] == header_entry) {
            std::uint64_t hold = 0;
            queue_.read(at + entry_head, &hold, sizeof hold);
            if (failed()) return;
            // Stopping at the first unsettled header keeps later entries behind it. The end of the
            // stream lifts the hold, as no more bytes will come.
            if (!ended && held < hold) return;
            entry_.resize(size);
            queue_.read(at + entry_head, entry_.data(), size);
            if (failed()) return;
            header_fixed fixed{};
            std::memcpy(&fixed, entry_.data(), sizeof fixed);
            waited_header waited;
            // Points into entry_, so it is good only until the next header entry is read.
            waited.state = reinterpret_cast<const std::uint8_t*>(entry_.data()) + sizeof fixed;
            waited.held = held;
            if (fixed.tail_taken != 0) {
                tail_bytes tail;
                std::memcpy(tail.data(), fixed.tail, tail.size());
                waited.tail = tail;
            }
            text_.clear();
            finisher_.finish(waited, text_);
            out_.put(text_);
        } else {
            text_.resize(size);
            queue_.read(at + entry_head, text_.data(), size);
            if (failed()) return;
            out_.put(text_);
        }
        // Popped only after the output took it; an entry at 1000 with size 60 ends at 1065.
        queue_.pop_to(at + entry_head + size);
    }
}

void waiting_output::advance(const stream_spool& stream) {
    if (queue_.empty()) return;
    const std::uint64_t held = stream.held();
    // Tails go in first, because send_settled() may pop the very entries they belong to.
    take_tails(stream, held);
    send_settled(held, false);
}

void waiting_output::end_stream(const stream_spool& stream) {
    const std::uint64_t held = stream.held();
    take_tails(stream, held);
    // Watches still left are for bytes that never came; their headers go out below without a tail.
    tails_.clear();
    send_settled(held, true);
}

}  // namespace zorvane
