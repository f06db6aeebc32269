/*
 * Hands out buffers by exact size and takes them back under one mutex; a buffer returned when the
 * limit is already reached is freed instead of kept.
 */
#include "io/ring_pool.h"

namespace zorvane {

aligned_buffer ring_pool::take(std::size_t size) {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        for (aligned_buffer& kept : kept_) {
            if (kept.size() != size) continue;
            aligned_buffer ring = std::move(kept);
            kept = std::move(kept_.back());
            kept_.pop_back();
            return ring;
        }
    }
    // Allocated after the lock is released, so other threads need not wait for it.
    return aligned_buffer(size);
}

void ring_pool::give_back(aligned_buffer ring) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (kept_.size() < most_kept_) kept_.push_back(std::move(ring));
}

}  // namespace zorvane
