// How much of a run a page lists in its tables and records: the bands always show
// everything, but a page for a dump of two million false headers or a tree of a hundred
// thousand files must stay a few megabytes. The records embedded are exactly those of
// what the tables list, so the tables and the records decide alike, here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorvane::map {

struct listing_limits {
    // An input with more images than this lists only its first `long_input_rows`.
    std::uint64_t most_rows_in_full = 10000;
    std::uint64_t long_input_rows = 1000;
    // Rows on the whole page; later images are drawn, not listed.
    std::uint64_t page_rows = 20000;
    // Inputs drawn with a band and a table of their own; later ones are counted.
    std::uint64_t drawn_inputs = 1000;
    // Error records kept; later ones are counted.
    std::uint64_t errors = 10000;
};

// What the page has listed so far, the same for the table and the embedded records.
class listing {
  public:
    explicit listing(const listing_limits& limits = {}) : limits_(limits) {}

    // A file was opened: whether it gets a band and a table.
    bool start_input() {
        ++inputs_;
        input_rows_ = 0;
        drawn_ = inputs_ <= limits_.drawn_inputs;
        return drawn_;
    }
    bool drawn() const { return drawn_; }
    // The next image of the input: whether it gets a row (for now: see keeps()).
    bool list_image() {
        if (!drawn_ || input_rows_ >= limits_.most_rows_in_full) return false;
        if (page_rows_ >= limits_.page_rows) return false;
        ++input_rows_;
        ++page_rows_;
        return true;
    }
    // Once the input has ended with `images`: how many of the rows listed stay.
    std::uint64_t rows_kept(std::uint64_t images) {
        if (images <= limits_.most_rows_in_full || input_rows_ <= limits_.long_input_rows)
            return input_rows_;
        page_rows_ -= input_rows_ - limits_.long_input_rows;
        input_rows_ = limits_.long_input_rows;
        return input_rows_;
    }
    bool keep_error() { return ++errors_ <= limits_.errors; }
    std::uint64_t inputs() const { return inputs_; }
    std::uint64_t errors_seen() const { return errors_; }
    const listing_limits& limits() const { return limits_; }

  private:
    listing_limits limits_;
    std::uint64_t inputs_ = 0;
    std::uint64_t input_rows_ = 0;
    std::uint64_t page_rows_ = 0;
    std::uint64_t errors_ = 0;
    bool drawn_ = false;
};

}  // namespace zorvane::map
