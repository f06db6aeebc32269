// Cells are counted in whole bytes; a span that crosses many cells costs one step per
// cell, and no image span is longer than the reach of a comparison.
#include "map/band.h"

#include <algorithm>

namespace zorvane::map {

band::band(std::optional<std::uint64_t> size) : known_size_(size.has_value()) {
    if (!size) return;
    size_ = *size;
    while (size_ > cell_bytes_ * most_cells) cell_bytes_ *= 2;
    cells_.resize(static_cast<std::size_t>((size_ + cell_bytes_ - 1) / cell_bytes_));
}

void band::add_fill(const fill_run& run) {
    count(run.offset, run.offset + run.length,
          run.fill == block_fill::zeros ? byte_kind::zeros : byte_kind::ones);
}

void band::add_unreadable(const unreadable_run& run) {
    // A failed stream's run has no length: it ends the stream where it stands.
    count(run.offset, run.offset + run.length, byte_kind::unreadable);
}

void band::add_image(std::uint64_t offset, const part_layout& layout) {
    const bool whole = reads_parts(layout);
    for (std::size_t i = 0; i < part_count; ++i) {
        if (i > 0 && !whole) break;
        const part_span& span = layout[i];
        if (span.size() == 0) continue;
        add_span(offset + span.start, offset + span.end, static_cast<byte_kind>(3 + i));
    }
    reach(offset + 1);
    ++cells_[static_cast<std::size_t>(offset / cell_bytes_)].image_starts;
}

void band::add_span(std::uint64_t start, std::uint64_t end, byte_kind kind) {
    if (known_size_ || end <= size_) {
        count(start, end, kind);
        return;
    }
    pending_.push({start, end, kind});
}

void band::passed(std::uint64_t offset) {
    if (known_size_) return;
    reach(offset);
    while (!pending_.empty() && pending_.top().end <= offset) {
        const pending_span span = pending_.top();
        pending_.pop();
        count(span.start, span.end, span.kind);
    }
}

void band::end(std::uint64_t size) {
    if (!known_size_) {
        reach(size);
        size_ = size;
        // What still waits ends past the stream: it is cut at its end, as a file's is.
        known_size_ = true;
        while (!pending_.empty()) {
            const pending_span span = pending_.top();
            pending_.pop();
            count(span.start, span.end, span.kind);
        }
    }
    cells_.resize(static_cast<std::size_t>((size_ + cell_bytes_ - 1) / cell_bytes_));
}

// Grows a stream's band to hold `end`, merging neighbours when it would pass its cells.
void band::reach(std::uint64_t end) {
    if (known_size_) return;
    size_ = std::max(size_, end);
    while (size_ > cell_bytes_ * most_cells) {
        std::vector<band_cell> merged((cells_.size() + 1) / 2);
        for (std::size_t i = 0; i < cells_.size(); ++i) {
            band_cell& into = merged[i / 2];
            for (std::size_t k = 0; k < byte_kinds; ++k) into.bytes[k] += cells_[i].bytes[k];
            into.image_starts += cells_[i].image_starts;
        }
        cells_.swap(merged);
        cell_bytes_ *= 2;
    }
    const auto needed = static_cast<std::size_t>((size_ + cell_bytes_ - 1) / cell_bytes_);
    if (cells_.size() < needed) cells_.resize(needed);
}

void band::count(std::uint64_t start, std::uint64_t end, byte_kind kind) {
    if (!known_size_) reach(end);
    end = std::min(end, size_);
    const auto k = static_cast<std::size_t>(kind);
    while (start < end) {
        const std::uint64_t cell_end = (start / cell_bytes_ + 1) * cell_bytes_;
        const std::uint64_t to = std::min(end, cell_end);
        cells_[static_cast<std::size_t>(start / cell_bytes_)].bytes[k] += to - start;
        start = to;
    }
}

std::optional<byte_kind> most_of(const band_cell& cell, std::uint64_t cell_length, byte_kind from,
                                 byte_kind to) {
    std::uint64_t taken = 0;
    std::uint64_t best = 0;
    std::optional<byte_kind> shown;
    for (auto k = static_cast<std::size_t>(from); k < static_cast<std::size_t>(to); ++k) {
        const std::uint64_t n = cell.bytes[k];
        taken += n;
        if (n > best) {
            best = n;
            shown = static_cast<byte_kind>(k);
        }
    }
    const std::uint64_t other = cell_length > taken ? cell_length - taken : 0;
    if (!shown || other > best) return std::nullopt;
    return shown;
}

}  // namespace zorvane::map
