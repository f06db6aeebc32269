#include "driver/entry_checks.h"

#include <utility>

namespace zorvane {
namespace {

// Files checked in one round: enough that a query and the helpers' hand-over are small
// beside the round's work, few enough that the records held for them stay small.
constexpr std::size_t round_files = 256;
// Fewer entries than this are looked at on the walk's thread alone.
constexpr std::size_t shared_from = 32;
// Directories whose rows are asked for ahead of the walk: one is enough while the
// query of one takes no longer than the rest of the walk's work on the one before.
constexpr std::size_t directories_expected = 2;

}  // namespace

entry_checks::entry_checks(catalogue_hook& catalogue, std::size_t helpers)
    : catalogue_(catalogue), helper_count_(helpers), lookahead_(catalogue, round_files) {}

entry_checks::~entry_checks() {
    end();
}

void entry_checks::end() {
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        stopping_ = true;
    }
    round_started_.notify_all();
    for (std::thread& helper : helpers_) helper.join();
    helpers_.clear();
    lookahead_.end();
    catalogue_.walk_ended();
}

checked_file& entry_checks::check(const path_walk& walk, const platform::directory& directory,
                                  const std::string& path, const std::string& name) {
    if (directory_ == &directory && at_ < names_.size() && names_[at_] == name)
        return results_[at_++];
    walk.files_ahead(names_, round_files);
    if (names_.empty() || names_.front() != name) names_.assign(1, name);
    directory_ = &directory;
    prefix_.assign(path, 0, path.size() - name.size());
    if (results_.size() < names_.size()) results_.resize(names_.size());
    check_ahead(walk);
    at_ = 1;
    return results_.front();
}

// The helpers look at the entries while this thread asks the catalogue, then helps them.
void entry_checks::check_ahead(const path_walk& walk) {
    next_.store(0, std::memory_order_relaxed);
    const bool shared = helper_count_ != 0 && names_.size() >= shared_from;
    if (shared) {
        {
            const std::lock_guard<std::mutex> hold(mutex_);
            if (helpers_.empty() && !stopping_)
                for (std::size_t i = 0; i < helper_count_; ++i)
                    helpers_.emplace_back([this] { help(); });
            ++round_;
            helping_ = helpers_.size();
        }
        round_started_.notify_all();
    }
    const bool looked_up =
        lookahead_.find(prefix_, names_.front(), names_.back(), rows_, row_count_);
    walk.directories_ahead(expected_, directories_expected);
    lookahead_.expect(expected_);
    look_at_entries();
    if (shared) {
        std::unique_lock<std::mutex> hold(mutex_);
        round_ended_.wait(hold, [this] { return helping_ == 0; });
    }
    for (std::size_t at = 0; at < names_.size(); ++at) {
        results_[at].looked_up = looked_up;
        results_[at].unchanged = false;
    }
    if (looked_up) match();
}

void entry_checks::help() {
    std::uint64_t last_round = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            round_started_.wait(hold, [&] { return stopping_ || round_ != last_round; });
            if (stopping_) return;
            last_round = round_;
        }
        look_at_entries();
        const std::lock_guard<std::mutex> hold(mutex_);
        if (--helping_ == 0) round_ended_.notify_all();
    }
}

void entry_checks::look_at_entries() {
    for (std::size_t at = next_.fetch_add(1, std::memory_order_relaxed); at < names_.size();
         at = next_.fetch_add(1, std::memory_order_relaxed))
        results_[at].identity = directory_->identity_of(names_[at]);
}

// Both in byte order of the names.
void entry_checks::match() {
    const bool containers_checked = catalogue_.containers_checked();
    std::size_t row = 0;
    for (std::size_t at = 0; at < names_.size(); ++at) {
        while (row < row_count_ && rows_[row].name < names_[at]) ++row;
        if (row == row_count_) return;
        if (rows_[row].name != names_[at]) continue;
        checked_file& file = results_[at];
        if (!catalog::is_unchanged(rows_[row], file.identity, containers_checked)) continue;
        file.unchanged = true;
        // The row is taken, and what it now holds is no row of this directory's: the next
        // name is looked for past it.
        std::swap(file.held, rows_[row++]);
    }
}

}  // namespace zorvane
