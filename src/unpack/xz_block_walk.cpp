// The stream header (12 bytes: magic, flags naming the check), then blocks: a header of
// (first byte + 1) * 4 bytes, LZMA2 chunks ending with a zero byte, padding to four
// bytes, the check; a zero byte where a block would start begins the index.
#include "unpack/xz_block_walk.h"

#include <algorithm>
#include <cstring>

#include "unpack/container_signature.h"
#include "unpack/decoder_memory.h"

namespace zorvane {
namespace {

constexpr std::size_t stream_header_size = 12;
constexpr std::uint8_t magic[] = {0xFD, '7', 'z', 'X', 'Z', 0};

// The size of the check a stream's flags name: none, then 4, 8, 16, 32 or 64 bytes for
// each three kinds.
std::size_t check_size(std::uint8_t kind) {
    return kind == 0 ? 0 : std::size_t{4} << ((kind - 1) / 3);
}

}  // namespace

bool xz_block_walk::block_header_claims_too_much() const {
    std::vector<std::uint8_t> head = stream_header_;
    head.insert(head.end(), held_.begin(), held_.end());
    return claims_too_much_memory(container_format::xz, head.data(), head.size());
}

void xz_block_walk::end_of_block() {
    const std::uint64_t used = offset_ - block_start_;
    skip_ = (4 - used % 4) % 4 + check_size_;
    after_skip_ = state::block_start;
    state_ = state::skip;
}

void xz_block_walk::chunk_control(std::uint8_t control) {
    control_ = control;
    held_.clear();
    if (control == 0) {
        end_of_block();
    } else if (control == 1 || control == 2) {
        wanted_ = 2;  // an uncompressed chunk's size
        state_ = state::chunk_fields;
    } else if (control >= 0x80) {
        // Its unpacked and packed sizes, and new properties from 0xC0 on.
        wanted_ = control >= 0xC0 ? 5 : 4;
        state_ = state::chunk_fields;
    } else {
        state_ = state::done;
    }
}

bool xz_block_walk::feed(const std::uint8_t* bytes, std::size_t size, std::uint64_t& at) {
    std::size_t i = 0;
    while (i < size && state_ != state::done) {
        switch (state_) {
            case state::stream_header: {
                stream_header_.push_back(bytes[i++]);
                ++offset_;
                if (stream_header_.size() < stream_header_size) break;
                const bool xz = std::memcmp(stream_header_.data(), magic, sizeof magic) == 0;
                check_size_ = check_size(stream_header_[7] & 0x0F);
                state_ = xz ? state::block_start : state::done;
                break;
            }
            case state::block_start:
                if (bytes[i] == 0) {
                    state_ = state::done;  // the index
                    break;
                }
                block_start_ = offset_;
                held_.clear();
                wanted_ = (std::size_t{bytes[i]} + 1) * 4;
                state_ = state::block_header;
                break;
            case state::block_header: {
                const std::size_t n = std::min(wanted_ - held_.size(), size - i);
                held_.insert(held_.end(), bytes + i, bytes + i + n);
                i += n;
                offset_ += n;
                if (held_.size() < wanted_) break;
                if (block_header_claims_too_much()) {
                    at = block_start_;
                    state_ = state::done;
                    return true;
                }
                state_ = state::chunk;
                break;
            }
            case state::chunk:
                ++offset_;
                chunk_control(bytes[i++]);
                break;
            case state::chunk_fields: {
                held_.push_back(bytes[i++]);
                ++offset_;
                if (held_.size() < wanted_) break;
                const std::size_t sized = control_ >= 0x80 ? 2 : 0;  // the packed size's
                skip_ = (std::uint64_t{held_[sized]} << 8 | held_[sized + 1]) + 1;
                after_skip_ = state::chunk;
                state_ = state::skip;
                break;
            }
            case state::skip: {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size - i));
                i += n;
                offset_ += n;
                skip_ -= n;
                if (skip_ == 0) state_ = after_skip_;
                break;
            }
            case state::done:
                break;
        }
    }
    return false;
}

}  // namespace zorvane
