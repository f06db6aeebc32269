// The catalogue: a database of every input scanned, every distinct image and every place
// an image was seen. Opened once per run; one input at a time is being catalogued, and
// its rows go in in one transaction once its end record has been written.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/catalogued_rows.h"
#include "catalog/held_read.h"
#include "catalog/image_fields.h"
#include "catalog/run_tally.h"
#include "catalog/sql_connection.h"
#include "catalog/utc_time.h"
#include "io/file_identity.h"

namespace zorvane::catalog {

// An image's key: the lowercase hex of a SHA-256.
using image_key = std::array<char, 64>;

// One place of an image in the input being catalogued.
struct image_sighting {
    image_key key{};
    bool header_only = false;
    std::uint64_t offset = 0;
};

// An image as the images table holds it, decoded from its record.
struct image_row {
    image_key key{};
    bool header_only = false;
    image_fields fields;
};

// What the catalogue keeps of one input.
struct input_rows {
    std::string path;        // its bytes
    std::string path_text;   // as its records show it
    std::string member;      // '' for a file, else the names as JSON
    file_identity identity;  // of the file (its container's, for a member)
    std::uint64_t size = 0;  // bytes scanned
    bool complete = false;   // read to its end without an error
    bool containers_checked = false;
    // Its records without "seen", for a later run to give; empty when they grew past
    // what a row should hold, and the input is then read again each time.
    std::string records;
    std::vector<image_sighting> sightings;
    std::vector<image_row> images;  // not yet in the images table
};

// A file opened as a container, once every member was read to its end without an error
// record: its members' inputs, in archive order, for a later run to give without
// opening it.
struct container_rows {
    std::string path;  // its bytes
    std::string path_text;
    file_identity identity;
    std::size_t max_depth = 0;
    std::vector<std::string> members;  // each as its input's member column holds it
};

// A member of an unchanged container: its input and the records it gave.
struct stored_member {
    std::int64_t input_id = -1;
    std::string records;
};

class catalogue {
  public:
    // `where` is a file path or a postgresql:// URI. Migrates an older catalogue;
    // nothing, with the reason, when it cannot be used (a newer schema, a directory, a
    // server that refuses). A file that does not exist yet is created here and takes its
    // schema in finish_opening().
    static std::unique_ptr<catalogue> open(const std::string& where, std::string& error);
    // First, on the thread that writes into the catalogue, while the scan begins: sets up
    // the schema of a file open() created and prepares the writer's statements; false,
    // with the reason, when that new file cannot be used after all.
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
    // An SQLite file that existed is asked, and its look-ups wait for the rest of its
    // opening; they find nothing when it held no input after all.
    bool looks_up() const { return looks_up_; }

    // True, with `records` the records a file gave when it was last catalogued complete,
    // when it is the same now (size, change time, device, inode) and was then scanned the
    // way it would be now. `id` becomes the input's id, which its replay then need not ask
    // for. `records` takes the row's text by exchange, so that a run over an unchanged
    // tree copies each file's records once on the way to its batch, and allocates for
    // them only while its buffers grow. Safe to call from another thread than the rest.
    bool unchanged(std::string_view path, const file_identity& identity, bool containers_checked,
                   std::int64_t& id, std::string& records);

    // The members of a container, in order, when the file is the same as when it was last
    // catalogued whole, unpacked with the same --max-depth, and every member's input is
    // still complete and of that same file; nothing otherwise. Safe to call from another
    // thread than the rest, like unchanged().
    std::shared_ptr<const std::vector<stored_member>> unchanged_container(
        std::string_view path, const file_identity& identity, std::size_t max_depth);

    // The files directly in one directory (its path, with the separator, is `prefix`)
    // catalogued complete, with names from `first` to `last` in byte order, in that order:
    // the first `count` of `into`, in one query. False where
    // the catalogue cannot be asked so (a server: its files are looked up one by one).
    bool directory_files(std::string_view prefix, std::string_view first, std::string_view last,
                         std::vector<catalogued_file>& into, std::size_t& count);
    // The first `most` files of that directory by name, asked before it is listed; fewer
    // than `most` are all it holds. False where the catalogue cannot be asked so.
    bool directory_first_files(std::string_view prefix, std::size_t most,
                               std::vector<catalogued_file>& into, std::size_t& count);

    // Once the walk has asked its last: the look-ups' connection is closed while the run
    // writes what is left, rather than at its end. Asked anything after, the catalogue
    // holds nothing unchanged.
    void end_lookups();

    // The id an input had in the catalogue already, or -1.
    std::int64_t known_input(std::string_view path, std::string_view member);
    // How many inputs other than `input` hold the image with this key.
    std::uint64_t seen(std::string_view key, std::int64_t input);
    // The same for every image the input holds, by offset in ascending order, in one
    // query: for an input given from the catalogue, whose sightings are those of its
    // records.
    void seen_in(std::int64_t input, std::vector<std::pair<std::uint64_t, std::uint64_t>>& counts);

    // Puts the images in the images table at once, in a transaction of their own, and
    // forgets them: an input of very many images need not hold them all until its end.
    bool store_images(std::vector<image_row>& images);

    // Writes the input's rows, whole or not at all, in place of what it had. They join
    // the transaction of the inputs that ended just before, which commits once it holds
    // enough or has been open a while, and at flush(): a commit per small file would
    // cost more than its scan. Tries again while another writer holds the database.
    // False, with error(), when the input could not be stored. Into a catalogue the run
    // tallies, the rows are written on a thread of the catalogue's own, and an input it
    // could not store is told by the next flush() instead.
    bool store(input_rows& input);
    // Writes a container's row in place of what it had, after the inputs of its members,
    // which are committed first: a crash between the two leaves a container to unpack
    // again, never one whose members are missing.
    bool store_container(const container_rows& container);
    // Commits what waits: at the end of a run, at a stop, and while the run waits for a
    // slow input (the write lock is not held across a wait).
    bool flush();
    const std::string& error() const { return error_; }

