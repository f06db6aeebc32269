// The catalogue's queries, and the schema set up or brought forward when it is opened.
#include "catalog/catalogue.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <thread>

#include "catalog/image_fields.h"
#include "catalog/member_list.h"
#include "catalog/postgres_connection.h"
#include "catalog/schema.h"
#include "catalog/sqlite_connection.h"
#include "catalog/utc_time.h"
#include "platform/directories.h"
#include "platform/files.h"

namespace zorvane::catalog {
namespace {

namespace text {
constexpr const char* is_directory = "names a directory, not a catalogue file";
constexpr const char* newer = "was written by a newer zorvane (schema version ";
constexpr const char* newer_end = "; this one reads up to version ";
constexpr const char* no_version = "holds tables but no schema version: not a zorvane catalogue";
}  // namespace text

// A writer kept out by another waits, then tries its transaction again; the pauses grow
// so that many waiting writers do not all try at once.
constexpr int most_attempts = 2000;
constexpr int longest_pause_ms = 200;
// A transaction of inputs commits at whichever comes first.
constexpr std::size_t batch_inputs = 4096;
constexpr std::size_t batch_bytes = 8 * 1024 * 1024;
// Short, so that the pages of each commit are copied into the database behind the run
// while it goes on, and the log starts over small, instead of being copied and removed
// whole when the catalogue is closed.
constexpr std::chrono::milliseconds batch_age{10};
// Inputs handed to the writer's thread and not yet written, by their records' bytes. A
// little is enough: while the writer is behind, the records' own queue holds the rest, and
// more waiting here only raised the peak of a run over many small files.
constexpr std::size_t most_handed_bytes = 1024 * 1024;
constexpr std::size_t most_handed_back = 64;
// The writer's thread is woken for this many inputs, or this many bytes, at once: a wake
// for each small file cost the records' thread more than handing it over. Whoever waits
// for an input to be written wakes it at once.
constexpr std::size_t wake_inputs = 16;
constexpr std::size_t wake_bytes = 256 * 1024;
// The walk's reads are held briefly: a checkpoint copies no page newer than the oldest
// read still open, and the log would grow behind a look-up held across many commits.
constexpr std::chrono::milliseconds lookup_read_age{10};

std::string with_dialect(std::string_view schema, const sql_connection& db) {
    std::string out(schema);
    const auto put = [&out](std::string_view what, std::string_view by) {
        for (std::size_t at = out.find(what); at != std::string::npos; at = out.find(what, at))
            out.replace(at, what.size(), by);
    };
    put("@ID@", db.id_column());
    put("@BYTES@", db.bytes_type());
    return out;
}

void pause(int attempt) {
    const int ms = std::min(longest_pause_ms, 1 + attempt * 3);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::int64_t as_integer(const std::optional<std::string>& cell) {
    if (!cell || cell->empty()) return 0;
    return std::stoll(*cell);
}

// Creates the schema in an empty catalogue, or brings an older one up to date: inside one
// transaction that holds every other process off.
sql_status set_up_once(sql_connection& db, std::string& error) {
    sql_status status = db.begin_write();
    if (status == sql_status::ok) status = db.lock_schema();
    if (status != sql_status::ok) {
        error = db.error();
        db.rollback();
        return status;
    }
    sql_rows rows;
    const auto has_table = db.prepare(db.table_query());
    status = db.run(has_table, {sql_value::string("schema_version")}, &rows);
    if (status == sql_status::ok && rows.count == 0) {
        const auto any_table = db.prepare(db.table_query());
        status = db.run(any_table, {sql_value::string("inputs")}, &rows);
        if (status == sql_status::ok && rows.count != 0) {
            db.rollback();
            error = text::no_version;
            return sql_status::failed;
        }
        if (status == sql_status::ok) status = db.execute(with_dialect(schema_text(), db));
    } else if (status == sql_status::ok) {
        const auto version = db.prepare("SELECT max(version) FROM schema_version");
        status = db.run(version, {}, &rows);
        int at = status == sql_status::ok && rows.count == 1
                     ? static_cast<int>(as_integer(rows.at(0, 0)))
                     : schema_version;
        if (at > schema_version) {
            db.rollback();
            error = text::newer + std::to_string(at) + text::newer_end +
                    std::to_string(schema_version) + ")";
            return sql_status::failed;
        }
        for (const migration& step : migrations()) {
            if (status != sql_status::ok) break;
            if (step.from != at) continue;
            status = db.execute(with_dialect(step.statements, db));
            ++at;
        }
    }
    if (status == sql_status::ok) status = db.commit();
    if (status != sql_status::ok) {
        if (error.empty()) error = db.error();
        db.rollback();
    }
    return status;
}

// An SQLite file already in WAL mode (its header says so): its settings may wait for the
// catalogue's thread, since taking them makes no rollback journal that a walk could meet
// beside it.
bool is_in_wal_mode(const std::string& path) {
    platform::input_file file;
    std::array<std::uint8_t, 20> header{};
    if (!file.open(path.c_str()) || !file.read_at(0, header.data(), header.size())) return false;
    constexpr std::size_t magic_size = 16;  // with its NUL
    return std::memcmp(header.data(), "SQLite format 3", magic_size) == 0 && header[18] == 2 &&
           header[19] == 2;
}

// A catalogue of this version needs nothing: read without the write lock, which every
// run would otherwise take, and wait for, at its start.
bool is_current(sql_connection& db) {
    sql_rows rows;
    const auto has_table = db.prepare(db.table_query());
    if (db.run(has_table, {sql_value::string("schema_version")}, &rows) != sql_status::ok ||
        rows.count == 0)
        return false;
    const auto version = db.prepare("SELECT max(version) FROM schema_version");
    return db.run(version, {}, &rows) == sql_status::ok && rows.count == 1 &&
           as_integer(rows.at(0, 0)) == schema_version;
}

// A catalogue another run fills meanwhile is read as if it were empty: its inputs are
// read again, which is always sound.
bool holds_any(sql_connection& db, std::string_view query) {
    sql_rows rows;
    return db.run(db.prepare(query), {}, &rows) != sql_status::ok || rows.count != 0;
}

bool holds_inputs(sql_connection& db) {
    return holds_any(db, "SELECT 1 FROM inputs LIMIT 1");
}

// What an input weighs while it waits for the writer's thread, and in a transaction.
std::size_t weight_of(const input_rows& input) {
    return input.records.size() + input.sightings.size() * sizeof(image_sighting) +
           input.images.size() * 512;
}

bool set_up(sql_connection& db, std::string& error) {
    if (is_current(db)) return true;
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        error.clear();
        const sql_status status = set_up_once(db, error);
        if (status == sql_status::ok) return true;
        if (status == sql_status::failed) return false;
        pause(attempt);
    }
    return false;
}

}  // namespace

struct catalogue::statements {
    sql_connection::statement find_input;
    sql_connection::statement seen;
    sql_connection::statement seen_in;
    sql_connection::statement put_input;
    sql_connection::statement update_input;
    sql_connection::statement forget_sightings;
    sql_connection::statement put_image;
    sql_connection::statement image_id;
    sql_connection::statement put_sighting;
    sql_connection::statement put_container;
};

std::unique_ptr<catalogue> catalogue::open(const std::string& where, std::string& error) {
    const bool server = names_server(where);
    if (!server) {
        std::string reason;
        const platform::entry_kind kind = platform::followed_kind(where.c_str(), reason);
        if (kind == platform::entry_kind::directory) {
            error = text::is_directory;
            return nullptr;
        }
        // The file is made here, with its switch to WAL, so that the scan never meets its
        // rollback journal; its schema, the rest of the opening, waits for the catalogue's
        // thread, which has nothing else to do before the first input ends.
        if (kind == platform::entry_kind::missing) {
            std::unique_ptr<sql_connection> db = open_sqlite(where, error);
            if (!db) return nullptr;
            auto made = std::make_unique<catalogue>(std::move(db), nullptr, where);
            made->schema_due_ = true;
            return made;
        }
        // One in WAL mode is only opened here: its settings, its schema's check and the
        // look-ups' connection take their time on the catalogue's thread while the walk
        // starts, and the walk's first look-up waits for them.
        if (is_in_wal_mode(where)) {
            std::unique_ptr<sql_connection> db = open_sqlite_unset(where, error);
            if (!db) return nullptr;
            auto opened = std::make_unique<catalogue>(std::move(db), nullptr, where);
            opened->opening_due_ = true;
            opened->looks_up_ = true;
            opened->lookups_pending_ = true;
            return opened;
        }
    }
    const std::string file = server ? std::string() : where;
    const auto connect = [&] {
        return server ? open_postgres(where, error) : open_sqlite(where, error);
    };
    std::unique_ptr<sql_connection> db = connect();
    if (!db || !set_up(*db, error)) return nullptr;
    // A catalogue that holds no input yet gives nothing to replay: the walk asks it
    // nothing. Each look-up would hold a read open, which keeps the log from starting
    // over after a checkpoint, and map the file anew as it grows.
    if (!holds_inputs(*db)) return std::make_unique<catalogue>(std::move(db), nullptr, file);
    // The walk asks whether its files changed on a connection of its own, so that it
    // never waits for the writer's queries.
    std::unique_ptr<sql_connection> lookups =
        server ? open_postgres(where, error) : open_sqlite_lookups(where, error);
    if (!lookups) return nullptr;
    return std::make_unique<catalogue>(std::move(db), std::move(lookups), file);
}

catalogue::catalogue(std::unique_ptr<sql_connection> db, std::unique_ptr<sql_connection> lookups,
                     std::string file)
    : db_(std::move(db)),
      lookups_(std::move(lookups)),
      file_(std::move(file)),
      s_(std::make_unique<statements>()),
      read_(*db_, batch_age) {
    looks_up_ = lookups_ != nullptr;
    held_inputs_ = looks_up_;
    if (lookups_) prepare_lookups();
}

bool catalogue::finish_opening(std::string& error) {
    if (committer_.joinable()) return true;
    if (schema_due_ && !set_up(*db_, error)) return false;
    if (opening_due_ && !open_existing(error)) {
        give_lookups(nullptr);
        return false;
    }
    prepare_statements();
    // A catalogue file that holds nothing yet is the run's alone until another process
    // writes into it, which data_version tells: asked first, so that a write between the
    // two questions is still seen. One that held inputs when it was opened is not asked
    // again.
    if (!file_.empty() && !held_inputs_) {
        data_version_query_ = db_->prepare("PRAGMA data_version");
        data_version_ = data_version();
        only_ours_ = !holds_any(*db_, "SELECT 1 FROM inputs LIMIT 1") &&
                     !holds_any(*db_, "SELECT 1 FROM sightings LIMIT 1");
        tallied_.store(only_ours_, std::memory_order_release);
    }
    // The writer's thread first: the committer looks at it.
    if (tallied()) writer_ = std::thread([this] { write_handed(); });
    committer_ = std::thread([this] { commit_when_old(); });
    return true;
}

std::int64_t catalogue::data_version() {
    if (db_->run(data_version_query_, {}, &rows_) != sql_status::ok || rows_.count != 1) return -1;
    return as_integer(rows_.at(0, 0));
}

// Inside a transaction just begun, which holds the write lock: true once another process
// has committed anything since the catalogue was opened.
bool catalogue::others_wrote() {
    if (!only_ours_ && !tallied()) return true;
    if (data_version() == data_version_) return false;
    only_ours_ = false;
    stop_tallying();
    return true;
}

void catalogue::stop_tallying() {
    tallied_.store(false, std::memory_order_release);
}

bool catalogue::open_existing(std::string& error) {
    opening_due_ = false;
    if (!set_up_sqlite(*db_, error) || !set_up(*db_, error)) return false;
    // A catalogue that holds no input yet gives nothing to replay: the walk asks it
    // nothing. Each look-up would hold a read open, which keeps the log from starting
    // over after a checkpoint, and map the file anew as it grows.
    held_inputs_ = holds_inputs(*db_);
    if (!held_inputs_) {
        give_lookups(nullptr);
        return true;
    }
    // The walk asks whether its files changed on a connection of its own, so that it
    // never waits for the writer's queries.
    std::unique_ptr<sql_connection> lookups = open_sqlite_lookups(file_, error);
    if (!lookups) return false;
    give_lookups(std::move(lookups));
    return true;
}

void catalogue::give_lookups(std::unique_ptr<sql_connection> lookups) {
    {
        const std::lock_guard<std::mutex> hold(lookup_mutex_);
        if (!lookups_pending_) return;
        lookups_ = std::move(lookups);
        if (lookups_) prepare_lookups();
        lookups_pending_ = false;
    }
    lookups_given_.notify_all();
}

// The connection is closed on a thread of its own, the rows that refer to it first: its
// close (the map of the file let go) took about what the rest of the walk's end did.
void catalogue::end_lookups() {
    std::unique_ptr<sql_connection> ending;
    std::unique_ptr<directory_rows> rows;
    {
        const std::lock_guard<std::mutex> hold(lookup_mutex_);
        lookups_pending_ = false;
        if (lookup_read_) lookup_read_->end();
        lookup_read_.reset();
        rows = std::move(directory_rows_);
        ending = std::move(lookups_);
    }
    lookups_given_.notify_all();
    if (!ending) return;
    if (lookups_closer_.joinable()) lookups_closer_.join();
    lookups_closer_ =
        std::thread([connection = std::move(ending), rows = std::move(rows)]() mutable {
            rows.reset();
            connection.reset();
        });
}

bool catalogue::lookups_open(std::unique_lock<std::mutex>& hold) {
    lookups_given_.wait(hold, [this] { return !lookups_pending_; });
    return lookups_ != nullptr;
}

void catalogue::prepare_lookups() {
    lookup_read_.emplace(*lookups_, lookup_read_age);
    lookup_rows_.numbers_apart = true;
    find_file_ = lookups_->prepare(find_file_sql);
    find_container_ = lookups_->prepare(
        "SELECT size, mtime_ns, device, inode, max_depth, members FROM containers WHERE path = ?");
    find_member_ = lookups_->prepare(
        "SELECT id, records, mtime_ns, device, inode FROM inputs "
        "WHERE path = ? AND member = ? AND complete AND containers_checked");
}

void catalogue::commit_when_old() {
    std::unique_lock<std::mutex> hold(mutex_);
    while (!stopping_) {
        wake_.wait_for(hold, batch_age / 2);
        if (read_.old()) read_.end();
        end_old_lookups();
        wake_idle_writer();
        // Another process's inputs count in "seen" as soon as a look-up would have found
        // them, whether or not this run writes meanwhile.
        if (tallied()) others_wrote();
        if (checkpoint_due_) {
            checkpoint_due_ = false;
            hold.unlock();
            checkpoint();
            hold.lock();
        }
        if (batch_.empty() || std::chrono::steady_clock::now() - batch_started_ < batch_age)
            continue;
        if (!commit_batch_behind()) commit_failed_ = true;
    }
}

// The pages each commit adds to the log are copied into the database behind the run, on
// a connection of its own, so that what is left for the close (a flush of the log and of
// the database, which cost more than the catalogue's whole work on a busy disk) is the
// last commit's alone.
void catalogue::checkpoint() {
    if (file_.empty()) return;
    if (!checkpoints_) checkpoints_ = open_sqlite_checkpoints(file_);
    if (!checkpoints_) return;
    checkpoints_->checkpoint();
}

catalogue::~catalogue() {
    if (writer_.joinable()) {
        {
            const std::lock_guard<std::mutex> hold(handed_mutex_);
            writer_stopping_ = true;
        }
        writer_wake_.notify_all();
        writer_.join();
    }
    if (lookups_closer_.joinable()) lookups_closer_.join();
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        read_.end();
        commit_batch();
    }
    {
        const std::lock_guard<std::mutex> hold(lookup_mutex_);
        if (lookup_read_) lookup_read_->end();
    }
    wake_.notify_all();
    if (committer_.joinable()) committer_.join();
    checkpoints_.reset();
}

