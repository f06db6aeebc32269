// What a walk with a catalogue learns of the files ahead of it in a directory without
// opening any: each one's identity and, when the catalogue holds it unchanged, what it
// holds. A directory's files are asked for in one query, while a few threads look at
// their entries, so that a run over an unchanged tree costs about what listing it does.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalogued_rows.h"
#include "driver/catalogue_hook.h"
#include "driver/directory_lookahead.h"
#include "driver/path_walk.h"
#include "io/file_identity.h"
#include "platform/directories.h"

namespace zorvane {

struct checked_file {
    file_identity identity;  // from the entry; not known where only an open tells
    bool looked_up = false;  // false: the catalogue could not be asked so
    bool unchanged = false;
    catalog::catalogued_file held;  // when unchanged
};

class entry_checks {
  public:
    // `helpers`: threads besides the walk's own that look at entries.
    entry_checks(catalogue_hook& catalogue, std::size_t helpers);
    ~entry_checks();
    entry_checks(const entry_checks&) = delete;
    entry_checks& operator=(const entry_checks&) = delete;

    // The check of the file `walk` just gave, `name` in `directory`, whose whole path is
    // `path`; valid until the next call. The files after it are checked with it.
    checked_file& check(const path_walk& walk, const platform::directory& directory,
                        const std::string& path, const std::string& name);
    // Once the walk has ended: the threads end too, while the rest of the run finishes.
    void end();

  private:
    void check_ahead(const path_walk& walk);
    void look_at_entries();
    void match();
    void help();

    catalogue_hook& catalogue_;
    std::size_t helper_count_;
    // The files being checked, and where the walk is among them.
    const platform::directory* directory_ = nullptr;
    std::string prefix_;  // their directory's path, as it starts theirs
    std::vector<std::string> names_;
    std::vector<checked_file> results_;
    std::size_t at_ = 0;
    std::atomic<std::size_t> next_{0};  // the next entry to look at, on any thread
    std::vector<catalog::catalogued_file> rows_;
    std::size_t row_count_ = 0;
    // The rows of the directories the walk enters next are asked for meanwhile.
    directory_lookahead lookahead_;
    std::vector<std::string> expected_;
    // Helpers, started at the first directory with enough files, wait for a round.
    std::vector<std::thread> helpers_;
    std::mutex mutex_;
    std::condition_variable round_started_;
    std::condition_variable round_ended_;
    std::uint64_t round_ = 0;
    std::size_t helping_ = 0;  // helpers still in the round
    bool stopping_ = false;
};

}  // namespace zorvane
