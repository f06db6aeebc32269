// Memory first, the file past the bound; an empty queue starts the file over. Once the
// file fails (or memory is refused) the order of what waits cannot be kept, so the queue
// lets go of everything and only says why.
#include "driver/spill_fifo.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace zorvane {
namespace {

constexpr std::size_t cache_size = 1024 * 1024;
constexpr const char* memory_refused = "memory for the waiting work was refused";

}  // namespace

void spill_fifo::fail(const std::string& why) {
    if (!failure_.empty()) return;
    failure_ = why.empty() ? std::string("the temporary file failed") : why;
    memory_.clear();
    memory_.shrink_to_fit();
    cache_.clear();
    cache_.shrink_to_fit();
    // Empty from now on: nobody waits for what is gone.
    memory_start_ = front_;
    file_start_ = front_;
}

std::uint64_t spill_fifo::push(const void* bytes, std::size_t size) {
    const std::uint64_t at = back();
    if (failed()) return at;
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    try {
        memory_.insert(memory_.end(), from, from + size);
    } catch (const std::bad_alloc&) {
        fail(memory_refused);
        return at;
    }
    largest_ = std::max(largest_, back() - front_);
    if (memory_.size() > bound_) spill();
    return at;
}

void spill_fifo::spill() {
    const std::uint64_t from = std::max(front_, memory_start_);
    const auto skip = static_cast<std::size_t>(from - memory_start_);
    if (!file_.write_at(from - file_start_, memory_.data() + skip, memory_.size() - skip)) {
        fail_file();
        return;
    }
    memory_start_ = back();
    memory_.clear();
}

void spill_fifo::overwrite(std::uint64_t position, const void* bytes, std::size_t size) {
    if (failed() || position < front_ || position + size > back()) return;
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    // A range may begin in the file and end in memory.
    if (position < memory_start_) {
        const auto in_file =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, memory_start_ - position));
        overwrite_file(position, from, in_file);
        if (failed()) return;
        from += in_file;
        size -= in_file;
        position += in_file;
    }
    if (size > 0) std::memcpy(memory_.data() + (position - memory_start_), from, size);
}

void spill_fifo::overwrite_file(std::uint64_t position, const std::uint8_t* bytes,
                                std::size_t size) {
    if (!file_.write_at(position - file_start_, bytes, size)) {
        fail_file();
        return;
    }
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
        try {
            cache_.resize(n);
        } catch (const std::bad_alloc&) {
            fail(memory_refused);
            return;
        }
        cache_start_ = position;
        if (!file_.read_at(position - file_start_, cache_.data(), n)) {
            fail_file();
            return;
        }
    }
    std::memcpy(into, cache_.data() + (position - cache_start_), size);
}

void spill_fifo::read(std::uint64_t position, void* into, std::size_t size) {
    auto* to = static_cast<std::uint8_t*>(into);
    // Nothing outside the queue is ever read, whatever a caller asks for.
    if (failed() || position < front_ || position + size > back()) {
        if (!failed()) fail("the waiting work was read outside its queue");
        std::memset(to, 0, size);
        return;
    }
    if (position < memory_start_) {
        const auto in_file =
            static_cast<std::size_t>(std::min<std::uint64_t>(size, memory_start_ - position));
        read_file(position, to, in_file);
        if (failed()) {
            std::memset(into, 0, size);
            return;
        }
        to += in_file;
        size -= in_file;
        position += in_file;
    }
    if (size > 0) std::memcpy(to, memory_.data() + (position - memory_start_), size);
}

void spill_fifo::pop_to(std::uint64_t position) {
    front_ = std::min(position, back());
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
