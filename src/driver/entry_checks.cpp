#include "driver/entry_checks.h"

#include <utility>

namespace zorvane {
namespace {

// Files asked for in one query: enough that a query is small beside the work on its
// files, few enough that the records held for them stay small.
constexpr std::size_t round_files = 256;
// Directories whose rows are asked for ahead of the walk: one is enough while the
// query of one takes no longer than the rest of the walk's work on the one before.
constexpr std::size_t directories_expected = 2;

}  // namespace

entry_checks::entry_checks(catalogue_hook& catalogue)
    : catalogue_(catalogue), lookahead_(catalogue, round_files) {}

entry_checks::~entry_checks() {
    end();
}

void entry_checks::end() {
    lookahead_.end();
    catalogue_.walk_ended();
}

checked_file& entry_checks::check(const path_walk& walk, const platform::directory& directory,
                                  const std::string& path, const std::string& name,
                                  const file_identity& identity) {
    if (directory_ != &directory || at_ >= names_.size() || names_[at_] != name)
        start_round(walk, directory, path, name);
    ++at_;
    result_.identity = identity;
    result_.looked_up = looked_up_;
    result_.unchanged = false;
    if (looked_up_) match(name);
    return result_;
}

void entry_checks::start_round(const path_walk& walk, const platform::directory& directory,
                               const std::string& path, const std::string& name) {
    walk.files_ahead(names_, round_files);
    if (names_.empty() || names_.front() != name) names_.assign(1, name);
    directory_ = &directory;
    prefix_.assign(path, 0, path.size() - name.size());
    at_ = 0;
    row_ = 0;
    looked_up_ = lookahead_.find(prefix_, names_.front(), names_.back(), rows_, row_count_);
    walk.directories_ahead(expected_, directories_expected);
    lookahead_.expect(expected_);
}

// The rows and the walk's files both come in byte order of the names.
void entry_checks::match(const std::string& name) {
    while (row_ < row_count_ && rows_[row_].name < name) ++row_;
    if (row_ == row_count_ || rows_[row_].name != name) return;
    catalog::catalogued_file& row = rows_[row_];
    if (!catalog::is_unchanged(row, result_.identity, catalogue_.containers_checked())) return;
    result_.unchanged = true;
    std::swap(result_.held, row);
    ++row_;  // given away: what it holds now is the last file's
}

}  // namespace zorvane
