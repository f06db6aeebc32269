// The catalogue's queries, its one transaction, and the schema set up or brought forward
// when it is opened.
#include "catalog/catalogue.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "catalog/member_key.h"
#include "catalog/postgres_connection.h"
#include "catalog/replayed_records.h"
#include "catalog/schema.h"
#include "catalog/sqlite_connection.h"
#include "catalog/utc_time.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "record/image_record.h"

namespace zorvane::catalog {
namespace {

namespace text {
constexpr const char* is_directory = "names a directory, not a catalogue file";
// Joined in set_up_once with the two version numbers and a closing bracket, as in "(schema version
// 9; this one reads up to version 7)". These texts have no subject of their own: the path is not
// in them.
constexpr const char* newer = "was written by a newer zorvane (schema version ";
constexpr const char* newer_end = "; this one reads up to version ";
constexpr const char* no_version = "holds tables but no schema version: not a zorvane catalogue";
constexpr const char* bad_version = "holds a schema version that no zorvane wrote: ";
}  // namespace text

// A writer kept out by another waits, then tries again; the pauses grow so that many
// waiting writers do not all try at once.
constexpr int most_attempts = 2000;
// Reached at the 68th try: attempt 66 waits 1 + 66 * 3 = 199 ms, and attempt 67 would wait 202 and
// is cut to 200.
constexpr int longest_pause_ms = 200;
// Compared only when an input ends, so one long input can hold its transaction open well past this
// age.
constexpr std::chrono::milliseconds transaction_age{transaction_ms};
// The images of the input being written whose "seen" is known without a query; an input
// with more distinct images asks the database for the rest.
constexpr std::size_t most_images_here = 65536;
// Images whose holders the run changed, kept for the "seen" of unchanged inputs; past
// this, those are asked of the database.
constexpr std::size_t most_holders_changed = 1 << 20;
// The held inputs a transaction keeps, to be written again should one of them fail.
constexpr std::size_t most_kept_bytes = 4 * 1024 * 1024;

// `attempt` counts from 0, so the first wait is 1 ms. All 2000 attempts together sleep about 393
// seconds, which is how long a writer holds on before it gives up.
void pause(int attempt) {
    const int ms = std::min(longest_pause_ms, 1 + attempt * 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// A whole number, or nothing for a cell that holds anything else.
std::optional<std::int64_t> integer_of(const std::optional<std::string>& cell) {
    if (!cell || cell->empty()) return std::nullopt;
    std::int64_t value = 0;
    const char* end = cell->data() + cell->size();
    // from_chars takes no leading blank or plus sign and reports overflow. The test of `stop`
    // turns away a number with something after it: "12" gives 12, "12a" gives nothing.
    const auto [stop, failure] = std::from_chars(cell->data(), end, value);
    if (failure != std::errc() || stop != end) return std::nullopt;
    return value;
}

// Puts the connection's own words in place of the markers, so that one schema text serves both
// databases.
std::string with_dialect(std::string_view schema, const sql_connection& db) {
    std::string out(schema);
    const auto put = [&out](std::string_view what, std::string_view by) {
        // The search goes on from the place just replaced, not from behind it, so a replacement
        // must never contain its own marker: the loop would not end.
        for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at))
            out.replace(at, what.size(), by);
    };
    put("@ID@", db.id_column());
    put("@BYTES@", db.bytes_type());
    put("@COMPACT@", db.compact_table());
    return out;
}

// Creates the schema in an empty catalogue, or brings an older one up to date: inside one
// transaction that holds every other process off.
sql_status set_up_once(sql_connection& db, std::string& error) {
    // The write lock comes before the look at the version: what is read below stays true until the
    // commit, and two processes that open the catalogue together cannot both create or migrate it.
    sql_status status = db.begin_write();
    if (status == sql_status::ok) status = db.lock_schema();
    if (status != sql_status::ok) {
        // The message is taken before the roll-back, which runs on the same connection. The status
        // goes back as it is, since set_up retries any status but ok and failed.
        error = db.error();
        db.rollback();
        return status;
    }
    const dialect words = [&db](std::string_view text) { return with_dialect(text, db); };
    sql_rows rows;
    const auto has_table = db.prepare(db.table_query());
    status = db.run(has_table, {sql_value::string("schema_version")}, &rows);
    if (status == sql_status::ok && rows.count == 0) {
        // With no version table the database must be empty. A single table of any other name means
        // that it belongs to something else, and nothing is created in it.
        status = db.run(db.prepare(db.any_table_query()), {}, &rows);
        if (status == sql_status::ok && rows.count != 0) {
            db.rollback();
            error = text::no_version;
            return sql_status::failed;
        }
        if (status == sql_status::ok) status = db.execute(words(schema_text()));
    } else if (status == sql_status::ok) {
        const auto version = db.prepare("SELECT max(version) FROM schema_version");
        status = db.run(version, {}, &rows);
        // max() over an empty table still gives one row, holding NULL, which integer_of turns into
        // nothing. That case is refused below with "NULL" in the message, as is a version of 0 or
        // less.
        const std::optional<std::int64_t> found =
            status == sql_status::ok && rows.count == 1 ? integer_of(rows.at(0, 0)) : std::nullopt;
        if (status == sql_status::ok && (!found || *found < 1)) {
            db.rollback();
            error = text::bad_version + rows.at(0, 0).value_or("NULL");
            return sql_status::failed;
        }
        if (status == sql_status::ok && *found > schema_version) {
            db.rollback();
            error = text::newer + std::to_string(*found) + text::newer_end +
                    std::to_string(schema_version) + ")";
            return sql_status::failed;
        }
        // The version reached so far. Each step must start exactly there and raises it by one, so
        // the migrations have to be listed in rising order: from version 2, a step from 1 is
        // passed over, the step from 2 runs, then the one from 3.
        int at = status == sql_status::ok ? static_cast<int>(*found) : schema_version;
        for (const migration& step : migrations()) {
            if (status != sql_status::ok) break;
            if (step.from != at) continue;
            status = step.run(db, words);
            ++at;
        }
    }
    // Also reached with nothing done, when another process brought the schema up to date while
    // this one waited for the lock. The commit then only lets the lock go.
    if (status == sql_status::ok) status = db.commit();
    if (status != sql_status::ok) {
        // A step may have left a message of its own, which is kept in preference to the
        // connection's.
        if (error.empty()) error = db.error();
        db.rollback();
    }
    return status;
}

// A catalogue of this version needs nothing: read without the write lock, which every
// run would otherwise take, and wait for, at its start.
bool is_current(sql_connection& db) {
    sql_rows rows;
    const auto has_table = db.prepare(db.table_query());
    // A query that fails counts as "not current" as well. set_up then takes the locked way, which
    // meets the same trouble and has a message for it.
    if (db.run(has_table, {sql_value::string("schema_version")}, &rows) != sql_status::ok ||
        rows.count == 0)
        return false;
    const auto version = db.prepare("SELECT max(version) FROM schema_version");
    return db.run(version, {}, &rows) == sql_status::ok && rows.count == 1 &&
           integer_of(rows.at(0, 0)) == schema_version;
}

bool set_up(sql_connection& db, std::string& error) {
    if (is_current(db)) return true;
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        // set_up_once keeps a message it finds already there, so one left by the attempt before
        // would hide the reason for this one.
        error.clear();
        const sql_status status = set_up_once(db, error);
        if (status == sql_status::ok) return true;
        // Only a status that is neither ok nor failed leads to another attempt: a refusal, such as
        // a newer version, would be the same each time.
        if (status == sql_status::failed) return false;
        // When the attempts run out, the message of the last one is still in `error` for the
        // caller.
        pause(attempt);
    }
    return false;
}

// A query that fails counts as "holds inputs": the run then opens its lookups and looks for old
// rows, which costs queries but misses no row.
bool holds_inputs(sql_connection& db) {
    sql_rows rows;
    return db.run(db.prepare("SELECT 1 FROM inputs LIMIT 1"), {}, &rows) != sql_status::ok ||
           rows.count != 0;
}

// Lower case, two digits a byte, high half first: 0x3F becomes "3f". This is the form in which an
// image's key is stored and searched, so it must not change for an existing catalogue. `out` is
// overwritten, which lets one buffer serve every image.
void hex_of(const std::uint8_t* bytes, std::size_t size, std::string& out) {
    constexpr const char* hex = "0123456789abcdef";
    out.clear();
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(hex[bytes[i] >> 4]);
        out.push_back(hex[bytes[i] & 0xF]);
    }
}