void catalogue::prepare_statements() {
    sql_connection& db = *db_;
    s_->find_input = db.prepare("SELECT id FROM inputs WHERE path = ? AND member = ?");
    s_->seen = db.prepare(
        "SELECT count(DISTINCT s.input_id) FROM sightings s JOIN images im ON im.id = "
        "s.image_id WHERE im.sha256 = ? AND s.input_id <> ?");
    s_->seen_in = db.prepare(
        "SELECT s.\"offset\", (SELECT count(DISTINCT o.input_id) FROM sightings o WHERE "
        "o.image_id = s.image_id AND o.input_id <> s.input_id) FROM sightings s "
        "WHERE s.input_id = ? ORDER BY s.\"offset\"");
    // A new input is put in; one catalogued before keeps its row and id and takes the new
    // values, in a statement of its own: an upsert that may update needs its own undo of
    // each page it touches, for every input.
    s_->put_input = db.prepare(
        "INSERT INTO inputs (path, path_text, member, size, mtime_ns, device, inode, "
        "catalogued_at, complete, containers_checked, records) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (path, member) DO NOTHING" +
        std::string(db.returning_id()));
    s_->update_input = db.prepare(
        "UPDATE inputs SET path_text = ?, size = ?, mtime_ns = ?, device = ?, inode = ?, "
        "catalogued_at = ?, complete = ?, containers_checked = ?, records = ? "
        "WHERE path = ? AND member = ?");
    s_->forget_sightings = db.prepare("DELETE FROM sightings WHERE input_id = ?");
    s_->put_image = db.prepare(
        "INSERT INTO images (sha256, header_only, controller, version, \"date\", \"time\", "
        "boot_size, boot_cs16, main_start, main_size, main_cs16, full_size, length, "
        "save_length, tail, family, fields, first_catalogued) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT (sha256) DO NOTHING" +
        std::string(db.returning_id()));
    s_->image_id = db.prepare("SELECT id FROM images WHERE sha256 = ?");
    s_->put_sighting = db.prepare(
        "INSERT INTO sightings (image_id, input_id, \"offset\") VALUES (?, ?, ?) "
        "ON CONFLICT DO NOTHING");
    s_->put_container = db.prepare(
        "INSERT INTO containers (path, path_text, size, mtime_ns, device, inode, max_depth, "
        "catalogued_at, members) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (path) DO UPDATE "
        "SET path_text = excluded.path_text, size = excluded.size, "
        "mtime_ns = excluded.mtime_ns, device = excluded.device, inode = excluded.inode, "
        "max_depth = excluded.max_depth, catalogued_at = excluded.catalogued_at, "
        "members = excluded.members");
}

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

