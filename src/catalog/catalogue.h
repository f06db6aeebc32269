// The catalogue: a database of every input scanned, every distinct image and every place
// an image was seen. Opened once per run; one input at a time is being catalogued, and
// its rows go in in one transaction once its end record has been written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sql_connection.h"
#include "io/file_identity.h"

namespace zorvane::catalog {

// One image of the input being catalogued: its key, where it lies, and its record line.
struct image_sighting {
    std::string key;  // lowercase hex SHA-256
    bool header_only = false;
    std::uint64_t offset = 0;
    std::size_t line_begin = 0;  // of its record in the input's records
    std::size_t line_end = 0;
};

// What the catalogue keeps of one input.
struct input_rows {
    std::string path;        // its bytes
    std::string path_text;   // as its records show it
    std::string member;      // '' for a file, else the names as JSON
    file_identity identity;  // of the file (its container's, for a member)
    std::uint64_t size = 0;  // bytes scanned
    bool complete = false;   // read to its end without an error
    bool containers_checked = false;
    std::string records;  // without "seen"
    std::vector<image_sighting> images;
};

class catalogue {
  public:
    // `where` is a file path or a postgresql:// URI. Creates the schema in a new
    // catalogue, migrates an older one; nothing, with the reason, when the catalogue
    // cannot be used (a newer schema, a directory, a server that refuses).
    static std::unique_ptr<catalogue> open(const std::string& where, std::string& error);

    catalogue(std::unique_ptr<sql_connection> db, std::string file);
    ~catalogue();
    catalogue(const catalogue&) = delete;
    catalogue& operator=(const catalogue&) = delete;

    // True for the catalogue's own file, and its -wal, -shm and -journal companions,
    // met as `name` in a walk with this identity.
    bool is_own_file(std::string_view name, const file_identity& identity) const;

    // The records a file gave when it was last catalogued complete, when it is the same
    // now (size, change time, device, inode) and was then scanned the way it would be
    // now; nothing otherwise. Safe to call from another thread than the rest.
    std::shared_ptr<const std::string> unchanged(std::string_view path,
                                                 const file_identity& identity,
                                                 bool containers_checked);

    // The id an input had in the catalogue already, or -1.
    std::int64_t known_input(std::string_view path, std::string_view member);
    // How many inputs other than `input` hold the image with this key.
    std::uint64_t seen(std::string_view key, std::int64_t input);

    // Writes the input's rows in one transaction, in place of what it had; tries again
    // while another writer holds the database. False, with error(), when it could not.
    bool store(input_rows& input);
    const std::string& error() const { return error_; }

  private:
    bool store_once(const input_rows& input, std::string_view now);
    void prepare_statements();

    std::unique_ptr<sql_connection> db_;
    std::string file_;  // the SQLite file; empty for a server
    std::mutex mutex_;
    std::string error_;
    sql_status last_status_ = sql_status::ok;
    sql_rows rows_;
    std::vector<sql_value> values_;
    struct statements;
    std::unique_ptr<statements> s_;
};

}  // namespace zorvane::catalog