// Header text as the records show it: a byte that is no printable ASCII as U+FFFD.
std::string shown(const char* bytes, std::size_t size) {
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            // Three bytes of UTF-8 for one character: the text keeps one character for each byte
            // of the header, though it grows in bytes.
            out += "\xEF\xBF\xBD";
        }
    }
    return out;
}

// The two bytes in the order they are stored, in upper case: 0x1A followed by 0x2B gives "1A2B".
// No number is made of them, so the machine's byte order plays no part.
std::string cs16_of(const header_block& header, std::size_t offset) {
    constexpr const char* hex = "0123456789ABCDEF";
    std::string out;
    for (std::size_t i = 0; i < 2; ++i) {
        const std::uint8_t b = header.byte(offset + i);
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

}  // namespace

// Prepared once by finish_opening and run again for each input, image or sighting. Until then the
// handles are not set, so finish_opening has to come before the first input.
struct catalogue::statements {
    sql_connection::statement find_input;
    sql_connection::statement images_of_input;
    sql_connection::statement release_images;
    sql_connection::statement forget_sightings;
    sql_connection::statement forget_holdings;
    sql_connection::statement put_holding;
    sql_connection::statement forget_input;
    sql_connection::statement put_input;
    sql_connection::statement finish_input;
    sql_connection::statement put_image;
    sql_connection::statement find_image;
    sql_connection::statement put_new_image;
    sql_connection::statement count_image;
    sql_connection::statement holders;
    sql_connection::statement replayed_sightings;
    sql_connection::statement held_here;
    sql_connection::statement put_sighting;
    sql_connection::statement put_sightings;
    sql_connection::statement put_container;
};

// Opens the connections and checks the schema, but prepares no statements: the caller still has to
// call finish_opening on what it gets. On nullptr the reason is in `error`.
std::unique_ptr<catalogue> catalogue::open(const std::string& where, std::string& error) {
    const bool server = names_server(where);
    bool made = false;
    if (!server) {
        std::string reason;
        const platform::entry_kind kind = platform::followed_kind(where.c_str(), reason);
        if (kind == platform::entry_kind::directory) {
            error = text::is_directory;
            return nullptr;
        }
        // Whether this run creates the file. It decides below which way of opening is used and
        // whether set_up_sqlite still has to follow.
        made = kind == platform::entry_kind::missing;
    }
    // A new file takes its settings (WAL, its pages) before its schema. An existing one
    // takes them only once its schema is known to be a catalogue's or nothing: another
    // program's database is left exactly as it was.
    std::unique_ptr<sql_connection> db = server ? open_postgres(where, error)
                                         : made ? open_sqlite(where, error)
                                                : open_sqlite_unset(where, error);
    if (!db) return nullptr;
    if (!set_up(*db, error)) return nullptr;
    if (!server && !made && !set_up_sqlite(*db, error)) return nullptr;
    // Empty for a server. The rest of the class takes that as "no file": no checkpoint thread, no
    // own files to recognise, and no answers from the two directory queries.
    const std::string file = server ? std::string() : where;
    // With no inputs there is nothing to look up. The missing second connection also tells the
    // constructor that changes to holders need not be tracked.
    if (!holds_inputs(*db)) return std::make_unique<catalogue>(std::move(db), nullptr, file);
    // The walk asks on a connection of its own, which reads the catalogue as it was when
    // the run began: the "seen" of an unchanged input is that, and what the run changed.
    std::unique_ptr<sql_connection> lookups =
        server ? open_postgres(where, error) : open_sqlite_lookups(where, error);
    if (!lookups) return nullptr;
    // The snapshot has to begin before the run writes its first input. Begun later, it would hold
    // some of the run's own changes, and replayed_seen would add those a second time.
    if (lookups->begin_snapshot() != sql_status::ok) {
        error = lookups->error();
        return nullptr;
    }
    return std::make_unique<catalogue>(std::move(db), std::move(lookups), file);
}

catalogue::catalogue(std::unique_ptr<sql_connection> db, std::unique_ptr<sql_connection> lookups,
                     std::string file)
    : db_(std::move(db)),
      lookups_(std::move(lookups)),
      file_(std::move(file)),
      s_(std::make_unique<statements>()) {
    result_.numbers_apart = true;
    // A flag of its own, not a test of lookups_: end_lookups gives that connection up, perhaps
    // while inputs are still being written, and the tracking must go on.
    tracks_changes_ = lookups_ != nullptr;
    if (lookups_) rows_ = std::make_unique<catalogued_rows>(*lookups_);
}

bool catalogue::finish_opening(std::string&) {
    sql_connection& db = *db_;
    s_->find_input = db.prepare("SELECT id FROM inputs WHERE path = ? AND member_key = ?");
    s_->images_of_input = db.prepare("SELECT image_id FROM holdings WHERE input_id = ?");
    // Finds the images through the input's holdings, so it has to run before forget_holdings.
    // Afterwards it would match nothing and the counts would stay too high.
    s_->release_images = db.prepare(
        "UPDATE images SET holders = holders - 1 WHERE id IN "
        "(SELECT image_id FROM holdings WHERE input_id = ?)");
    s_->forget_holdings = db.prepare("DELETE FROM holdings WHERE input_id = ?");
    s_->forget_sightings = db.prepare("DELETE FROM sightings WHERE input_id = ?");
    s_->put_holding = db.prepare("INSERT INTO holdings (input_id, image_id) VALUES (?, ?)");
    s_->forget_input = db.prepare("DELETE FROM inputs WHERE id = ?");
    // A conflict is no error: no row goes in and no id comes back, which is how write_input_row
    // learns that the path and member key are already there.
    s_->put_input = db.prepare(
        "INSERT INTO inputs (path, path_text, member_key, member, formats, size, images, "
        "mtime_ns, device, inode, catalogued_at, complete, containers_checked, streamed, "
        "replayable) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (path, member_key) DO NOTHING" +
        std::string(db.returning_id()));
    s_->finish_input =
        db.prepare("UPDATE inputs SET size = ?, complete = ?, images = ? WHERE id = ?");
    // Inserts or counts in one statement and returns the count that results: 1 for a new image, 5
    // for one that had 4 holders. A header already stored is kept, and only a missing one is
    // filled in. The holder count is a literal 1, so image_values binds nothing for it.
    s_->put_image = db.prepare(
        "INSERT INTO images (sha256, header_only, controller, version, \"date\", \"time\", "
        "boot_size, boot_cs16, main_start, main_size, main_cs16, full_size, length, "
        "save_length, header, holders, first_catalogued) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?) "
        "ON CONFLICT (sha256) DO UPDATE SET holders = images.holders + 1, "
        "header = COALESCE(images.header, excluded.header) RETURNING id, holders");
    s_->find_image = db.prepare("SELECT id, holders FROM images WHERE sha256 = ?");
    // Used where the image was looked up before and not found. A conflict then leaves the row
    // alone, and count_image adds the holder in a second step.
    s_->put_new_image = db.prepare(
        "INSERT INTO images (sha256, header_only, controller, version, \"date\", \"time\", "
        "boot_size, boot_cs16, main_start, main_size, main_cs16, full_size, length, "
        "save_length, header, holders, first_catalogued) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1, ?) "
        "ON CONFLICT (sha256) DO NOTHING" +
        std::string(db.returning_id()));
    s_->count_image = db.prepare(
        "UPDATE images SET holders = holders + 1, header = COALESCE(header, ?) WHERE id = ?");
    s_->holders = db.prepare("SELECT holders FROM images WHERE id = ?");
    replayed_rows_.numbers_apart = true;
    // Read in pieces by offset: each piece starts behind the last offset of the one before, which
    // stays cheap however far into the input it is.
    s_->replayed_sightings = db.prepare(std::string("SELECT ") + replayed_sighting_columns +
                                        " FROM sightings s JOIN images im ON im.id = s.image_id "
                                        "WHERE s.input_id = ? AND s.\"offset\" > ? "
                                        "ORDER BY s.\"offset\" LIMIT ?");
    s_->held_here = db.prepare("SELECT 1 FROM holdings WHERE image_id = ? AND input_id = ?");
    // An input's offsets are its own, and it is new: nothing can conflict, and a statement
    // that cannot be undone halfway needs no journal of its own.
    const std::string put_sighting = std::string(db.insert_whole()) +
                                     " INTO sightings (input_id, \"offset\", image_id, "
                                     "after_header, tail) VALUES ";
    s_->put_sighting = db.prepare(put_sighting + "(?, ?, ?, ?, ?)");
    // One group of five values for each place in sightings_, so this statement fits a full batch
    // only. put_sightings sends a shorter one row by row.
    std::string many = put_sighting;
    for (std::size_t i = 0; i < sightings_.size(); ++i)
        many += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
    s_->put_sightings = db.prepare(many);
    // A container stored again keeps its row, and every column but the path takes the new value.
    s_->put_container = db.prepare(
        "INSERT INTO containers (path, path_text, size, mtime_ns, device, inode, max_depth, "
        "catalogued_at, members) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (path) DO UPDATE "
        "SET path_text = excluded.path_text, size = excluded.size, "
        "mtime_ns = excluded.mtime_ns, device = excluded.device, inode = excluded.inode, "
        "max_depth = excluded.max_depth, catalogued_at = excluded.catalogued_at, "
        "members = excluded.members");
    // Checkpoints are the thread's below, never a commit's.
    if (!file_.empty()) {
        db.execute("PRAGMA wal_autocheckpoint=0");
        // Started last, and only for a file. The thread reads file_ without a lock, which holds as
        // long as nothing changes file_ after the constructor.
        checkpointer_ = std::thread([this] { checkpoint_loop(); });
    }
    return true;
}

catalogue::~catalogue() {
    // An input still open is dropped first, because commit does nothing inside an input and the
    // finished inputs before it would be lost with it.
    if (in_input()) abandon_input();
    commit();
    {
        // Set under the mutex, so that the thread cannot test its condition, miss the change and
        // then sleep through the wake-up. The join must come before the members the thread uses
        // are destroyed.
        const std::lock_guard<std::mutex> hold(checkpoint_mutex_);
        stopping_ = true;
    }
    checkpoint_wake_.notify_all();
    if (checkpointer_.joinable()) checkpointer_.join();
    end_lookups();
}

// Each commit adds pages to the log; they are copied into the database behind the run,
// on a connection of its own, so that the writer never waits for a checkpoint.
void catalogue::checkpoint_loop() {
    std::unique_ptr<sql_connection> checkpoints;
    std::unique_lock<std::mutex> hold(checkpoint_mutex_);
    for (;;) {
        // The condition is tested again on every wake-up and before the first wait, so neither a
        // stray wake-up nor a request made before the thread got here goes wrong.
        checkpoint_wake_.wait(hold, [this] { return stopping_ || checkpoint_due_; });
        if (stopping_) return;
        // Cleared before the work, not after: a commit that lands during the checkpoint sets it
        // again and gets another round. Several commits during one checkpoint share a single
        // round.
        checkpoint_due_ = false;
        // The mutex is free during the checkpoint. checkpoint_behind takes the same one, so
        // holding it here would make the writer wait after all.
        hold.unlock();
        // Opened at the first request, and on this thread. If it cannot be opened, the request is
        // dropped and the next one tries again.
        if (!checkpoints) checkpoints = open_sqlite_checkpoints(file_);
        if (checkpoints) checkpoints->checkpoint();
        hold.lock();
    }
}

void catalogue::checkpoint_behind() {
    if (file_.empty()) return;
    {
        const std::lock_guard<std::mutex> hold(checkpoint_mutex_);
        checkpoint_due_ = true;
    }
    checkpoint_wake_.notify_all();
}

// What follows the catalogue's file name in `name`, or nothing if it is no name of the
// catalogue's. For the file "data/cat.db", "cat.db" gives an empty suffix, "cat.db-wal" gives
// "-wal", and "cat.db2" gives nothing. An empty suffix is therefore a match, not a miss.
std::optional<std::string_view> catalogue::own_suffix(std::string_view name) const {
    if (file_.empty()) return std::nullopt;
    const std::size_t slash = file_.find_last_of("/\\");
    const std::string_view base = slash == std::string::npos
                                      ? std::string_view(file_)
                                      : std::string_view(file_).substr(slash + 1);
    if (name.substr(0, base.size()) != base) return std::nullopt;
    const std::string_view suffix = name.substr(base.size());
    if (suffix != "" && suffix != "-wal" && suffix != "-shm" && suffix != "-journal")
        return std::nullopt;
    return suffix;
}

// A test by name alone, without touching the disk. A file of the same name in another directory
// passes it too, and is_own_file settles that.
bool catalogue::may_be_own_file(std::string_view name) const {
    return own_suffix(name).has_value();
}

bool catalogue::is_own_file(std::string_view name, const file_identity& identity) const {
    if (!identity.known) return false;
    const std::optional<std::string_view> suffix = own_suffix(name);
    if (!suffix) return false;
    // The full path of the catalogue's file with the same suffix. Its identity is read afresh at
    // each call, as the companion files can come and go during a run.
    const std::string companion = file_ + std::string(*suffix);
    return identity.same_place(platform::identity_of(companion.c_str()));
}

template <typename Ask>
bool catalogue::ask_lookups(Ask&& ask) {
    // Held for the whole question: the one connection and its statements serve one caller at a
    // time, and end_lookups cannot take them away in the middle. `ask` must not call anything that
    // takes this mutex again.
    const std::lock_guard<std::mutex> hold(lookup_mutex_);
    // No lookups, or lookups already ended, is answered like "not found", and the caller reads the
    // file as if it were new.
    if (!lookups_ || !rows_) return false;
    return ask(*rows_);
}

// `id` and `records` are written only when the answer is true. The row comes from the snapshot, so
// an input rewritten during the run is still judged by its state at the start.
bool catalogue::unchanged(std::string_view path, const file_identity& identity,
                          bool containers_checked, std::int64_t& id, std::string& records) {
    if (!identity.known) return false;
    return ask_lookups([&](catalogued_rows& rows) {
        catalogued_file found;
        if (!rows.find_file(path, found) || !is_unchanged(found, identity, containers_checked))
            return false;
        id = found.id;
        records.swap(found.records);
        return true;
    });
}

bool catalogue::directory_files(std::string_view prefix, std::string_view first,
                                std::string_view last, std::vector<catalogued_file>& into,
                                std::size_t& count) {
    // Set before any way out, so that a caller who gets false never reads an old count. False
    // means that the question was not answered, which differs from a directory with no files.
    count = 0;
    if (file_.empty()) return false;
    return ask_lookups(
        [&](catalogued_rows& rows) { return rows.find(prefix, first, last, into, count); });
}

bool catalogue::directory_first_files(std::string_view prefix, std::size_t most,
                                      std::vector<catalogued_file>& into, std::size_t& count) {
    count = 0;
    if (file_.empty()) return false;
    return ask_lookups(
        [&](catalogued_rows& rows) { return rows.find_first(prefix, most, into, count); });
}

// All the members or none: if a single one has no usable row, the whole container counts as
// changed and nullptr comes back. A container stored with no members is treated the same way.
std::shared_ptr<const std::vector<stored_member>> catalogue::unchanged_container(
    std::string_view path, const file_identity& identity, std::size_t max_depth) {
    if (!identity.known) return nullptr;
    std::shared_ptr<std::vector<stored_member>> found;
    ask_lookups([&](catalogued_rows& rows) {
        file_identity stored;
        std::size_t depth = 0;
        std::vector<std::string> members;
        if (!rows.find_container(path, stored, depth, members) || members.empty()) return false;
        // The depth must be equal, not merely enough: a container opened to another depth can
        // yield other members than those stored.
        if (stored != identity || depth != max_depth) return false;
        auto all = std::make_shared<std::vector<stored_member>>();
        all->reserve(members.size());
        for (const std::string& member : members) {
            stored_member one;
            if (!rows.find_member(path, member, identity, one.input_id, one.records)) return false;
            all->push_back(std::move(one));
        }
        // Handed over only once the last member is found, so a return halfway leaves `found` null.
        found = std::move(all);
        return true;
    });
    return found;
}

void catalogue::end_lookups() {
    std::unique_ptr<sql_connection> ending;
    {
        const std::lock_guard<std::mutex> hold(lookup_mutex_);
        // The rows go before the connection they were built on. After this, ask_lookups answers
        // false, and a second call, such as the destructor's, finds nothing to end.
        rows_.reset();
        ending = std::move(lookups_);
    }
    // The roll-back ends the snapshot. It runs outside the lock, so nobody who asks meanwhile
    // waits for it.
    if (ending) ending->rollback();
}

// Keeps the first error only, since later ones tend to follow from it. failed_ stops the current
// input and is cleared by abandon_input, while error_ stays and makes commit return false from
// then on. Always false, so that callers can return it directly.
bool catalogue::fail(std::string_view what) {
    if (error_.empty()) error_ = std::string(what) + db_->error();
    failed_ = true;
    return false;
}

// The one transaction in flight, begun at the first input after a commit; a writer kept
// out by another waits for it.
bool catalogue::ensure_transaction() {
    if (transaction_open_) return true;
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        const sql_status status = db_->begin_write();
        if (status == sql_status::ok) {
            transaction_open_ = true;
            transaction_began_ = std::chrono::steady_clock::now();
            inputs_in_transaction_ = 0;
            return true;
        }
        // A failure ends the attempts at once. Only a writer kept out waits and tries again.
        if (status == sql_status::failed) break;
        pause(attempt);
    }
    error_ = db_->error();
    return false;
}

