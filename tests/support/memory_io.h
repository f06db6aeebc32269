// In-memory stand-ins for the firmware file, the console and the image store.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "io/byte_sink.h"
#include "io/byte_source.h"
#include "io/image_store.h"

namespace zorvane::testing {

// Serves a byte vector owned by the caller as a readable file, and gathers written output in
// strings, so code using these interfaces can run without a disk. The store hands out a second
// source over the same vector and one sink for each file name, and keeps ownership of both.
// Unreadable ranges are copied into that second source when it is opened, so they must be
// registered on the store before then. Sequential reads ignore those ranges; only the positional
// reads honour them.
class memory_source final : public byte_source {
  public:
    explicit memory_source(const std::vector<std::uint8_t>& bytes, std::size_t max_read = 0)
        : bytes_(bytes), max_read_(max_read) {}

    // Advances position_, which the positional reads neither use nor move. With 10 bytes and a
    // limit of 4, large requests deliver 4, 4, 2 and then 0 at the end.
    std::size_t read(std::uint8_t* into, std::size_t size) override {
        if (max_read_ != 0) size = std::min(size, max_read_);
        const std::size_t n = std::min(size, bytes_.size() - position_);
        if (n == 0) return 0;
        std::memcpy(into, bytes_.data() + position_, n);
        position_ += n;
        return n;
    }
    bool read_at(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        // All or nothing. Comparing position first keeps the unsigned subtraction from wrapping,
        // and avoids a position + size that could overflow.
        if (position > bytes_.size() || bytes_.size() - position < size) return false;
        if (size == 0) return true;
        // With no bad byte in reach first_bad() gives UINT64_MAX, which is not below the end.
        if (first_bad(position, size) < position + size) return false;
        std::memcpy(into, bytes_.data() + position, size);
        return true;
    }
    // Like a disk with bad sectors: the bytes before the first bad one arrive, then the
    // read fails.
    read_outcome read_up_to(std::uint64_t position, std::uint8_t* into, std::size_t size) override {
        // Also guarantees that end - position below cannot wrap.
        if (position >= bytes_.size()) return {};
        const std::uint64_t end = std::min<std::uint64_t>(position + size, bytes_.size());
        const std::uint64_t bad = first_bad(position, static_cast<std::size_t>(end - position));
        // With 10 bytes, a request for 6 at 2 and bad bytes [5, 7): end is 8 and bad is 5, so 3
        // bytes are copied and the failure flag is true.
        const auto n = static_cast<std::size_t>(std::min(end, bad) - position);
        std::memcpy(into, bytes_.data() + position, n);
        return {n, bad < end};
    }
    std::uint64_t size() const override { return bytes_.size(); }

    // Makes the bytes [from, to) unreadable.
    void fail_range(std::uint64_t from, std::uint64_t to) { bad_.push_back({from, to}); }

  private:
    // The lowest bad position in the span, whatever order the ranges were added in. A range that
    // starts earlier counts from position: [3, 9) asked about from 5 gives 5.
    std::uint64_t first_bad(std::uint64_t position, std::size_t size) const {
        std::uint64_t first = UINT64_MAX;
        for (const auto& [from, to] : bad_) {
            if (from < position + size && to > position)
                first = std::min(first, std::max(from, position));
        }
        return first;
    }

    // A reference, so the vector must outlive this object.
    const std::vector<std::uint8_t>& bytes_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;
    std::size_t max_read_;  // 0: no limit; otherwise reads deliver at most this much
    std::size_t position_ = 0;
};

class string_sink final : public byte_sink {
  public:
    bool write(const void* bytes, std::size_t size) override {
        text.append(static_cast<const char*>(bytes), size);
        return true;
    }
    std::string text;
};

// Saved images land in `files`; the firmware file is `firmware_name`.
class memory_store final : public image_store {
  public:
    memory_store(const std::vector<std::uint8_t>& firmware, std::string firmware_name)
        : firmware_(firmware), firmware_name_(std::move(firmware_name)) {}

    bool is_firmware_file(const char* name) override { return name == firmware_name_; }
    byte_source* open_firmware_again() override {
        // Replaces any earlier second source, so a pointer from a previous call dies here. The new
        // one starts at position 0 with no read limit.
        second_.emplace(firmware_);
        for (const auto& [from, to] : bad_) second_->fail_range(from, to);
        return &*second_;
    }
    // The second stream meets the same bad bytes as the first.
    void fail_range(std::uint64_t from, std::uint64_t to) { bad_.push_back({from, to}); }
    byte_sink* create_image_file(const char* name) override {
        // Map elements do not move when others are added, so the pointer stays valid until this
        // name is removed. Clearing makes a repeated name start empty, as truncating a file would.
        current_ = &files[name];
        current_->text.clear();
        return current_;
    }
    void close_firmware_again() override { second_.reset(); }
    bool close_image_file() override {
        current_ = nullptr;
        return true;
    }
    void remove_image_file(const char* name) override { files.erase(name); }

    std::map<std::string, string_sink> files;

  private:
    const std::vector<std::uint8_t>& firmware_;
    std::string firmware_name_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;
    std::optional<memory_source> second_;
    string_sink* current_ = nullptr;
};

}  // namespace zorvane::testing