  private:
    bool store_now(input_rows& input);
    bool hand_over(input_rows& input);
    void write_handed();
    void drain();
    void wake_idle_writer();
    void wait_stored(std::uint64_t input);
    void stop_tallying();
    bool tallied() const { return tallied_.load(std::memory_order_acquire); }
    std::int64_t data_version();
    bool others_wrote();

    // True while the catalogue holds no input but this run's, and so "seen" and the
    // inputs met are told by the tally; false for a server, for a catalogue that held
    // inputs when it was opened, and from the moment another process writes into it or
    // the tally is full.
    std::atomic<bool> tallied_{false};
    run_tally tally_;                 // the records' thread's
    std::uint64_t handed_count_ = 0;  // the records' thread's
    // The inputs handed to the writer's thread, in order, and the buffers of those it
    // wrote, back to be filled again.
    std::mutex handed_mutex_;
    std::condition_variable writer_wake_;  // inputs to write, or the end
    std::condition_variable written_changed_;
    bool writer_waiting_ = false;  // under handed_mutex_
    std::vector<input_rows> handed_;
    std::vector<input_rows> handed_back_;
    std::size_t handed_bytes_ = 0;
    std::uint64_t handed_total_ = 0;  // under handed_mutex_
    // The inputs the writer is done with; changed under handed_mutex_, read without it.
    std::atomic<std::uint64_t> written_{0};
    bool writer_stopping_ = false;
    std::thread writer_;
    // Under mutex_: an input the writer's thread could not store, told by flush().
    bool refused_ = false;
    // Under mutex_: the catalogue held no sighting but this run's when the current
    // transaction began, so a new input has none to forget.
    bool only_ours_ = false;
    std::int64_t data_version_ = 0;
    sql_connection::statement data_version_query_ = 0;

    // What follows the catalogue's own name in `name` ("", "-wal", ...), if it is one.
    std::optional<std::string_view> own_suffix(std::string_view name) const;
    bool store_once(const input_rows& input, std::string_view now);
    bool store_failed(input_rows& input, std::string_view now);
    bool put_images(const std::vector<image_row>& images, std::string_view now);
    std::int64_t image_id_of(const input_rows& input, const image_key& key, std::size_t& next);
    std::vector<std::int64_t> new_image_ids_;
    template <typename Work>
    bool in_transaction(Work&& work);
    bool open_batch();
    bool commit_batch();
    bool commit_batch_behind();
    bool store_batch_again(std::string_view now);
    void prepare_statements();

    bool schema_due_ = false;   // created by open(), set up by finish_opening()
    bool opening_due_ = false;  // opened by open(), the rest in finish_opening()
    bool open_existing(std::string& error);
    std::unique_ptr<sql_connection> db_;
    // For unchanged(), from the walk's thread; none when the catalogue held no input at
    // its opening.
    std::unique_ptr<sql_connection> lookups_;
    void prepare_lookups();
    bool looks_up_ = false;
    // The catalogue held inputs when it was opened; known on the catalogue's thread once
    // finish_opening() has set it up.
    bool held_inputs_ = false;
    std::mutex lookup_mutex_;
    // Until the opening on the catalogue's thread has made the look-ups' connection, or
    // found that there is none; under lookup_mutex_.
    bool lookups_pending_ = false;
    std::condition_variable lookups_given_;
    void give_lookups(std::unique_ptr<sql_connection> lookups);
    std::thread lookups_closer_;  // of end_lookups(); the walk's thread alone starts it
    bool lookups_open(std::unique_lock<std::mutex>& hold);
    // A directory's rows, asked of the look-ups' connection once it is open.
    template <typename Ask>
    bool ask_directory(std::size_t& count, Ask&& ask);
    sql_connection::statement find_file_ = 0;
    sql_connection::statement find_container_ = 0;
    sql_connection::statement find_member_ = 0;
    sql_rows lookup_rows_;
    std::vector<sql_value> lookup_values_;
    std::optional<held_read> lookup_read_;
    catalogued_file lookup_file_;
    std::unique_ptr<directory_rows> directory_rows_;  // made at its first use
    std::string file_;                                // the SQLite file; empty for a server
    std::mutex mutex_;
    utc_clock clock_;  // under mutex_
    std::string error_;
    sql_status last_status_ = sql_status::ok;
    sql_rows rows_;
    std::vector<sql_value> values_;
    struct statements;
    std::unique_ptr<statements> s_;
    held_read read_;  // the writer's queries while no transaction of inputs is open
    void before_query();
    void end_old_lookups();
    // The inputs of the open transaction, kept until it commits, to be written again
    // should another writer force it back.
    std::vector<input_rows> batch_;
    std::vector<input_rows> spare_;  // of batches committed, for their capacity
    void keep_in_batch(input_rows& input);
    void end_batch();
    std::size_t batch_bytes_ = 0;
    std::chrono::steady_clock::time_point batch_started_{};
    bool commit_failed_ = false;  // a commit went wrong, maybe in the background
    // Commits a transaction that has waited long enough, whatever the run is doing
    // meanwhile (reading a slow stream, a large file): the write lock is never held long.
    std::condition_variable wake_;
    bool stopping_ = false;
    bool checkpoint_due_ = false;                  // a commit added pages to the log
    std::unique_ptr<sql_connection> checkpoints_;  // the committer's, opened at its first
    std::thread committer_;
    void commit_when_old();
    void checkpoint();
};

}  // namespace zorvane::catalog