bool catalogue::forget_input(std::int64_t id) {
    // The images are listed before their holdings are deleted. Each gets -1 here and +1 when the
    // new reading finds it again, so an image in both readings comes out at 0.
    if (tracks_changes_) {
        if (db_->run(s_->images_of_input, {sql_value::number(id)}, &result_) != sql_status::ok)
            return false;
        for (std::size_t r = 0; r < result_.count; ++r) --input_changes_[result_.number(r, 0)];
    }
    // The order matters: the counts are lowered through the holdings, then holdings and sightings
    // go, and the input's row last, as the others carry its id. The first failure stops the chain,
    // and the caller has to roll back what was done. Image rows stay, even with no holder left.
    return db_->run(s_->release_images, {sql_value::number(id)}, nullptr) == sql_status::ok &&
           db_->run(s_->forget_holdings, {sql_value::number(id)}, nullptr) == sql_status::ok &&
           db_->run(s_->forget_sightings, {sql_value::number(id)}, nullptr) == sql_status::ok &&
           db_->run(s_->forget_input, {sql_value::number(id)}, nullptr) == sql_status::ok;
}

// The row the input had in the catalogue before, or -1; asked only where there may be
// one: the catalogue held inputs when the run began, or the run wrote this one before.
std::int64_t catalogue::find_old(const input_start& input) {
    // paths_written_ keeps hashes, not paths. Two paths with one hash cost a needless query and
    // nothing else. Only inputs without a member key are entered there, so one with a key is
    // always asked for.
    if (!tracks_changes_ && paths_written_.count(std::hash<std::string>()(input.path)) == 0 &&
        input.member_key.empty())
        return -1;
    values_.assign({sql_value::blob(input.path), sql_value::blob(input.member_key)});
    if (db_->run(s_->find_input, values_, &result_) != sql_status::ok || result_.count != 1)
        return -1;
    return result_.number(0, 0);
}

