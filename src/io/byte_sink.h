// The one way the pipeline writes bytes: console, tail log and saved images alike.
#pragma once

#include <cstddef>
#include <string>

namespace zorvane {

class byte_sink {
  public:
    virtual ~byte_sink() = default;

    // Writes all `size` bytes or reports failure; a partial write counts as a failure.
    virtual bool write(const void* bytes, std::size_t size) = 0;
};

// Appends to a string, for text made in one place and written in another.
class string_append_sink final : public byte_sink {
  public:
    explicit string_append_sink(std::string* target = nullptr) : target_(target) {}
    void retarget(std::string* target) { target_ = target; }
    bool write(const void* bytes, std::size_t size) override {
        target_->append(static_cast<const char*>(bytes), size);
        return true;
    }

  private:
    std::string* target_;
};

// Swallows everything; for runs whose report nobody reads (fuzzing, benchmarks).
class discard_sink final : public byte_sink {
  public:
    bool write(const void*, std::size_t) override { return true; }
};

}  // namespace zorvane