bool catalogue::may_be_own_file(std::string_view name) const {
    return own_suffix(name).has_value();
}

bool catalogue::is_own_file(std::string_view name, const file_identity& identity) const {
    if (!identity.known) return false;
    const std::optional<std::string_view> suffix = own_suffix(name);
    if (!suffix) return false;
    const std::string companion = file_ + std::string(*suffix);
    return identity.same_place(platform::identity_of(companion.c_str()));
}

bool catalogue::unchanged(std::string_view path, const file_identity& identity,
                          bool containers_checked, std::int64_t& id, std::string& records) {
    if (!identity.known || !looks_up_) return false;
    std::unique_lock<std::mutex> hold(lookup_mutex_);
    if (!lookups_open(hold)) return false;
    lookup_read_->refresh();
    sql_rows& rows = lookup_rows_;
    lookup_values_.assign({sql_value::blob(path)});
    if (lookups_->run(find_file_, lookup_values_, &rows) != sql_status::ok || rows.count != 1)
        return false;
    take_catalogued(rows, 0, lookup_file_);
    if (!is_unchanged(lookup_file_, identity, containers_checked)) return false;
    id = lookup_file_.id;
    records.swap(lookup_file_.records);
    return true;
}

template <typename Ask>
bool catalogue::ask_directory(std::size_t& count, Ask&& ask) {
    count = 0;
    if (file_.empty() || !looks_up_) return false;
    std::unique_lock<std::mutex> hold(lookup_mutex_);
    if (!lookups_open(hold)) return false;
    lookup_read_->refresh();
    if (!directory_rows_) directory_rows_ = std::make_unique<directory_rows>(*lookups_);
    return ask(*directory_rows_);
}

