// The catalogue: a database of every input scanned, every distinct image and every place
// an image was seen. It takes the records' values (record/record_frames.h), never their
// text, and gives an unchanged input's records from its rows, printed by the printer that
// prints a scan.
//
// Two sides, each on one thread: the walk's look-ups, on a connection of their own that
// reads the catalogue as it was when the run began, and the writer, which owns the one
// transaction in flight. An input's rows go in under a savepoint of its own, released
// at its end record; the transaction commits at input boundaries, once it is old or the
// records wait for the scan, so that a crash, a stop or a full disk leaves each input
// whole or as it was.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "catalog/catalogued_rows.h"
#include "catalog/sql_connection.h"
#include "catalog/utc_time.h"
#include "io/file_identity.h"
#include "record/record_frames.h"
#include "report/json_printer.h"

namespace zorvane::catalog {

// The figures the README gives users, in one place (a test holds the README to them).
// The transaction of inputs commits at the first input boundary past this age, and
// whenever the records wait for the scan: other writers never wait long for the lock.
inline constexpr int transaction_ms = 20;
// A file this large may hold thousands of images: its rows go in a transaction of their
// own, which a savepoint inside a shared one would make copy every page it touches.
inline constexpr std::uint64_t alone_input_bytes = 4 * 1024 * 1024;
// An unchanged input of more images than this is printed as its records go out, a piece
// at a time, so that its records never wait in memory whole.
inline constexpr std::uint64_t most_printed_ahead = 4096;

// What the catalogue keeps of one input, told as it begins.
struct input_start {
    std::string path;                    // its bytes
    std::string path_text;               // as its records show it
    std::string member_key;              // empty for a file (member_key.h)
    std::string member_text;             // '' for a file, else the names as JSON
    std::optional<std::string> formats;  // comma-separated, when its begin record lists them
    file_identity identity;              // of the file (its container's, for a member)
    bool containers_checked = false;
    bool streamed = false;  // its begin record gives no size
    // Its rows go in a transaction of their own: a stream, or a file of many blocks, whose
    // rows a savepoint would copy page by page as they are written.
    bool alone = false;
};

// A file opened as a container, once every member was read to its end without an error
// record: its members' inputs, in archive order, for a later run to give without
// opening it.
struct container_rows {
    std::string path;  // its bytes
    std::string path_text;
    file_identity identity;
    std::size_t max_depth = 0;
    std::vector<std::string> members;  // each as its input's member_key
};

// A member of an unchanged container: its input and the frames of its records.
struct stored_member {
    std::int64_t input_id = -1;
    std::string records;
};

class catalogue {
  public:
    // `where` is a file path or a postgresql:// URI. Creates a missing file, sets up or
    // migrates its schema; nothing, with the reason, when it cannot be used (a newer
    // schema, a directory, another program's database, a server that refuses).
    static std::unique_ptr<catalogue> open(const std::string& where, std::string& error);
    // On the writer's thread before anything else; false, with the reason, when the
    // catalogue cannot be written after all.
    bool finish_opening(std::string& error);

    catalogue(std::unique_ptr<sql_connection> db, std::unique_ptr<sql_connection> lookups,
              std::string file);
    ~catalogue();
    catalogue(const catalogue&) = delete;
    catalogue& operator=(const catalogue&) = delete;

    // True for the catalogue's own file, and its -wal, -shm and -journal companions,
    // met as `name` in a walk with this identity.
    bool is_own_file(std::string_view name, const file_identity& identity) const;
    // Whether `name` could be that file or one of its companions, by the name alone.
    bool may_be_own_file(std::string_view name) const;
    // False for a catalogue that held no input when it was opened: it is asked nothing.
    bool looks_up() const { return lookups_ != nullptr; }

