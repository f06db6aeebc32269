// Frames as the run writes them, or as the catalogue gives an unchanged input's.
#include "catalog/record_tap.h"

#include <algorithm>
#include <cstring>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "catalog/member_key.h"
#include "catalog/replayed_records.h"
#include "io/utf8.h"
#include "platform/interrupt.h"
#include "report/json_printer.h"

namespace zorvane::catalog {
namespace {

// Text as the records show it: a byte that is no UTF-8 as U+FFFD.
std::string as_text(std::string_view bytes) {
    // Each bad byte is replaced on its own, so "a", FF, "b" becomes a, U+FFFD, b. Different names
    // can thus give the same text, which is why rows are keyed by member_key_of and not by this.
    std::string out;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t n = utf8_sequence_length(bytes, at);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        out.append(bytes.substr(at, n));
        at += n;
    }
    return out;
}

std::string names_as_json(const std::vector<std::string>& names) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    writer.StartArray();
    for (const std::string& name : names) {
        // RapidJSON's writer does not check UTF-8 by default and would pass bad bytes through into
        // the JSON.
        const std::string text = as_text(name);
        writer.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
    }
    writer.EndArray();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

// Writes may cut the stream anywhere: whole frames are handed to take in order, and a cut one
// waits in partial_ for the next write. The result tells only whether the output still works; a
// catalogue error goes to failure_ and does not stop the records.
bool record_tap::write(const void* bytes, std::size_t size) {
    std::string_view text(static_cast<const char*>(bytes), size);
    frames::frame frame;
    // A frame cut by the last write takes what it lacks from this one, and no more.
    while (!partial_.empty() && !text.empty()) {
        // Asked again on each turn, since the frame may still be unreadable after the first
        // filling.
        const std::size_t lacking = frames::lacking(partial_);
        const std::size_t taken = std::min(lacking, text.size());
        partial_.append(text.substr(0, taken));
        text.remove_prefix(taken);
        if (frames::read_frame(partial_, frame)) {
            // Taken before partial_ is cleared, as the frame's text and values may lie in it.
            take(frame);
            partial_.clear();
        }
    }
    // Still not whole: this write is all in it.
    if (!partial_.empty()) return !out_.failed();
    // partial_ is empty here, so whole frames are read straight from the caller's bytes without a
    // copy.
    while (frames::read_frame(text, frame)) {
        take(frame);
        text.remove_prefix(frame.size);
    }
    partial_.assign(text);
    return !out_.failed();
}

// Has to come before the input's begin frame, since start_input and take read note_. Moving to a
// new input may end the container before it, which is then stored. The note is moved only after
// its fields have been passed on.
void record_tap::input_starts(input_note note) {
    store_container(
        containers_.part_starts(note.container, note.path, note.identity, note.max_depth));
    note_ = std::move(note);
}

void record_tap::commit() {
    if (!catalogue_.commit()) failed();
}

// An input still open here never had its end frame, so it is abandoned before the commit keeps
// what went before it.
void record_tap::finish() {
    if (catalogue_.in_input()) catalogue_.abandon_input();
    commit();
}

// Only the first reason is kept; later failures do not overwrite it.
void record_tap::failed() {
    if (!failure_) failure_ = catalogue_.error();
}

void record_tap::take(const frames::frame& frame) {
    switch (frame.what) {
        case frames::kind::begin:
            out_.put(frame.text);
            start_input(frame.values);
            return;
        case frames::kind::image: {
            frames::image_fact fact;
            // Values of the wrong size cannot be a fact, so the frame is dropped along with its
            // text.
            if (frame.values.size() != sizeof fact) return;
            std::memcpy(&fact, frame.values.data(), sizeof fact);
            std::uint64_t seen = 0;
            // A replayed input is already in the catalogue and is only looked up. A stored one has
            // the image added to its rows. If the input could not be opened in the catalogue, the
            // image is still looked up, so its record can say where the count stands.
            if (note_.replayed) {
                seen = catalogue_.replayed_seen(fact);
            } else if (stored_) {
                seen = catalogue_.take_image(fact);
            } else if (in_input_) {
                seen = catalogue_.seen_elsewhere(fact);
            }
            closing_.clear();
            // A non-zero unprinted means the frame carries the fact without its record, which is
            // built here instead. Either way the record is left open until "seen" is known, and
            // close_image_record completes it.
            if (fact.unprinted != 0) {
                const record_source source{note_.path,
                                           replay_in_member_ ? &replay_names_ : nullptr};
                append_replayed_image(fact, source, replay_size_, closing_);
            } else {
                out_.put(frame.text);
            }
            close_image_record(closing_, seen);
            out_.put(closing_);
            return;
        }
        case frames::kind::error:
            containers_.error_seen();
            out_.put(frame.text);
            // Passed to the catalogue when the input ends, so that one with an error is not stored
            // as complete.
            if (in_input_) complete_ = false;
            return;
        case frames::kind::end: {
            out_.put(frame.text);
            // Stays 0 if the frame's values are not exactly a size.
            std::uint64_t size = 0;
            if (frame.values.size() == sizeof size)
                std::memcpy(&size, frame.values.data(), sizeof size);
            end_input(size);
            return;
        }
        case frames::kind::replay:
            replay_rows(frame.values);
            return;
        case frames::kind::other:
            // The run's summary: the last container has ended too.
            store_container(containers_.run_ends());
            out_.put(frame.text);
            return;
    }
}

void record_tap::start_input(std::string_view values) {
    std::string_view replayed_key;
    // An empty key stands for the file itself; any other is turned back into the member's names,
    // which take needs to build unprinted records.
    if (read_replayed_begin_values(values, replay_size_, replayed_key)) {
        replay_in_member_ = !replayed_key.empty();
        if (replay_in_member_) names_of_key(replayed_key, replay_names_);
    }
    in_input_ = true;
    complete_ = true;
    stored_ = false;
    const std::string member_key = note_.in_member ? member_key_of(note_.member_names) : "";
    const std::string member_text = note_.in_member ? names_as_json(note_.member_names) : "";
    const std::string path_text = as_text(note_.path);
    // Told before the replayed case returns, so that a container's list includes its unchanged
    // members too.
    containers_.member_begins(path_text, member_key);
    // Its rows are already there, so no input is opened and stored_ stays false.
    if (note_.replayed) return;
    input_start start;
    start.path = note_.path;
    start.path_text = path_text;
    start.member_key = member_key;
    start.member_text = member_text;
    start.formats = note_.formats;
    start.identity = note_.identity;
    start.containers_checked = note_.containers_checked;
    start.streamed = note_.streamed;
    start.alone = note_.alone;
    // If this fails the records go on being printed; stored_ makes take and end_input leave the
    // input's rows alone.
    stored_ = catalogue_.begin_input(start);
    if (!stored_) failed();
}

void record_tap::end_input(std::uint64_t size) {
    in_input_ = false;
    if (note_.replayed) {
        // Counts as stored, because its rows were in the catalogue before this run.
        containers_.member_ends(true);
        return;
    }
    bool stored = false;
    // If the input was never opened, the container is told that this member has no stored rows.
    if (stored_) {
        stored = catalogue_.end_input(size, complete_);
        if (!stored) failed();
    }
    stored_ = false;
    containers_.member_ends(stored);
}

// An unchanged input of many images: its records are printed from its rows a piece at a
// time, each image's "seen" as the catalogue holds it now, this run's inputs among them.
void record_tap::replay_rows(std::string_view values) {
    input_row input;
    std::string_view path;
    std::string_view member_key;
    if (!read_replay_frame(values, input, path, member_key)) return;
    std::vector<std::string> names;
    const bool is_member = !member_key.empty();
    if (is_member && !names_of_key(member_key, names)) return;
    // Kept, like names, to the end of the method, since source is used until the end record is
    // written.
    const std::string path_bytes(path);
    const record_source source{path_bytes, is_member ? &names : nullptr};
    containers_.member_begins(as_text(path), std::string(member_key));
    replayed_.clear();
    append_replayed_begin(source, input, replayed_);
    out_.put(replayed_);
    frames::image_fact fact;
    std::uint64_t printed = 0;
    // The offset of the last image printed, from which the next piece goes on: after one at 4096,
    // sightings_of is asked with 4096. It starts empty and not at 0, so that an image at offset 0
    // can be told from no image yet.
    std::optional<std::uint64_t> after;
    for (;;) {
        const sql_rows* rows = catalogue_.sightings_of(input.id, after);
        if (rows == nullptr) {
            failed();
            break;
        }
        // An empty piece, not a short one, marks the end.
        if (rows->count == 0) break;
        replayed_.clear();
        for (std::size_t r = 0; r < rows->count; ++r) {
            if (!catalogue_.append_replayed(*rows, r, source, input.size, fact, replayed_)) break;
            close_image_record(replayed_, fact.seen_before);
            after = fact.offset;
            ++printed;
        }
        out_.put(replayed_);
        if (out_.failed()) return;
    }
    replayed_.clear();
    // Counts the images printed here, not a stored number, so the end record agrees with the
    // records before it.
    append_end_record(replayed_, source, printed, input.size);
    out_.put(replayed_);
    containers_.member_ends(true);
}

// Only once its last part has gone by, and never after a stop: an archive cut short by
// the stop might have said more.
void record_tap::store_container(const std::optional<container_rows>& ended) {
    // Empty when no container has ended, which is the usual case between two parts of the same
    // one.
    if (!ended || platform::interrupted()) return;
    if (!catalogue_.store_container(*ended)) failed();
}

}  // namespace zorvane::catalog