bool catalogue::directory_files(std::string_view prefix, std::string_view first,
                                std::string_view last, std::vector<catalogued_file>& into,
                                std::size_t& count) {
    return ask_directory(
        count, [&](directory_rows& rows) { return rows.find(prefix, first, last, into, count); });
}

bool catalogue::directory_first_files(std::string_view prefix, std::size_t most,
                                      std::vector<catalogued_file>& into, std::size_t& count) {
    return ask_directory(
        count, [&](directory_rows& rows) { return rows.find_first(prefix, most, into, count); });
}

std::shared_ptr<const std::vector<stored_member>> catalogue::unchanged_container(
    std::string_view path, const file_identity& identity, std::size_t max_depth) {
    if (!identity.known || !looks_up_) return nullptr;
    std::unique_lock<std::mutex> hold(lookup_mutex_);
    if (!lookups_open(hold)) return nullptr;
    lookup_read_->refresh();
    sql_rows& rows = lookup_rows_;
    if (lookups_->run(find_container_, {sql_value::blob(path)}, &rows) != sql_status::ok ||
        rows.count != 1 || rows.is_null(0, 5))
        return nullptr;
    const bool same = rows.number(0, 0) == static_cast<std::int64_t>(identity.size) &&
                      rows.number(0, 1) == identity.mtime_ns &&
                      rows.number(0, 2) == static_cast<std::int64_t>(identity.device) &&
                      rows.number(0, 3) == static_cast<std::int64_t>(identity.inode) &&
                      rows.number(0, 4) == static_cast<std::int64_t>(max_depth);
    if (!same) return nullptr;
    std::vector<std::string> members;
    if (!member_list_of(*rows.at(0, 5), members) || members.empty()) return nullptr;
    auto found = std::make_shared<std::vector<stored_member>>();
    found->reserve(members.size());
    for (const std::string& member : members) {
        if (lookups_->run(find_member_, {sql_value::blob(path), sql_value::string(member)},
                          &rows) != sql_status::ok ||
            rows.count != 1)
            return nullptr;
        // Rewritten since, by a run that read the file as it is now or failed on it.
        const bool of_this_file = rows.number(0, 2) == identity.mtime_ns &&
                                  rows.number(0, 3) == static_cast<std::int64_t>(identity.device) &&
                                  rows.number(0, 4) == static_cast<std::int64_t>(identity.inode);
        if (!of_this_file || rows.is_null(0, 1) || rows.at(0, 1)->empty()) return nullptr;
        found->push_back({rows.number(0, 0), *rows.at(0, 1)});
    }
    return found;
}