    // The walk's side, from one thread at a time.
    // True, with `records` the frames of the records the file gave when it was last
    // catalogued complete, when it is the same now and was scanned the way it would be
    // now. `id` becomes the input's id.
    bool unchanged(std::string_view path, const file_identity& identity, bool containers_checked,
                   std::int64_t& id, std::string& records);
    // The members of a container, in order, when the file is the same as when it was
    // last catalogued whole, unpacked with the same --max-depth, and every member's input
    // is still complete and of that same file; nothing otherwise.
    std::shared_ptr<const std::vector<stored_member>> unchanged_container(
        std::string_view path, const file_identity& identity, std::size_t max_depth);
    // The files directly in one directory (its path, with the separator, is `prefix`)
    // catalogued complete, with names from `first` to `last` in byte order, in that order:
    // the first `count` of `into`. False where the catalogue cannot be asked so.
    bool directory_files(std::string_view prefix, std::string_view first, std::string_view last,
                         std::vector<catalogued_file>& into, std::size_t& count);
    bool directory_first_files(std::string_view prefix, std::size_t most,
                               std::vector<catalogued_file>& into, std::size_t& count);
    // Once the walk has asked its last.
    void end_lookups();

    // The writer's side, on the catalogue's thread alone.
    bool begin_input(const input_start& input);
    // Puts the image's sighting in, and gives its "seen".
    std::uint64_t take_image(const frames::image_fact& image);
    // "seen" of an image of an input the catalogue could not take.
    std::uint64_t seen_elsewhere(const frames::image_fact& image);
    // "seen" of an image of an input given from the catalogue.
    std::uint64_t replayed_seen(const frames::image_fact& image);
    // The input ended with its end record: its rows stay. False, with error(), when they
    // could not be stored.
    bool end_input(std::uint64_t size, bool complete);
    // The input did not end (the run stopped inside it): it is left as it was.
    void abandon_input();
    bool in_input() const { return in_input_; }
    // A piece of the sightings of an unchanged input, in the order of their offsets, from
    // past `after`; nothing when they cannot be read. Valid until the next call.
    const sql_rows* sightings_of(std::int64_t input, std::optional<std::uint64_t> after);
    // One of them as its image record, without its closing.
    bool append_replayed(const sql_rows& rows, std::size_t row, const record_source& source,
                         std::uint64_t size, frames::image_fact& fact, std::string& into);
    // Writes a container's row after the inputs of its members.
    bool store_container(const container_rows& container);
    bool store_container_row(const container_rows& container);
    // Commits what has ended: at the end of a run, at a stop, and whenever the records
    // wait for the scan.
    bool commit();
    const std::string& error() const { return error_; }

  private:
    struct statements;
    struct image_here {
        std::int64_t id = -1;
        std::uint64_t seen = 0;
        std::uint32_t index = 0;  // in the held input's images
    };

    std::optional<std::string_view> own_suffix(std::string_view name) const;
    bool ensure_transaction();
    bool forget_input(std::int64_t id);
    bool fail(std::string_view what);
    std::optional<image_here> put_image(const frames::image_fact& image, std::string_view key);
    void image_values(const frames::image_fact& image, std::string_view key);
    std::optional<std::int64_t> count_image(const frames::image_fact& image, std::string_view key,
                                            std::int64_t known);
    bool held_here(std::int64_t image_id);
    template <typename Ask>
    bool ask_lookups(Ask&& ask);
    void checkpoint_behind();

    std::unique_ptr<sql_connection> db_;
    std::unique_ptr<sql_connection> lookups_;
    std::mutex lookup_mutex_;
    std::unique_ptr<catalogued_rows> rows_;  // of lookups_
    std::string file_;                       // the SQLite file; empty for a server
    std::unique_ptr<statements> s_;
    utc_clock clock_;
    std::string error_;
    sql_rows result_;
    std::vector<sql_value> values_;

    bool transaction_open_ = false;
    std::chrono::steady_clock::time_point transaction_began_{};
    std::size_t inputs_in_transaction_ = 0;
    bool failed_ = false;  // a statement of the transaction failed: it is rolled back

