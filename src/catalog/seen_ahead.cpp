#include "catalog/seen_ahead.h"

#include <algorithm>

#include "catalog/sqlite_connection.h"

namespace zorvane::catalog {
namespace {

// Rows held at most, counted and not yet taken, and inputs waiting: the walk runs a few
// directories ahead of the replay, and a tree of huge directories may run further. An
// input past them is asked for by the catalogue's thread itself.
constexpr std::size_t most_ready = 16 * 1024;
constexpr std::size_t most_waiting = 4 * 1024;
constexpr std::size_t inputs_at_once = 16;

// As the catalogue's own query: how many other inputs hold each image, by offset.
constexpr const char* seen_in_sql =
    "SELECT s.\"offset\", (SELECT count(DISTINCT o.input_id) FROM sightings o WHERE "
    "o.image_id = s.image_id AND o.input_id <> s.input_id) FROM sightings s "
    "WHERE s.input_id = ? ORDER BY s.\"offset\"";

}  // namespace

seen_ahead::~seen_ahead() {
    stop();
    if (thread_.joinable()) thread_.join();
}

void seen_ahead::ask(const std::vector<std::int64_t>& inputs) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (stopping_) return;
        for (const std::int64_t input : inputs) {
            if (waiting_.size() >= most_waiting) break;
            waiting_.push_back(input);
        }
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    asked_.notify_one();
}

void seen_ahead::finish() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        finishing_ = true;
    }
    asked_.notify_one();
}

void seen_ahead::stop() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        waiting_.clear();
        ready_.clear();
        next_ = 0;
    }
    asked_.notify_one();
}

void seen_ahead::run() {
    std::string error;
    const std::unique_ptr<sql_connection> db = open_sqlite_lookups(file_, error);
    if (!db) return;
    const sql_connection::statement query = db->prepare(seen_in_sql);
    sql_rows rows;
    rows.numbers_apart = true;
    std::vector<std::int64_t> inputs;
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        asked_.wait(hold, [this] { return stopping_ || finishing_ || !waiting_.empty(); });
        if (stopping_ || waiting_.empty()) return;
        // A few at a time: those the replay passes meanwhile are dropped from the front.
        const std::size_t taken = std::min(waiting_.size(), inputs_at_once);
        inputs.assign(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
        waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
        hold.unlock();
        // One read for them all: their counts are of one moment.
        db->begin_read();
        for (const std::int64_t input : inputs) {
            if (!count(*db, query, input, rows)) break;
        }
        db->rollback();
        hold.lock();
    }
}

bool seen_ahead::count(sql_connection& db, sql_connection::statement query, std::int64_t input,
                       sql_rows& rows) {
    if (db.run(query, {sql_value::number(input)}, &rows) != sql_status::ok) return true;
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return false;
    compact();
    if (ready_.size() + rows.count + 1 > most_ready) return true;
    if (rows.count == 0) ready_.push_back({input, false, 0, 0});
    for (std::size_t at = 0; at < rows.count; ++at)
        ready_.push_back({input, true, static_cast<std::uint64_t>(rows.number(at, 0)),
                          static_cast<std::uint64_t>(rows.number(at, 1))});
    return true;
}

// Those before the next to take were taken, or are of files that were read instead.
void seen_ahead::compact() {
    if (next_ < ready_.size() / 2) return;
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(next_));
    next_ = 0;
}

// Files are replayed in the order their directories were asked for: the search starts
// where the last input taken ended.
std::size_t seen_ahead::find(std::int64_t input) const {
    for (std::size_t at = next_; at < ready_.size(); ++at)
        if (ready_[at].input == input) return at;
    for (std::size_t at = 0; at < next_ && at < ready_.size(); ++at)
        if (ready_[at].input == input) return at;
    return ready_.size();
}

bool seen_ahead::take(std::int64_t input,
                      std::vector<std::pair<std::uint64_t, std::uint64_t>>& counts) {
    counts.clear();
    const std::lock_guard<std::mutex> hold(mutex_);
    if (stopping_) return false;
    const std::size_t first = find(input);
    if (first == ready_.size()) {
        // The replay is ahead: what waits before this input would come too late.
        const auto passed = std::find(waiting_.begin(), waiting_.end(), input);
        if (passed != waiting_.end()) waiting_.erase(waiting_.begin(), passed);
        return false;
    }
    std::size_t end = first;
    for (; end < ready_.size() && ready_[end].input == input; ++end) {
        if (ready_[end].sighted) counts.emplace_back(ready_[end].offset, ready_[end].count);
        ready_[end].input = -1;
    }
    if (first >= next_) next_ = end;
    return true;
}

}  // namespace zorvane::catalog