bool catalogue::begin_input(const input_start& input) {
    input_id_ = -1;
    input_images_ = 0;
    images_here_.clear();
    images_here_full_ = false;
    input_changes_.clear();
    alone_ = input.alone;
    // Must be false before the commit below, which does nothing inside an input.
    in_input_ = false;
    holding_ = false;
    // An input written alone gets a transaction to itself. What came before is committed first, so
    // that abandoning this one can roll back the whole transaction and take nothing else along.
    if (alone_ && !commit()) return false;
    if (!ensure_transaction()) return false;
    in_input_ = true;
    if (!alone_) {
        // Nothing is written yet: the input is gathered in memory and goes in as one burst from
        // end_input, or from promote_held if it grows too large. Most of the reset is of vectors,
        // which keep their storage for the next input.
        holding_ = true;
        held_.start = input;
        held_.images.clear();
        held_.known_ids.clear();
        held_.sightings.clear();
        held_.old_id = find_old(input);
        return true;
    }
    // An input the database refuses is left out alone: the inputs around it are kept.
    const auto refused = [this] {
        fail("");
        abandon_input();
        return false;
    };
    if (!write_input_row(input, find_old(input), nullptr)) return refused();
    return true;
}

// The input's row, in place of the one it had; with `whole`, its values at its end.
bool catalogue::write_input_row(const input_start& input, std::int64_t old_id,
                                const held_input* whole) {
    // The old row has to go first: path and member key are unique together, and the insert would
    // otherwise run into it.
    if (old_id >= 0 && !forget_input(old_id)) return false;
    const file_identity& id = input.identity;
    // An identity that could not be read is stored as NULL in its three columns, not as zeros that
    // could pass for real values.
    const auto known = [&](std::int64_t n) {
        return id.known ? sql_value::number(n) : sql_value::none();
    };
    // Fifteen values in the order of put_input's columns. Without `whole` the size is NULL, the
    // image count 0 and the input marked incomplete, until finish_input sets them. The count is of
    // sightings, not of distinct images, which agrees with input_images_.
    values_.assign({sql_value::blob(input.path), sql_value::string(input.path_text),
                    sql_value::blob(input.member_key), sql_value::string(input.member_text),
                    input.formats ? sql_value::string(*input.formats) : sql_value::none(),
                    whole != nullptr ? sql_value::number(whole->size) : sql_value::none(),
                    sql_value::number(
                        static_cast<std::uint64_t>(whole != nullptr ? whole->sightings.size() : 0)),
                    known(id.mtime_ns), known(static_cast<std::int64_t>(id.device)),
                    known(static_cast<std::int64_t>(id.inode)), sql_value::string(clock_.now()),
                    sql_value::flag(whole != nullptr && whole->complete),
                    sql_value::flag(input.containers_checked), sql_value::flag(input.streamed),
                    sql_value::flag(true)});
    if (db_->run(s_->put_input, values_, &result_) != sql_status::ok) return false;
    const std::int64_t inserted = db_->inserted_id(result_);
    if (inserted < 0) {
        // Another writer put this input in meanwhile: its row gives way to this one.
        values_.assign({sql_value::blob(input.path), sql_value::blob(input.member_key)});
        if (db_->run(s_->find_input, values_, &result_) != sql_status::ok || result_.count != 1)
            return false;
        // Called again with the other writer's id as the old row, which is forgotten before the
        // insert is repeated.
        return write_input_row(input, result_.number(0, 0), whole);
    }
    input_id_ = inserted;
    // Remembered even if the transaction is rolled back later. find_old then asks the database and
    // gets no row, so a stale entry does no harm.
    if (input.member_key.empty()) paths_written_.insert(std::hash<std::string>()(input.path));
    return true;
}

