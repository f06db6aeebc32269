// Compares the parts of paired images, many pairs at once on the pool's threads: a file's
// bytes read again piece by piece, a stream's from the byte store its scan filled.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "compare/comparison.h"
#include "compare/field_diff.h"
#include "driver/compare_bytes.h"
#include "driver/compare_store.h"
#include "io/aligned_buffer.h"
#include "report/description_fields.h"
#include "scan/work_pool.h"

namespace zorvane {

// Bytes of an image, from `at` in it, that its file could not give.
struct unreadable_span {
    std::uint64_t at = 0;
    std::uint64_t length = 0;
};

// One image of a pair, read from its dump's store, then decoded on a pool's thread.
struct loaded_image {
    image_ref ref;
    std::vector<std::uint8_t> entry_bytes;
    image_entry_view entry;
    const dump_input* input = nullptr;
    image_record record;
    part_layout layout{};
    std::uint64_t held = 0;                 // of the image's first bytes: in its file, and compared
    positional_reader* file = nullptr;      // null for a stream's image
    compare_bytes* stream_bytes = nullptr;  // where a stream's image has its bytes
    description_fields fields;

    bool header_lost = false;  // a file's header could not be read again
    bool header_ready = false;

    // A stream's entry; the store is read by one thread only.
    void read(dump_store& store, const image_ref& image);
    // A file's header, read again on a pool's thread; false when it could not be.
    bool fetch_header();
    // A file's header from bytes read for several images at once.
    void take_header(const std::uint8_t* bytes);
    // `with_fields`: the description's fields as well, for a diff.
    void decode(bool with_fields);
    part_side side(std::size_t part) const { return {layout[part], part == 0 ? 512 : held}; }
};

// A pair, what comparing it found, and its text as the printer gave it.
struct pair_job {
    loaded_image a;
    loaded_image b;
    std::array<part_result, part_count> parts{};
    // The first run of bytes in each image that its file could not give again.
    std::optional<unreadable_span> unreadable_a;
    std::optional<unreadable_span> unreadable_b;
    std::vector<field_change> changes;
    pair_comparison::verdict verdict = pair_comparison::verdict::same;
    std::string text;
};

// What one thread needs to compare a pair: a buffer for each side.
struct pair_scratch {
    static constexpr std::size_t piece_buffer = 128 * 1024;
    aligned_buffer a{piece_buffer};
    aligned_buffer b{piece_buffer};
};

void compare_parts(pair_job& job, pair_scratch& scratch);

// Reads the headers of the files' images of `count` jobs with one read a side when they
// lie close together, as in a dump with a header in every block: a read per header
// would cost more than comparing them. Those it cannot read so are read one by one.
void fetch_headers(pair_job* jobs, std::size_t count, pair_scratch& scratch);

// Does `work` for the jobs of a set, on the pool's threads when it has any, while the
// caller fills the other set: the next pairs are read while these are compared. A set
// has many more jobs than there are threads, so that one long image does not leave the
// others idle and a set costs few wake-ups, but there is only one scratch per thread;
// `work` is told which (0 to threads() - 1), for state of its own.
class pair_batch {
  public:
    // `count` jobs from `first`, which follow one another in the set.
    using work = std::function<void(pair_job* first, std::size_t count, pair_scratch& scratch,
                                    std::size_t slot)>;

    pair_batch(work_pool& pool, work each);
    ~pair_batch() { wait(); }
    pair_batch(const pair_batch&) = delete;
    pair_batch& operator=(const pair_batch&) = delete;

    std::size_t size() const { return jobs_[0].size(); }  // of each set
    std::size_t threads() const { return scratch_.size(); }
    pair_job& job(std::size_t set, std::size_t i) { return jobs_[set][i]; }
    // Starts the work on the first `count` jobs of `set`; one set at a time.
    void start(std::size_t set, std::size_t count);
    void wait();

  private:
    static constexpr std::size_t jobs_per_thread = 128;
    static constexpr std::size_t jobs_per_take = 32;

    void take_jobs(std::size_t slot);

    work_pool& pool_;
    work each_;
    std::vector<pair_job> jobs_[2];
    std::vector<pair_scratch> scratch_;
    pair_job* current_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t running_ = 0;
};

}  // namespace zorvane
