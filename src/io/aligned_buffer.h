// Memory the kernel copies file bytes into or out of. The copy from the page cache runs
// several times slower into a destination that is only 16 bytes aligned, as new[] gives,
// so every read and write buffer starts on a page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace zorvane {

class aligned_buffer {
  public:
    static constexpr std::size_t alignment = 4096;

    aligned_buffer() = default;
    // Left uninitialised: callers read only the bytes they filled.
    explicit aligned_buffer(std::size_t size)
        : data_(static_cast<std::uint8_t*>(::operator new (size, std::align_val_t{alignment}))),
          size_(size) {}
    ~aligned_buffer() { release(); }

    aligned_buffer(aligned_buffer&& other) noexcept
        : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
    aligned_buffer& operator=(aligned_buffer&& other) noexcept {
        if (this == &other) return *this;
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }
    aligned_buffer(const aligned_buffer&) = delete;
    aligned_buffer& operator=(const aligned_buffer&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }

  private:
    void release() {
        if (data_ != nullptr) ::operator delete (data_, std::align_val_t{alignment});
    }

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace zorvane