std::int64_t catalogue::known_input(std::string_view path, std::string_view member) {
    if (tallied()) {
        if (tally_.first_meeting(path, member)) return -1;
        stop_tallying();
    }
    drain();
    const std::lock_guard<std::mutex> hold(mutex_);
    before_query();
    values_.assign({sql_value::blob(path), sql_value::string(member)});
    if (db_->run(s_->find_input, values_, &rows_) != sql_status::ok || rows_.count != 1) return -1;
    return as_integer(rows_.at(0, 0));
}

std::uint64_t catalogue::seen(std::string_view key, std::int64_t input) {
    if (tallied() && run_tally::holds_form(key)) {
        const run_tally::holders* held = tally_.find(key);
        if (held == nullptr) return 0;
        // Counted once the last input that holds it is written: one the database refused
        // stops the tally, and is then counted by nobody.
        const std::uint32_t inputs = held->inputs;
        wait_stored(held->last);
        if (tallied()) return inputs;
    }
    drain();
    const std::lock_guard<std::mutex> hold(mutex_);
    before_query();
    values_.assign({sql_value::string(key), sql_value::number(input)});
    if (db_->run(s_->seen, values_, &rows_) != sql_status::ok || rows_.count != 1) return 0;
    return static_cast<std::uint64_t>(as_integer(rows_.at(0, 0)));
}

