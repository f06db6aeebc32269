#include "driver/directory_lookahead.h"

#include <algorithm>
#include <utility>

namespace zorvane {
namespace {

// Rows asked ahead are held until the walk reaches their directory: the next one is asked
// for only while those held stay below this (a row's records may be large).
constexpr std::size_t most_held_bytes = 8 * 1024 * 1024;
constexpr std::size_t spare_rows = 4;

}  // namespace

directory_lookahead::directory_lookahead(catalogue_hook& catalogue, std::size_t most_rows)
    : catalogue_(catalogue), most_rows_(most_rows) {}

void directory_lookahead::end() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
        unusable_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void directory_lookahead::expect(const std::vector<std::string>& prefixes) {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        if (unusable_) return;
        const auto expected = [&](const std::string& prefix) {
            return std::find(prefixes.begin(), prefixes.end(), prefix) != prefixes.end();
        };
        // The one being asked for stays until its answer; the thread lets it go then.
        ahead_.erase(std::remove_if(ahead_.begin(), ahead_.end(),
                                    [&](const std::unique_ptr<directory>& d) {
                                        return d->now != state::asking && !expected(d->prefix);
                                    }),
                     ahead_.end());
        for (const std::string& prefix : prefixes) {
            const bool known = std::any_of(
                ahead_.begin(), ahead_.end(),
                [&](const std::unique_ptr<directory>& d) { return d->prefix == prefix; });
            if (known) continue;
            ahead_.push_back(std::make_unique<directory>());
            ahead_.back()->prefix = prefix;
        }
        if (!thread_.joinable()) thread_ = std::thread([this] { ask_ahead(); });
    }
    wake_.notify_one();
}

bool directory_lookahead::find(const std::string& prefix, std::string_view first,
                               std::string_view last, std::vector<catalog::catalogued_file>& into,
                               std::size_t& count) {
    {
        std::unique_lock<std::mutex> hold(mutex_);
        const auto at =
            std::find_if(ahead_.begin(), ahead_.end(),
                         [&](const std::unique_ptr<directory>& d) { return d->prefix == prefix; });
        if (at != ahead_.end()) {
            directory& asked = **at;
            answered_.wait(hold, [&] { return asked.now != state::asking; });
            const bool usable = asked.now == state::answered && asked.found && covers(asked, last);
            if (usable) {
                into.swap(asked.rows);
                count = asked.count;
                if (spare_.size() < spare_rows) spare_.push_back(std::move(asked.rows));
            }
            // Only the walk's thread adds and removes directories: `at` still holds.
            ahead_.erase(at);
            if (usable) return true;
        }
    }
    return catalogue_.directory_files(prefix, first, last, into, count);
}

// The rows start at the directory's first file: they hold every name up to `last` when
// they are all it has, or when the last of them is not before `last`.
bool directory_lookahead::covers(const directory& asked, std::string_view last) const {
    if (asked.count < most_rows_) return true;
    return asked.count != 0 && asked.rows[asked.count - 1].name >= last;
}

directory_lookahead::directory* directory_lookahead::next_waiting() {
    for (const std::unique_ptr<directory>& d : ahead_)
        if (d->now == state::waiting) return d.get();
    return nullptr;
}

std::size_t directory_lookahead::held_bytes() const {
    std::size_t bytes = 0;
    for (const std::unique_ptr<directory>& d : ahead_) bytes += d->bytes;
    return bytes;
}

void directory_lookahead::ask_ahead() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        directory* next = nullptr;
        wake_.wait(hold, [&] {
            if (stopping_) return true;
            next = held_bytes() < most_held_bytes ? next_waiting() : nullptr;
            return next != nullptr;
        });
        if (stopping_) return;
        next->now = state::asking;
        if (next->rows.empty() && !spare_.empty()) {
            next->rows = std::move(spare_.back());
            spare_.pop_back();
        }
        hold.unlock();
        const bool found =
            catalogue_.directory_first_files(next->prefix, most_rows_, next->rows, next->count);
        std::size_t bytes = 0;
        for (std::size_t row = 0; row < next->count; ++row) bytes += next->rows[row].records.size();
        hold.lock();
        next->now = state::answered;
        next->found = found;
        next->bytes = bytes;
        // A server is asked for its files one by one.
        if (!found) unusable_ = true;
        answered_.notify_all();
    }
}

}  // namespace zorvane
