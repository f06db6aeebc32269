// The "seen" counts of files the walk is about to give from the catalogue, asked on a
// thread and a connection of their own as soon as their directory's rows are known, for
// the catalogue's thread to take as it replays each file: asked there, they were most of
// that thread's work over an unchanged tree, and the run waited for it at its end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "catalog/sql_connection.h"

namespace zorvane::catalog {

class seen_ahead {
  public:
    // `file`: the SQLite catalogue, read on a connection of this one's own.
    explicit seen_ahead(std::string file) : file_(std::move(file)) {}
    ~seen_ahead();
    seen_ahead(const seen_ahead&) = delete;
    seen_ahead& operator=(const seen_ahead&) = delete;

    // The inputs of files a directory holds unchanged, in the walk's order.
    void ask(const std::vector<std::int64_t>& inputs);
    // True, with the input's counts by offset, when they were asked and are ready; they
    // are taken out. What they say holds only while nothing was written since they were
    // asked: the caller tells by the writer's connection, and stops this one.
    bool take(std::int64_t input, std::vector<std::pair<std::uint64_t, std::uint64_t>>& counts);
    // Nothing more is asked: what was is still counted, then the thread ends, and its
    // connection with it.
    void finish();
    // Nothing more is asked or given (the run has written, or ends).
    void stop();

  private:
    struct row {
        std::int64_t input = -1;  // -1: taken
        bool sighted = false;     // false: the input holds no image
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
    };
    void run();
    bool count(sql_connection& db, sql_connection::statement query, std::int64_t input,
               sql_rows& rows);
    std::size_t find(std::int64_t input) const;
    void compact();

    const std::string file_;
    std::mutex mutex_;
    std::condition_variable asked_;
    std::vector<std::int64_t> waiting_;  // inputs asked for, not yet counted
    std::vector<row> ready_;             // each input's rows together
    std::size_t next_ = 0;               // where the next input to take most likely starts
    bool finishing_ = false;
    bool stopping_ = false;
    std::thread thread_;  // started at the first ask
};

}  // namespace zorvane::catalog