void catalogue::seen_in(std::int64_t input,
                        std::vector<std::pair<std::uint64_t, std::uint64_t>>& counts) {
    counts.clear();
    const std::lock_guard<std::mutex> hold(mutex_);
    before_query();
    values_.assign({sql_value::number(input)});
    if (db_->run(s_->seen_in, values_, &rows_) != sql_status::ok) return;
    for (std::size_t row = 0; row < rows_.count; ++row)
        counts.emplace_back(static_cast<std::uint64_t>(as_integer(rows_.at(row, 0))),
                            static_cast<std::uint64_t>(as_integer(rows_.at(row, 1))));
}

// Inside a transaction of inputs a query needs nothing more.
void catalogue::before_query() {
    if (batch_.empty()) read_.refresh();
}

// The walk may wait long between look-ups (a large file ahead of it in the queue).
void catalogue::end_old_lookups() {
    const std::lock_guard<std::mutex> hold(lookup_mutex_);
    if (lookup_read_ && lookup_read_->old()) lookup_read_->end();
}

template <typename Work>
bool catalogue::in_transaction(Work&& work) {
    read_.end();
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        const sql_status began = db_->begin_write();
        last_status_ = began;
        if (began == sql_status::ok && work()) {
            last_status_ = db_->commit();
            if (last_status_ == sql_status::ok) return true;
        }
        error_ = db_->error();
        db_->rollback();
        if (last_status_ != sql_status::busy) return false;
        pause(attempt);
    }
    return false;
}

bool catalogue::store_images(std::vector<image_row>& images) {
    // Written apart from the input, so that what waits is committed first.
    const bool committed = flush();
    std::sort(images.begin(), images.end(),
              [](const image_row& a, const image_row& b) { return a.key < b.key; });
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::string_view now = clock_.now();
    const bool stored = in_transaction([&] { return put_images(images, now); });
    images.clear();
    return committed && stored;
}

bool catalogue::open_batch() {
    read_.end();
    for (int attempt = 0; attempt < most_attempts; ++attempt) {
        last_status_ = db_->begin_write();
        if (last_status_ == sql_status::ok) {
            others_wrote();
            batch_started_ = std::chrono::steady_clock::now();
            return true;
        }
        error_ = db_->error();
        db_->rollback();
        if (last_status_ != sql_status::busy) return false;
        pause(attempt);
    }
    return false;
}

// Commits the open transaction; when another writer forced it back, writes its inputs
// again in a new one.
// After another writer forced the batch back: every input waiting goes in again, in one
// transaction of its own.
bool catalogue::store_batch_again(std::string_view now) {
    return in_transaction([&] {
        for (const input_rows& input : batch_)
            if (!store_once(input, now)) return false;
        return true;
    });
}

bool catalogue::commit_batch() {
    if (batch_.empty()) return true;
    last_status_ = db_->commit();
    bool committed = last_status_ == sql_status::ok;
    if (!committed) {
        error_ = db_->error();
        db_->rollback();
        committed = last_status_ == sql_status::busy && store_batch_again(clock_.now());
    }
    end_batch();
    return committed;
}

// The input's rows wait in the batch; what the caller keeps in their place are the
// buffers of one committed before, so that the next input fills capacity already there
// instead of taking memory that the commit then gives back.
void catalogue::keep_in_batch(input_rows& input) {
    batch_.push_back(std::move(input));
    if (spare_.empty()) return;
    input = std::move(spare_.back());
    spare_.pop_back();
}

void catalogue::end_batch() {
    for (input_rows& done : batch_) spare_.push_back(std::move(done));
    batch_.clear();
    batch_bytes_ = 0;
}

// A commit while the run goes on: its pages are copied behind it. The last one, at the
// end of the run, is left to the close, which would copy them again anyway.
bool catalogue::commit_batch_behind() {
    const bool committed = commit_batch();
    if (committed && !stopping_) {
        checkpoint_due_ = true;
        wake_.notify_all();
    }
    return committed;
}

bool catalogue::flush() {
    drain();
    const std::lock_guard<std::mutex> hold(mutex_);
    read_.end();
    if (!commit_batch()) commit_failed_ = true;
    return !commit_failed_ && !refused_;
}

bool catalogue::store(input_rows& input) {
    // In one order everywhere, so two writers that share images never wait on each other
    // in a circle.
    std::sort(input.images.begin(), input.images.end(),
              [](const image_row& a, const image_row& b) { return a.key < b.key; });
    std::sort(input.sightings.begin(), input.sightings.end(),
              [](const image_sighting& a, const image_sighting& b) {
                  return a.key != b.key ? a.key < b.key : a.offset < b.offset;
              });
    if (tallied()) return hand_over(input);
    tally_.forget();
    drain();
    return store_now(input);
}

