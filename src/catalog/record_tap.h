// Between the scripting run's records and standard output: the records arrive as frames
// (record/record_frames.h), each record's text beside its values; the tap writes the
// text, closes every image record with its "seen", and gives the values to the
// catalogue, whose input ends with its end record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/container_tally.h"
#include "io/byte_sink.h"
#include "io/file_identity.h"
#include "io/text_writer.h"
#include "record/record_frames.h"

namespace zorvane::catalog {

// Where the next begin record's input comes from.
struct input_note {
    std::string path;  // its bytes
    file_identity identity;
    bool replayed = false;  // its records came from the catalogue, which holds them already
    bool containers_checked = false;
    bool streamed = false;
    bool alone = false;          // its rows go in a transaction of their own
    std::int64_t input_id = -1;  // of a replayed input, known from its look-up
    // A member's names, outermost first, and the containers opened to reach it.
    bool in_member = false;
    std::vector<std::string> member_names;
    std::optional<std::string> formats;
    // Which container of the run it is a part of (0: none), and how deep containers were
    // opened.
    std::uint64_t container = 0;
    std::size_t max_depth = 0;
};

class record_tap final : public byte_sink {
  public:
    record_tap(catalogue& into, text_writer& out) : catalogue_(into), out_(out) {}

    // Before anything else, on the thread that writes the records: the rest of the
    // catalogue's opening; false, with the reason, when it cannot be used.
    bool open(std::string& error) { return catalogue_.finish_opening(error); }
    void input_starts(input_note note);
    bool write(const void* bytes, std::size_t size) override;
    // Commits the inputs that have ended.
    void commit();
    // The records have all come: an input they did not end is left as it was.
    void finish();

    // Set once an input could not be stored; what the database said.
    const std::optional<std::string>& failure() const { return failure_; }

  private:
    void take(const frames::frame& frame);
    void start_input(std::string_view values);
    void end_input(std::uint64_t size);
    void store_container(const std::optional<container_rows>& ended);
    void replay_rows(std::string_view values);
    void failed();

    catalogue& catalogue_;
    text_writer& out_;
    std::string partial_;  // a frame not yet whole
    input_note note_;
    bool in_input_ = false;
    bool complete_ = true;
    bool stored_ = false;  // the input being written has rows
    container_tally containers_;
    std::string closing_;
    std::string replayed_;
    // Of the input given from the catalogue: its size and names, for its image records.
    std::uint64_t replay_size_ = 0;
    bool replay_in_member_ = false;
    std::vector<std::string> replay_names_;
    std::optional<std::string> failure_;
};

}  // namespace zorvane::catalog