// A held input's rows in one burst: its row, its images counted once each, its sightings.
// `first_time`: the run's count of the images' holders follows; a burst written again
// after a roll-back has been counted. `ended`: its row takes its values at its end.
bool catalogue::write_held(const held_input& input, bool first_time, bool ended) {
    // What a new burst counts starts from nothing. The row written next may already add to it,
    // through forget_input.
    if (first_time) input_changes_.clear();
    if (!write_input_row(input.start, input.old_id, ended ? &input : nullptr)) return false;
    // Runs parallel to input.images: the id at place i belongs to the image at place i, and
    // sightings name their image by that place. With ids 7 and 9, sightings of places 0, 1, 0 are
    // stored under 7, 9, 7.
    held_ids_.clear();
    for (std::size_t i = 0; i < input.images.size(); ++i) {
        const frames::image_fact& image = input.images[i];
        hex_of(image.key, sizeof image.key, key_);
        const std::optional<std::int64_t> id = count_image(image, key_, input.known_ids[i]);
        if (!id) return false;
        held_ids_.push_back(*id);
        if (first_time) ++input_changes_[*id];
        values_.assign({sql_value::number(input_id_), sql_value::number(*id)});
        if (db_->run(s_->put_holding, values_, nullptr) != sql_status::ok) return false;
    }
    for (const held_sighting& held : input.sightings) {
        if (!queue_sighting(held.offset, held_ids_[held.image], held.after_header,
                            held.has_tail ? held.tail : nullptr))
            return false;
    }
    // The last, unfilled batch has to go in now: queued sightings carry no input id and take the
    // one current when they are sent.
    return put_sightings();
}

// A held input that grew past what is held goes on as one written as it is read, under a
// savepoint of its own.
bool catalogue::promote_held() {
    holding_ = false;
    // Lets this input be undone by itself, while those before it in the same transaction stay.
    if (db_->execute("SAVEPOINT input") != sql_status::ok) return fail("");
    // Not ended yet, so the row goes in without its size and marked incomplete. end_input
    // completes it through finish_input.
    if (!write_held(held_, true, false)) return fail("");
    // Images that were new while the input was held get their database ids only now. Without this
    // step their next sightings would be queued under an id that names no row. The "seen" already
    // given out for them is left as it was.
    for (auto& [key, here] : images_here_) here.id = held_ids_[here.index];
    held_.images.clear();
    held_.known_ids.clear();
    held_.sightings.clear();
    return true;
}

