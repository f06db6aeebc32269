// What a walk with a catalogue learns of the files ahead of it in a directory without
// opening any: each one's identity, from the walk's look at its entry, and, when the
// catalogue holds it unchanged, what it holds. A directory's files are asked for in one
// query, so that a run over an unchanged tree costs about what listing it does.
#pragma once

#include <cstddef>
#include <string>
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
    explicit entry_checks(catalogue_hook& catalogue);
    ~entry_checks();
    entry_checks(const entry_checks&) = delete;
    entry_checks& operator=(const entry_checks&) = delete;

    // The check of the file `walk` just gave, `name` in `directory`, whose whole path is
    // `path` and whose entry gave `identity`; valid until the next call. The catalogue is
    // asked for the files after it with it.
    checked_file& check(const path_walk& walk, const platform::directory& directory,
                        const std::string& path, const std::string& name,
                        const file_identity& identity);
    // Once the walk has ended: the look-ups ahead end too, while the rest of the run
    // finishes.
    void end();

  private:
    void start_round(const path_walk& walk, const platform::directory& directory,
                     const std::string& path, const std::string& name);
    void match(const std::string& name);

    catalogue_hook& catalogue_;
    // The files asked for in one query, and where the walk is among them.
    const platform::directory* directory_ = nullptr;
    std::string prefix_;  // their directory's path, as it starts theirs
    std::vector<std::string> names_;
    std::size_t at_ = 0;
    bool looked_up_ = false;
    std::vector<catalog::catalogued_file> rows_;
    std::size_t row_count_ = 0;
    std::size_t row_ = 0;  // the first row whose name is not before the walk's file
    checked_file result_;
    // The rows of the directories the walk enters next are asked for meanwhile.
    directory_lookahead lookahead_;
    std::vector<std::string> expected_;
};

}  // namespace zorvane
