// The two sources of named paths.
#include "driver/named_paths.h"

#include <algorithm>
#include <cstring>

namespace zorvane {

bool argument_paths::next(std::string& path) {
    if (at_ == paths_.size()) return false;
    path = std::move(paths_[at_++]);
    return true;
}

nul_separated_paths::nul_separated_paths(byte_stream& in, std::size_t buffer_size,
                                         std::size_t longest)
    : in_(in), buffer_(std::max<std::size_t>(buffer_size, 1)), longest_(longest) {}

bool nul_separated_paths::refill() {
    if (finished_) return false;
    at_ = 0;
    end_ = in_.read(buffer_.data(), buffer_.size());
    if (end_ == 0) finished_ = true;
    return end_ != 0;
}

bool nul_separated_paths::next(std::string& path) {
    path.clear();
    bool started = false;  // bytes of this path seen, or at least its NUL
    for (;;) {
        // A name cut short by a failed read is not a name: "/usr/lo" would walk "/usr".
        if (at_ == end_ && !refill()) return started && !in_.failed();
        started = true;
        const std::uint8_t* const from = buffer_.data() + at_;
        const auto* const nul = static_cast<const std::uint8_t*>(std::memchr(from, 0, end_ - at_));
        const std::size_t length =
            nul != nullptr ? static_cast<std::size_t>(nul - from) : end_ - at_;
        const std::size_t room = longest_ - std::min(longest_, path.size());
        path.append(reinterpret_cast<const char*>(from), std::min(length, room));
        if (nul == nullptr) {
            at_ = end_;
            continue;
        }
        at_ += length + 1;
        return true;
    }
}

}  // namespace zorvane