std::uint64_t catalogue::take_held_image(const frames::image_fact& image) {
    image_key key;
    std::memcpy(key.data(), image.key, key.size());
    image_here here;
    // An image met before in this input gives the same "seen" again, without a query and without
    // being counted twice.
    const auto known = images_here_.find(key);
    if (known != images_here_.end()) {
        here = known->second;
    } else {
        hex_of(image.key, sizeof image.key, key_);
        values_.assign({sql_value::string(key_)});
        if (db_->run(s_->find_image, values_, &result_) == sql_status::ok && result_.count == 1) {
            const std::int64_t id = result_.number(0, 0);
            std::int64_t holders = result_.number(0, 1);
            // The input's own row from before is no other input.
            if (held_.old_id >= 0) {
                values_.assign({sql_value::number(id), sql_value::number(held_.old_id)});
                if (db_->run(s_->held_here, values_, &result_) == sql_status::ok &&
                    result_.count != 0)
                    --holders;
            }
            here.id = id;
            // Nothing has been counted for this input yet, so the number is taken as it stands,
            // less the old row. With 3 holders, one of them this input's earlier row, the answer
            // is 2. A count below zero is shown as 0.
            here.seen = holders > 0 ? static_cast<std::uint64_t>(holders) : 0;
        }
        // The place the image is about to take in held_.images, so this has to come before the
        // push.
        here.index = static_cast<std::uint32_t>(held_.images.size());
        held_.images.push_back(image);
        held_.known_ids.push_back(here.id);
        images_here_.emplace(key, here);
    }
    held_sighting sighting;
    sighting.offset = image.offset;
    sighting.image = here.index;
    // The byte directly behind the header: image.header holds at least one byte more than
    // header_block::size.
    sighting.after_header = image.header[header_block::size];
    sighting.has_tail = image.has_tail != 0;
    std::memcpy(sighting.tail, image.tail, sizeof sighting.tail);
    held_.sightings.push_back(sighting);
    ++input_images_;
    if (held_.sightings.size() >= most_printed_ahead || images_here_.size() >= most_images_here)
        promote_held();
    return here.seen;
}

// Only asks and counts nothing, so no holder is subtracted. An image not in the catalogue and a
// query that failed both give 0.
std::uint64_t catalogue::seen_elsewhere(const frames::image_fact& image) {
    hex_of(image.key, sizeof image.key, key_);
    values_.assign({sql_value::string(key_)});
    if (db_->run(s_->find_image, values_, &result_) != sql_status::ok || result_.count != 1)
        return 0;
    const std::int64_t holders = result_.number(0, 1);
    return holders > 0 ? static_cast<std::uint64_t>(holders) : 0;
}

// Fills values_ for put_image and put_new_image, sixteen values in their shared column order.
// Several are views into image_text_, `image` and `key`, so the statement must run before any of
// these changes, and before the next call.
void catalogue::image_values(const frames::image_fact& image, std::string_view key) {
    const header_block header(image.header);
    const image_record r = decode_image(header, image.offset, 0, save_names::left_empty);
    const date_digits& d = r.date;
    // Eight digits become ten characters: 19990131 gives 1999-01-31. The array has no closing
    // zero, which is why it is passed on with its size. Digits that are no printable text are
    // replaced by shown().
    const char date[] = {d[0], d[1], d[2], d[3], '-', d[4], d[5], '-', d[6], d[7]};
    const time_digits& t = r.time;
    // Six digits become eight characters: 235959 gives 23:59:59.
    const char time[] = {t[0], t[1], ':', t[2], t[3], ':', t[4], t[5]};
    // The values point into these, which outlive the statement they are bound to.
    std::string& version = image_text_[0];
    std::string& date_text = image_text_[1];
    std::string& time_text = image_text_[2];
    std::string& boot_cs16 = image_text_[3];
    std::string& main_cs16 = image_text_[4];
    version = shown(r.version.data(), r.version.size());
    date_text = shown(date, sizeof date);
    time_text = shown(time, sizeof time);
    boot_cs16 = cs16_of(header, header_offset::boot_cs16);
    main_cs16 = cs16_of(header, header_offset::main_cs16);
    image_text_[5] = clock_.now();
    const std::string_view header_bytes(reinterpret_cast<const char*>(image.header),
                                        header_block::size);
    // A main_start of 0 is stored as NULL, so that queries can tell "none" from an address. The
    // other numbers are stored even when they are 0.
    values_.assign(
        {sql_value::string(key), sql_value::flag(image.header_only != 0),
         sql_value::number(std::int64_t{r.controller}), sql_value::string(version),
         sql_value::string(date_text), sql_value::string(time_text),
         sql_value::number(std::int64_t{r.boot_size}), sql_value::string(boot_cs16),
         r.main_start != 0 ? sql_value::number(std::int64_t{r.main_start}) : sql_value::none(),
         sql_value::number(std::int64_t{r.main_size}), sql_value::string(main_cs16),
         sql_value::number(std::int64_t{r.full_size}),
         sql_value::number(std::int64_t{r.report_length}),
         sql_value::number(std::int64_t{r.save_length}), sql_value::blob(header_bytes),
         sql_value::string(image_text_[5])});
}

// The image's row gains a holder; its id. Its holders before are known, so that no row
// need be given back.
std::optional<std::int64_t> catalogue::count_image(const frames::image_fact& image,
                                                   std::string_view key, std::int64_t known) {
    const std::string_view header(reinterpret_cast<const char*>(image.header), header_block::size);
    // A negative id means that the image was not in the catalogue when it was read.
    if (known < 0) {
        image_values(image, key);
        if (db_->run(s_->put_new_image, values_, &result_) != sql_status::ok) return std::nullopt;
        const std::int64_t inserted = db_->inserted_id(result_);
        // The new row starts with one holder, which is this input, so the update below must not
        // run for it as well.
        if (inserted >= 0) return inserted;
        // Another writer's meanwhile.
        values_.assign({sql_value::string(key)});
        if (db_->run(s_->find_image, values_, &result_) != sql_status::ok || result_.count != 1)
            return std::nullopt;
        known = result_.number(0, 0);
    }
    // The header is sent along to fill a row that has none. A header already there is kept.
    values_.assign({sql_value::blob(header), sql_value::number(known)});
    if (db_->run(s_->count_image, values_, nullptr) != sql_status::ok) return std::nullopt;
    return known;
}

std::optional<catalogue::image_here> catalogue::put_image(const frames::image_fact& image,
                                                          std::string_view key) {
    image_values(image, key);
    if (db_->run(s_->put_image, values_, &result_) != sql_status::ok || result_.count != 1)
        return std::nullopt;
    // This count includes the input itself, hence one less: a new image gives 1 and is seen 0
    // times, one that had 4 holders gives 5 and is seen 4 times. The input's earlier row was
    // released by write_input_row and is not in it.
    const std::int64_t holders = result_.number(0, 1);
    return image_here{result_.number(0, 0),
                      holders > 0 ? static_cast<std::uint64_t>(holders - 1) : 0};
}