    // The input being written.
    std::int64_t input_id_ = -1;
    bool in_input_ = false;
    bool alone_ = false;  // the input is its transaction's only one

    // A small input's rows wait for its end, and go in then in one burst, with no
    // savepoint: should one fail, the transaction is rolled back and the inputs kept
    // below are written again without it.
    struct held_sighting {
        std::uint64_t offset = 0;
        std::uint32_t image = 0;  // in held_input::images
        std::uint8_t after_header = 0;
        bool has_tail = false;
        std::uint8_t tail[16] = {};
    };
    struct held_input {
        input_start start;
        std::int64_t old_id = -1;                // its row from before, forgotten as it goes in
        std::vector<frames::image_fact> images;  // each distinct image, as first seen
        std::vector<std::int64_t> known_ids;     // of each in the catalogue, or -1
        std::vector<held_sighting> sightings;
        std::uint64_t size = 0;
        bool complete = false;
        std::size_t weight() const {
            return sizeof(held_input) + images.size() * sizeof(frames::image_fact) +
                   sightings.size() * sizeof(held_sighting) + start.path.size() * 2;
        }
    };
    bool holding_ = false;  // the input being read is held
    held_input held_;
    std::vector<held_input> kept_;  // the open transaction's held inputs, written
    std::size_t kept_count_ = 0;
    std::size_t kept_bytes_ = 0;
    std::vector<container_rows> kept_containers_;
    std::vector<std::int64_t> held_ids_;
    bool write_held(const held_input& input, bool first_time, bool ended);
    bool write_input_row(const input_start& input, std::int64_t old_id, const held_input* whole);
    bool promote_held();
    bool write_again();
    std::int64_t find_old(const input_start& input);
    std::uint64_t take_held_image(const frames::image_fact& image);
    std::uint64_t input_images_ = 0;
    using image_key = std::array<std::uint8_t, 32>;
    struct key_hash {
        std::size_t operator()(const image_key& key) const {
            std::size_t h = 0;
            std::memcpy(&h, key.data(), sizeof h);
            return h;
        }
    };
    std::unordered_map<image_key, image_here, key_hash> images_here_;
    // The input's sightings not yet put in.
    struct pending_sighting {
        std::uint64_t offset = 0;
        std::int64_t image_id = 0;
        std::uint8_t after_header = 0;
        bool has_tail = false;
        std::uint8_t tail[16] = {};
    };
    std::array<pending_sighting, 128> sightings_{};
    std::size_t sightings_count_ = 0;
    bool put_sightings();
    bool queue_sighting(std::uint64_t offset, std::int64_t image_id, std::uint8_t after_header,
                        const std::uint8_t* tail);
    bool images_here_full_ = false;
    // Images whose holders this run changed, and by how much, for the "seen" of inputs
    // given from a catalogue read as it was when the run began; the input being written
    // adds its own at its end.
    std::unordered_map<std::int64_t, std::int64_t> holders_changed_;
    bool tracks_changes_ = false;  // the run gives inputs from the catalogue
    bool changes_untold_ = false;  // more than could be kept: "seen" is asked instead
    std::unordered_map<std::int64_t, std::int64_t> input_changes_;
    // The files the run has written, by a hash of their paths: only these, in a catalogue
    // that held no input when the run began, may have a row from before.
    std::unordered_set<std::size_t> paths_written_;
    std::string key_;
    std::string blob_;
    std::array<std::string, 6> image_text_;
    sql_rows replayed_rows_;

    // Checkpoints are copied into the database on a thread of their own, off the
    // records' path.
    std::thread checkpointer_;
    std::mutex checkpoint_mutex_;
    std::condition_variable checkpoint_wake_;
    bool checkpoint_due_ = false;
    bool stopping_ = false;
    void checkpoint_loop();
};

}  // namespace zorvane::catalog
