// The catalogue's rows for the directories a walk is about to enter, asked on a thread of
// its own while the walk lists and hands on the files of the one before: over an
// unchanged tree the query of each directory took as long as everything else the walk
// did for it, one after the other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "catalog/catalogued_rows.h"
#include "driver/catalogue_hook.h"

namespace zorvane {

class directory_lookahead {
  public:
    // Rows asked for one directory ahead, at most: as many as the walk checks at once.
    explicit directory_lookahead(catalogue_hook& catalogue, std::size_t most_rows);
    ~directory_lookahead() { end(); }
    directory_lookahead(const directory_lookahead&) = delete;
    directory_lookahead& operator=(const directory_lookahead&) = delete;

    // The directories the walk expects to enter next, in its order, each as its files'
    // paths begin: their rows are asked for from now on, and those of directories no
    // longer expected are let go.
    void expect(const std::vector<std::string>& prefixes);
    // Nothing more is asked ahead; the thread ends.
    void end();

    // What the catalogue holds of the files directly in `prefix` with names from `first`
    // to `last`, as catalogue_hook::directory_files gives it: from the rows asked ahead
    // when they cover those names, else asked now.
    bool find(const std::string& prefix, std::string_view first, std::string_view last,
              std::vector<catalog::catalogued_file>& into, std::size_t& count);

  private:
    enum class state { waiting, asking, answered };
    struct directory {
        std::string prefix;
        state now = state::waiting;
        bool found = false;  // the catalogue could be asked
        std::vector<catalog::catalogued_file> rows;
        std::size_t count = 0;
        std::size_t bytes = 0;  // of the records among the rows
    };

    bool covers(const directory& asked, std::string_view last) const;
    void ask_ahead();
    directory* next_waiting();
    std::size_t held_bytes() const;

    catalogue_hook& catalogue_;
    const std::size_t most_rows_;
    std::mutex mutex_;
    std::condition_variable wake_;      // the thread waits for a directory to ask for
    std::condition_variable answered_;  // find() waits for the one being asked for
    std::deque<std::unique_ptr<directory>> ahead_;
    // Vectors of rows given back by find(), for their capacity.
    std::vector<std::vector<catalog::catalogued_file>> spare_;
    bool unusable_ = false;  // the catalogue cannot be asked so: nothing more is asked ahead
    bool stopping_ = false;
    std::thread thread_;  // started at the first directory expected
};

}  // namespace zorvane