// The input is counted by the tally at once, for the records after it, and written by
// the writer's thread meanwhile; what the caller keeps in its place are the buffers of
// one written before.
bool catalogue::hand_over(input_rows& input) {
    const std::uint64_t number = ++handed_count_;
    const image_key* last = nullptr;
    for (const image_sighting& sighting : input.sightings) {
        if (last != nullptr && *last == sighting.key) continue;
        last = &sighting.key;
        tally_.hold(std::string_view(sighting.key.data(), sighting.key.size()), number);
    }
    if (tally_.full()) stop_tallying();
    const std::size_t weight = weight_of(input);
    std::unique_lock<std::mutex> hold(handed_mutex_);
    if (handed_bytes_ >= most_handed_bytes) {
        writer_wake_.notify_all();
        written_changed_.wait(hold, [&] { return handed_bytes_ < most_handed_bytes; });
    }
    handed_bytes_ += weight;
    handed_.push_back(std::move(input));
    ++handed_total_;
    if (handed_back_.empty()) {
        input = input_rows{};
    } else {
        input = std::move(handed_back_.back());
        handed_back_.pop_back();
    }
    if (writer_waiting_ && (handed_.size() >= wake_inputs || handed_bytes_ >= wake_bytes))
        writer_wake_.notify_all();
    return true;
}

void catalogue::write_handed() {
    std::vector<input_rows> taken;
    std::unique_lock<std::mutex> hold(handed_mutex_);
    for (;;) {
        writer_waiting_ = true;
        writer_wake_.wait(hold, [&] { return !handed_.empty() || writer_stopping_; });
        writer_waiting_ = false;
        if (handed_.empty()) return;
        taken.swap(handed_);
        hold.unlock();
        std::size_t weight = 0;
        for (input_rows& input : taken) {
            weight += weight_of(input);
            if (store_now(input)) continue;
            const std::lock_guard<std::mutex> refusing(mutex_);
            refused_ = true;
            stop_tallying();
        }
        hold.lock();
        handed_bytes_ -= weight;
        written_.fetch_add(taken.size(), std::memory_order_release);
        for (input_rows& spare : taken)
            if (handed_back_.size() < most_handed_back) handed_back_.push_back(std::move(spare));
        taken.clear();
        written_changed_.notify_all();
    }
}

// Inputs too few to wake the writer's thread by themselves are written within a tick of
// the committer, and so committed as soon as they would have been without it.
void catalogue::wake_idle_writer() {
    if (!writer_.joinable()) return;
    const std::lock_guard<std::mutex> hold(handed_mutex_);
    if (writer_waiting_ && !handed_.empty()) writer_wake_.notify_all();
}

// Until every input handed over is written: the database is then asked as it would have
// been had the run written each input itself.
void catalogue::drain() {
    if (!writer_.joinable()) return;
    std::unique_lock<std::mutex> hold(handed_mutex_);
    const std::uint64_t all = handed_total_;
    if (written_.load(std::memory_order_acquire) == all) return;
    writer_wake_.notify_all();
    written_changed_.wait(hold, [&] { return written_.load(std::memory_order_acquire) == all; });
}

void catalogue::wait_stored(std::uint64_t input) {
    if (written_.load(std::memory_order_acquire) >= input) return;
    std::unique_lock<std::mutex> hold(handed_mutex_);
    writer_wake_.notify_all();
    written_changed_.wait(hold, [&] { return written_.load(std::memory_order_acquire) >= input; });
}

bool catalogue::store_now(input_rows& input) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::string_view now = clock_.now();
    if (batch_.empty() && !open_batch()) return false;
    if (!store_once(input, now)) return store_failed(input, now);
    batch_bytes_ += weight_of(input);
    keep_in_batch(input);
    const bool full = batch_.size() >= batch_inputs || batch_bytes_ >= batch_bytes ||
                      std::chrono::steady_clock::now() - batch_started_ >= batch_age;
    return !full || commit_batch_behind();
}

// An input that could not be written takes its whole transaction back with it: a
// savepoint for each input would have kept the others, but cost a statement and a copy of
// each page it touched for every input. The inputs before it go in again, in a
// transaction of their own.
bool catalogue::store_failed(input_rows& input, std::string_view now) {
    const sql_status status = last_status_;
    const std::string why = db_->error();
    db_->rollback();
    if (status == sql_status::busy) {
        // Forced back by another writer: this input goes in again with the others.
        keep_in_batch(input);
        const bool again = store_batch_again(now);
        end_batch();
        return again;
    }
    if (!batch_.empty() && !store_batch_again(now)) commit_failed_ = true;
    end_batch();
    error_ = why;
    return false;
}

