// Between the scripting run's records and standard output: every image record gains
// "seen", and each input's records go into the catalogue once its end record has passed.
// A line that starts with '#' is the key of the image record after it (the digest of its
// header block, for an image without a digest of its own), for the catalogue only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/catalogue.h"
#include "catalog/container_tally.h"
#include "io/byte_sink.h"
#include "io/file_identity.h"
#include "io/text_writer.h"

namespace zorvane::catalog {

// Where the next begin record's input comes from.
struct input_note {
    std::string path;  // its bytes
    file_identity identity;
    bool replayed = false;  // its records came from the catalogue, which holds them already
    bool containers_checked = false;
    std::int64_t input_id = -1;  // of a replayed input, known from its look-up
    // Which container of the run it is a part of (0: none), and how deep containers were
    // opened.
    std::uint64_t container = 0;
    std::size_t max_depth = 0;
};

// An image record's fields, decoded ahead of the tap on the thread that writes the records,
// so that the database's thread, which every record waits for, does not decode them too.
struct read_ahead {
    bool decoded = false;  // false: not an image record after all
    image_fields fields;
};

class record_tap final : public byte_sink {
  public:
    record_tap(catalogue& into, text_writer& out) : catalogue_(into), out_(out) {}

    // Before anything else, on the thread that writes the records: the rest of the
    // catalogue's opening; false, with the reason, when it cannot be used.
    bool open(std::string& error) { return catalogue_.finish_opening(error); }
    void input_starts(input_note note);
    bool write(const void* bytes, std::size_t size) override;
    // The fields of the next lines that start as image records, in order, one for each,
    // handed over before the bytes that end those lines; `ahead` is left as it was.
    void take_read_ahead(const std::vector<read_ahead>& ahead);
    // The records of an input given from the catalogue, whose fields are not needed.
    void write_replayed(const void* bytes, std::size_t size);
    // Commits the inputs that have ended.
    void commit();

    // Set once an input could not be stored; what the database said.
    const std::optional<std::string>& failure() const { return failure_; }

  private:
    void take_line(std::string_view line);
    void start_input(std::string_view line);
    void take_image(std::string_view line, read_ahead* ahead);
    void end_input();
    void keep(std::string_view line);
    void store_container(const std::optional<container_rows>& ended);
    std::uint64_t replayed_seen(std::string_view line, std::string_view key);

    catalogue& catalogue_;
    text_writer& out_;
    std::string partial_;  // a line not yet ended
    std::deque<read_ahead> ahead_;
    bool replaying_ = false;
    input_note note_;
    bool in_input_ = false;
    std::int64_t input_id_ = -1;
    input_rows input_;
    bool records_too_large_ = false;
    container_tally containers_;
    // A replayed input's "seen" counts, by offset, and the next to look at.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> replayed_seen_;
    std::size_t next_replayed_ = 0;
    std::string key_;  // from the line before an image record
    std::optional<std::string> failure_;
};

// The key of an image record: its "sha256", else the digest of its header block, which a
// '#' line before it gives.
std::string_view image_digest_of(std::string_view line);

// True for a line that starts as an image record: the lines the tap reads fields from.
bool starts_as_image(std::string_view line);

// Splits the bytes written into lines as the tap will, and decodes the fields of each
// image record among them.
class line_reader_ahead {
  public:
    // The bytes of the image records decoded.
    std::size_t read(std::string_view bytes, std::vector<read_ahead>& into);

  private:
    std::string partial_;
};

}  // namespace zorvane::catalog