// Relies on each holding being written as soon as its image is counted, so the table is always up
// to date for the current input.
bool catalogue::held_here(std::int64_t image_id) {
    values_.assign({sql_value::number(image_id), sql_value::number(input_id_)});
    return db_->run(s_->held_here, values_, &result_) == sql_status::ok && result_.count != 0;
}

std::uint64_t catalogue::take_image(const frames::image_fact& image) {
    // After a failure the rest of the input is passed over without touching the database, until
    // end_input abandons it.
    if (!in_input_ || failed_) return 0;
    if (holding_) return take_held_image(image);
    image_key key;
    std::memcpy(key.data(), image.key, key.size());
    image_here here;
    const auto known = images_here_.find(key);
    if (known != images_here_.end()) {
        here = known->second;
    } else {
        hex_of(image.key, sizeof image.key, key_);
        // Past the images kept here, one may already be this input's.
        bool counted = false;
        // As long as the flag is unset, an image missing from images_here_ is certainly new to
        // this input, and no query is needed. Once 65536 are kept, the next new image is counted
        // but not kept. When it turns up again, its holding is found here and keeps it from being
        // counted a second time.
        if (images_here_full_ && put_sightings()) {
            values_.assign({sql_value::string(key_)});
            if (db_->run(s_->find_image, values_, &result_) == sql_status::ok &&
                result_.count == 1) {
                const std::int64_t id = result_.number(0, 0);
                const std::int64_t holders = result_.number(0, 1);
                if (held_here(id)) {
                    here = {id, holders > 0 ? static_cast<std::uint64_t>(holders - 1) : 0};
                    counted = true;
                }
            }
        }
        if (!counted) {
            const std::optional<image_here> put = put_image(image, key_);
            if (!put) {
                fail("");
                return 0;
            }
            here = *put;
            // One for each distinct image, however often the input shows it. end_input adds these
            // to the run's totals only if the input goes in.
            ++input_changes_[here.id];
            values_.assign({sql_value::number(input_id_), sql_value::number(here.id)});
            if (db_->run(s_->put_holding, values_, nullptr) != sql_status::ok) {
                fail("");
                return 0;
            }
        }
        if (images_here_.size() < most_images_here) {
            images_here_.emplace(key, here);
        } else {
            // Set only when an image is really left out, so an input with exactly 65536 distinct
            // images never pays for the extra queries.
            images_here_full_ = true;
        }
    }
    // The result is not looked at: a batch that fails sets failed_, which the next image and
    // end_input both test.
    queue_sighting(image.offset, here.id, image.header[header_block::size],
                   image.has_tail != 0 ? image.tail : nullptr);
    ++input_images_;
    return here.seen;
}

// `tail`: its 16 bytes, or nullptr for none. False when the batch it filled could not go in.
bool catalogue::queue_sighting(std::uint64_t offset, std::int64_t image_id,
                               std::uint8_t after_header, const std::uint8_t* tail) {
    // There is always a free place, because the call that fills the last one sends the batch and
    // empties the queue before it returns.
    pending_sighting& sighting = sightings_[sightings_count_++];
    sighting.offset = offset;
    sighting.image_id = image_id;
    sighting.after_header = after_header;
    sighting.has_tail = tail != nullptr;
    if (tail != nullptr) std::memcpy(sighting.tail, tail, sizeof sighting.tail);
    // put_sightings runs only when this sighting filled the batch. Otherwise the result is true,
    // and the row waits.
    return sightings_count_ != sightings_.size() || put_sightings();
}

// The sightings wait to go in many to a statement: a statement each cost more than the
// rows themselves over a dense file.
bool catalogue::put_sightings() {
    if (sightings_count_ == 0 || failed_) {
        // After a failure the queued rows are dropped, since the input they belong to will be
        // abandoned.
        sightings_count_ = 0;
        return !failed_;
    }
    const bool whole = sightings_count_ == sightings_.size();
    values_.clear();
    for (std::size_t i = 0; i < sightings_count_; ++i) {
        const pending_sighting& s = sightings_[i];
        values_.push_back(sql_value::number(input_id_));
        values_.push_back(sql_value::number(s.offset));
        values_.push_back(sql_value::number(s.image_id));
        values_.push_back(sql_value::number(std::int64_t{s.after_header}));
        values_.push_back(s.has_tail ? sql_value::blob(std::string_view(
                                           reinterpret_cast<const char*>(s.tail), sizeof s.tail))
                                     : sql_value::none());
        // In a full batch the values pile up for the one wide statement after the loop. In a
        // shorter one each row's five values are sent and cleared before the next row begins.
        if (whole) continue;
        if (db_->run(s_->put_sighting, values_, nullptr) != sql_status::ok) return fail("");
        values_.clear();
    }
    // Emptied before the wide statement runs, so that a batch which fails is not sent a second
    // time.
    sightings_count_ = 0;
    if (whole && db_->run(s_->put_sightings, values_, nullptr) != sql_status::ok) return fail("");
    return true;
}

// How many other inputs hold an image of an unchanged input. Normally it is worked out in memory
// from the count in the snapshot and what the run changed since: 3 before and a change of -1 give
// 2. Once too many changes piled up, the database is asked instead.
std::uint64_t catalogue::replayed_seen(const frames::image_fact& image) {
    if (changes_untold_) {
        values_.assign({sql_value::number(image.image_id)});
        if (db_->run(s_->holders, values_, &result_) != sql_status::ok || result_.count != 1)
            return 0;
        const std::int64_t holders = result_.number(0, 0);
        // The unchanged input is itself a holder, so it is taken off: 4 holders in the table mean
        // 3 others.
        return holders > 1 ? static_cast<std::uint64_t>(holders - 1) : 0;
    }
    const std::int64_t before = image.seen_before == frames::image_fact::no_count
                                    ? 0
                                    : static_cast<std::int64_t>(image.seen_before);
    const auto changed = holders_changed_.find(image.image_id);
    const std::int64_t now = before + (changed != holders_changed_.end() ? changed->second : 0);
    return now > 0 ? static_cast<std::uint64_t>(now) : 0;
}

