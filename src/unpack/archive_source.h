// What the archive library reads of one level: first the bytes read to decide what the
// data is, then the rest of the source. While a weak sign is on probation every byte
// given is kept, to be given out again as plain data if the sign fails. Headers that would
// make the library allocate beyond bounds are refused before it sees them.
#pragma once

#include <archive.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "io/aligned_buffer.h"
#include "io/ring_pool.h"
#include "unpack/archive_reader.h"
#include "unpack/cpio_name_guard.h"
#include "unpack/zip_claim_guard.h"
#include "unpack/zip_stored_names.h"

namespace zorvane {

struct archive_source {
    static constexpr const char* long_name = "a member name longer than 64 KiB";
    static constexpr const char* unreadable = "the data could not be read to its end";
    static constexpr std::size_t piece = 256 * 1024;
    // What a probation may hold of a stream: far more than a first header needs.
    static constexpr std::size_t probation_bound = 4 * 1024 * 1024;
    static_assert(container_look <= piece, "the first bytes are given as one piece");

    archive_source(byte_stream& s, seekable_stream* at, std::shared_ptr<ring_pool> from)
        : stream(s), seekable(at), pool(std::move(from)) {}
    ~archive_source() {
        if (pool && buffer.size() != 0) pool->give_back(std::move(buffer));
    }
    archive_source(const archive_source&) = delete;
    archive_source& operator=(const archive_source&) = delete;

    byte_stream& stream;
    seekable_stream* seekable;
    // Taken at the library's first read: data found plain never needs it.
    std::shared_ptr<ring_pool> pool;
    aligned_buffer buffer;           // the kernel copies a file's or a pipe's bytes into it
    std::vector<std::uint8_t> kept;  // the first bytes, and all given while on probation
    bool head_given = false;
    bool on_probation = false;  // keeping what is given, to give it out again
    bool replayable = true;     // `kept` still holds every byte given
    std::int64_t position = 0;  // of the next byte given, in the source
    bool guard_names = false;   // a cpio archive
    cpio_name_guard names;
    bool zip = false;
    zip_stored_names zip_names;
    zip_claim_guard zip_claims;
    const char* refusal = nullptr;  // set when the next bytes are refused

    // The library's read and seek callbacks, `client` being the archive_source.
    static la_ssize_t read(archive* a, void* client, const void** into);
    static la_int64_t seek(archive* a, void* client, la_int64_t offset, int whence);

  private:
    std::uint8_t* room() {
        if (buffer.size() == 0) buffer = pool ? pool->take(piece) : aligned_buffer(piece);
        return buffer.data();
    }
    la_ssize_t give(const std::uint8_t* bytes, std::size_t n, archive* a, bool keep);
    static la_ssize_t fail(archive* a, const char* why);
};

}  // namespace zorvane