bool catalogue::store_container(const container_rows& container) {
    if (!flush()) return false;
    const std::string members = member_list_text(container.members);
    const file_identity& id = container.identity;
    const std::lock_guard<std::mutex> hold(mutex_);
    const std::string_view now = clock_.now();
    return in_transaction([&] {
        values_.assign({sql_value::blob(container.path), sql_value::string(container.path_text),
                        sql_value::number(id.size), sql_value::number(id.mtime_ns),
                        sql_value::number(id.device), sql_value::number(id.inode),
                        sql_value::number(static_cast<std::uint64_t>(container.max_depth)),
                        sql_value::string(now), sql_value::string(members)});
        last_status_ = db_->run(s_->put_container, values_, nullptr);
        return last_status_ == sql_status::ok;
    });
}

// new_image_ids_ gets the id of each image this put in, in the images' order, and -1 for
// one the table held already.
bool catalogue::put_images(const std::vector<image_row>& images, std::string_view now) {
    new_image_ids_.clear();
    for (const image_row& image : images) {
        values_.clear();
        values_.push_back(sql_value::string(std::string_view(image.key.data(), image.key.size())));
        values_.push_back(sql_value::flag(image.header_only));
        image.fields.append_values(values_);
        values_.push_back(sql_value::string(now));
        last_status_ = db_->run(s_->put_image, values_, &rows_);
        if (last_status_ != sql_status::ok) return false;
        new_image_ids_.push_back(db_->inserted_id(rows_));
    }
    return true;
}

// The id of the image with this key: from those the input just put in when it is one of
// them (both are in key order, and `next` moves along the images), else asked for.
std::int64_t catalogue::image_id_of(const input_rows& input, const image_key& key,
                                    std::size_t& next) {
    while (next < input.images.size() && input.images[next].key < key) ++next;
    if (next < input.images.size() && input.images[next].key == key && new_image_ids_[next] >= 0)
        return new_image_ids_[next];
    values_.assign({sql_value::string(std::string_view(key.data(), key.size()))});
    last_status_ = db_->run(s_->image_id, values_, &rows_);
    if (last_status_ != sql_status::ok || rows_.count != 1) return -1;
    return as_integer(rows_.at(0, 0));
}

bool catalogue::store_once(const input_rows& input, std::string_view now) {
    sql_connection& db = *db_;
    if (!put_images(input.images, now)) return false;
    const file_identity& id = input.identity;
    const auto known = [&id](auto value) {
        return id.known ? sql_value::number(value) : sql_value::none();
    };
    values_.assign({sql_value::blob(input.path), sql_value::string(input.path_text),
                    sql_value::string(input.member), sql_value::number(input.size),
                    known(id.mtime_ns), known(id.device), known(id.inode), sql_value::string(now),
                    sql_value::flag(input.complete), sql_value::flag(input.containers_checked),
                    sql_value::string(input.records)});
    last_status_ = db.run(s_->put_input, values_, &rows_);
    if (last_status_ != sql_status::ok) return false;
    std::int64_t input_id = db.inserted_id(rows_);
    // A row just made has no sightings to forget while the catalogue holds none but this
    // run's.
    const bool forget = input_id < 0 || !only_ours_;
    if (input_id < 0) {
        values_.assign({sql_value::string(input.path_text), sql_value::number(input.size),
                        known(id.mtime_ns), known(id.device), known(id.inode),
                        sql_value::string(now), sql_value::flag(input.complete),
                        sql_value::flag(input.containers_checked), sql_value::string(input.records),
                        sql_value::blob(input.path), sql_value::string(input.member)});
        last_status_ = db.run(s_->update_input, values_, nullptr);
        if (last_status_ != sql_status::ok) return false;
        values_.assign({sql_value::blob(input.path), sql_value::string(input.member)});
        last_status_ = db.run(s_->find_input, values_, &rows_);
        if (last_status_ != sql_status::ok || rows_.count != 1) return false;
        input_id = as_integer(rows_.at(0, 0));
    }
    values_.assign({sql_value::number(input_id)});
    if (forget) last_status_ = db.run(s_->forget_sightings, values_, nullptr);
    if (last_status_ != sql_status::ok) return false;
    const image_key* last_key = nullptr;
    std::int64_t image_id = 0;
    std::size_t next_image = 0;
    for (const image_sighting& sighting : input.sightings) {
        if (last_key == nullptr || *last_key != sighting.key) {
            image_id = image_id_of(input, sighting.key, next_image);
            if (image_id < 0) return false;
            last_key = &sighting.key;
        }
        values_.assign({sql_value::number(image_id), sql_value::number(input_id),
                        sql_value::number(sighting.offset)});
        last_status_ = db.run(s_->put_sighting, values_, nullptr);
        if (last_status_ != sql_status::ok) return false;
    }
    return true;
}

}  // namespace zorvane::catalog
