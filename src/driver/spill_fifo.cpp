// Memory first, the file past the bound; an empty queue starts the file over.
#include "driver/spill_fifo.h"

#include <algorithm>
#include <cstring>

namespace zorvane {
namespace {

constexpr std::size_t cache_size = 1024 * 1024;

}  // namespace

std::uint64_t spill_fifo::push(const void* bytes, std::size_t size) {
    const std::uint64_t at = back();
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    memory_.insert(memory_.end(), from, from + size);
    largest_ = std::max(largest_, back() - front_);
    if (memory_.size() > bound_) spill();
    return at;
}

void spill_fifo::spill() {
    const std::uint64_t from = std::max(front_, memory_start_);
    const auto skip = static_cast<std::size_t>(from - memory_start_);
    if (!file_.write_at(from - file_start_, memory_.data() + skip, memory_.size() - skip))
        failed_ = true;
    memory_start_ = back();
    memory_.clear();
}

void spill_fifo::overwrite(std::uint64_t position, const void* bytes, std::size_t size) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    // A range may begin in the file and end in memory.
    if (position < memory_start_) {
        const auto in_file =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, memory_start_ - position));
        overwrite_file(position, from, in_file);
        from += in_file;
        size -= in_file;
        position += in_file;
    }
    if (size > 0) std::memcpy(memory_.data() + (position - memory_start_), from, size);
}

void spill_fifo::overwrite_file(std::uint64_t position, const std::uint8_t* bytes,
                                std::size_t size) {
    if (!file_.write_at(position - file_start_, bytes, size)) failed_ = true;
    // Keep the cached copy the same as the file.
    const std::uint64_t cache_end = cache_start_ + cache_.size();
    if (position >= cache_start_ && position + size <= cache_end) {
        std::memcpy(cache_.data() + (position - cache_start_), bytes, size);
    } else if (position < cache_end && position + size > cache_start_) {
        cache_.clear();
    }
}

void spill_fifo::read_file(std::uint64_t position, std::uint8_t* into, std::size_t size) {
    if (position < cache_start_ || position + size > cache_start_ + cache_.size()) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(std::max(cache_size, size), memory_start_ - position));
        cache_.resize(n);
        cache_start_ = position;
        if (!file_.read_at(position - file_start_, cache_.data(), n)) {
            failed_ = true;
            std::fill(cache_.begin(), cache_.end(), std::uint8_t{0});
        }
    }
    std::memcpy(into, cache_.data() + (position - cache_start_), size);
}

void spill_fifo::read(std::uint64_t position, void* into, std::size_t size) {
    auto* to = static_cast<std::uint8_t*>(into);
    if (position < memory_start_) {
        const auto in_file =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, memory_start_ - position));
        read_file(position, to, in_file);
        to += in_file;
        size -= in_file;
        position += in_file;
    }
    if (size > 0) std::memcpy(to, memory_.data() + (position - memory_start_), size);
}

void spill_fifo::pop_to(std::uint64_t position) {
    front_ = position;
    if (empty()) {
        cache_.clear();
        memory_.clear();
        memory_start_ = front_;
        file_start_ = front_;
        return;
    }
    // Bytes taken from the front of memory are given back once they are most of it.
    if (front_ > memory_start_ && 2 * (front_ - memory_start_) > memory_.size()) {
        memory_.erase(memory_.begin(),
                      memory_.begin() + static_cast<std::ptrdiff_t>(front_ - memory_start_));
        memory_start_ = front_;
    }
}

}  // namespace zorvane