bool catalogue::end_input(std::uint64_t size, bool complete) {
    if (!in_input_) return false;
    if (holding_) {
        held_.size = size;
        held_.complete = complete;
        // This is where a held input first reaches the database. write_again runs only if the
        // burst failed, to save the inputs before it.
        if (!write_held(held_, true, true) && !write_again()) {
            fail("");
            abandon_input();
            return false;
        }
        kept_bytes_ += held_.weight();
        // The slots of kept_ are used again from one transaction to the next, and kept_count_ says
        // how many are in use. The swap hands the input over without a copy and leaves held_ an
        // old one, whose contents begin_input resets.
        if (kept_count_ == kept_.size()) kept_.emplace_back();
        std::swap(kept_[kept_count_++], held_);
    } else {
        // The last sightings must be in before the row is marked finished. A failure here shows in
        // failed_, tested next.
        put_sightings();
        if (!failed_) {
            values_.assign({sql_value::number(size), sql_value::flag(complete),
                            sql_value::number(input_images_), sql_value::number(input_id_)});
            if (db_->run(s_->finish_input, values_, nullptr) != sql_status::ok) fail("");
        }
        if (failed_) {
            abandon_input();
            return false;
        }
        // An input written alone has no savepoint, as the transaction itself is its limit.
        if (!alone_ && db_->execute("RELEASE SAVEPOINT input") != sql_status::ok) {
            fail("");
            abandon_input();
            return false;
        }
    }
    input_id_ = -1;
    // Cleared before the commit at the end, which would otherwise do nothing.
    in_input_ = false;
    holding_ = false;
    ++inputs_in_transaction_;
    if (tracks_changes_ && !changes_untold_) {
        // Added only now that the input is in. An abandoned input never gets here, so its changes
        // do not spoil the totals.
        for (const auto& [id, by] : input_changes_) holders_changed_[id] += by;
        if (holders_changed_.size() > most_holders_changed) {
            // From here to the end of the run replayed_seen asks the database. The totals are
            // incomplete once cleared, so there is no way back.
            changes_untold_ = true;
            holders_changed_.clear();
        }
    }
    input_changes_.clear();
    images_here_.clear();
    // The transaction ends after an input that was alone, when 4 MiB of inputs are kept for
    // writing again, or when it has grown old. This limits both the memory used and the time other
    // writers wait.
    if (alone_ || kept_bytes_ >= most_kept_bytes ||
        std::chrono::steady_clock::now() - transaction_began_ >= transaction_age)
        return commit();
    return true;
}

// A held input's burst failed: the transaction goes back, and the inputs it held before
// are written again, in a transaction of their own, without the one that failed. True
// when that one then went in after all (the failure was another writer's, not its own).
bool catalogue::write_again() {
    // Read before the roll-back, since later calls on the connection may replace it.
    const std::string why = db_->error();
    db_->rollback();
    transaction_open_ = false;
    if (!ensure_transaction()) return false;
    for (std::size_t i = 0; i < kept_count_; ++i) {
        // Written without counting their changes again: those were added to holders_changed_ when
        // each input first ended, and the roll-back did not take them out.
        if (!write_held(kept_[i], false, true)) {
            kept_count_ = 0;
            kept_bytes_ = 0;
            if (error_.empty()) error_ = db_->error();
            return false;
        }
    }
    // The roll-back took the container rows as well. store_container would add to kept_containers_
    // while this loop walks it, so the row is written directly.
    for (const container_rows& container : kept_containers_) store_container_row(container);
    if (error_.empty()) error_ = why;
    return false;
}

// Undoes as much as was written: for a held input only what is in memory, for one written alone
// the whole transaction, otherwise what came after the savepoint. The catalogue is then ready for
// the next begin_input.
void catalogue::abandon_input() {
    sightings_count_ = 0;
    if (holding_) {
        held_.images.clear();
        held_.sightings.clear();
    } else if (transaction_open_ && alone_) {
        db_->rollback();
        transaction_open_ = false;
        // These were kept to be written again into this transaction, which no longer exists.
        kept_count_ = 0;
        kept_bytes_ = 0;
        kept_containers_.clear();
    } else if (transaction_open_ && in_input_) {
        // Rolling back to a savepoint undoes its work but leaves it in place. The release removes
        // it, so that the next one of this name does not nest inside it.
        db_->execute("ROLLBACK TO SAVEPOINT input");
        db_->execute("RELEASE SAVEPOINT input");
    }
    // Only the input's failure is forgotten. error_ stays, so the run still reports it at its
    // commits.
    failed_ = false;
    input_id_ = -1;
    in_input_ = false;
    holding_ = false;
    input_changes_.clear();
    images_here_.clear();
}

// One piece of at most 4096 sightings, in order of offset. The caller passes the last offset it
// got to receive the next piece. The rows are the catalogue's own and are overwritten by the next
// call, and nullptr means that the query failed.
const sql_rows* catalogue::sightings_of(std::int64_t input, std::optional<std::uint64_t> after) {
    constexpr std::int64_t piece = 4096;
    values_.assign({sql_value::number(input),
                    sql_value::number(after ? static_cast<std::int64_t>(*after) : std::int64_t{-1}),
                    sql_value::number(piece)});
    if (db_->run(s_->replayed_sightings, values_, &replayed_rows_) != sql_status::ok)
        return nullptr;
    return &replayed_rows_;
}

bool catalogue::append_replayed(const sql_rows& rows, std::size_t row, const record_source& source,
                                std::uint64_t size, frames::image_fact& fact, std::string& into) {
    // Read completely before anything is appended: if the row cannot be read, `into` is left as it
    // was.
    if (!read_replayed_image(*db_, rows, row, fact, blob_)) return false;
    append_replayed_image(fact, source, size, into);
    return true;
}

bool catalogue::store_container(const container_rows& container) {
    if (!ensure_transaction()) return false;
    // Kept before it is written, so that write_again can put the row back if a later input forces
    // the transaction to be rolled back.
    kept_containers_.push_back(container);
    return store_container_row(container);
}

bool catalogue::store_container_row(const container_rows& container) {
    std::string members;
    // The member keys are joined into one value, in the container's order, from which the lookup
    // for an unchanged container gets its list.
    for (const std::string& member : container.members) append_keyed(members, member);
    const file_identity& id = container.identity;
    values_.assign({sql_value::blob(container.path), sql_value::string(container.path_text),
                    sql_value::number(id.size), sql_value::number(id.mtime_ns),
                    sql_value::number(id.device), sql_value::number(id.inode),
                    sql_value::number(static_cast<std::uint64_t>(container.max_depth)),
                    sql_value::string(clock_.now()), sql_value::blob(members)});
    if (db_->run(s_->put_container, values_, nullptr) != sql_status::ok) {
        // failed_ is left alone: a container's row that does not go in is no failure of the input
        // being read.
        if (error_.empty()) error_ = db_->error();
        return false;
    }
    return true;
}

bool catalogue::commit() {
    // With nothing open, or in the middle of an input, this only reports whether the run has had
    // an error so far.
    if (!transaction_open_ || in_input()) return error_.empty();
    const sql_status status = db_->commit();
    // Cleared whether or not the commit succeeds: the transaction is over either way, and the
    // inputs kept for it are of no more use.
    transaction_open_ = false;
    kept_count_ = 0;
    kept_bytes_ = 0;
    kept_containers_.clear();
    if (status != sql_status::ok) {
        if (error_.empty()) error_ = db_->error();
        db_->rollback();
        return false;
    }
    // A transaction that took in no input, only containers, does not wake the thread. Its pages
    // wait for the next checkpoint.
    if (inputs_in_transaction_ != 0) checkpoint_behind();
    // False after any earlier error too, even though this commit itself went through.
    return error_.empty();
}

}  // namespace zorvane::catalog
