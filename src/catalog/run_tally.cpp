/*
 * Keeps two open-addressed hash tables in memory, one of input name hashes and one of image
 * digests with their holder counts. Both probe linearly, double before they pass half full, and so
 * leave a free slot that ends each search. Once a limit is passed or a key cannot be parsed, full_
 * is set and stays set: first_meeting() then answers false and hold() does nothing.
 */
#include "catalog/run_tally.h"

#include <cstring>

namespace zorvane::catalog {
namespace {

// Bounds on the memory the tally takes: beyond them the run asks the catalogue instead.
// 2 MiB and 3 MiB of tables at most: over 100,000 small files a larger tally added more to
// the run's peak memory than it saved.
constexpr std::size_t most_inputs = std::size_t{1} << 17;
constexpr std::size_t most_images = std::size_t{1} << 15;
// Must be a power of two, since first_slot() and the probes wrap with a mask; doubling keeps it
// one.
constexpr std::size_t first_slots = 1024;

// Folds the high bits into the low ones, the only ones first_slot() keeps.
std::uint64_t mixed(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return h;
}

std::uint64_t name_hash(std::string_view path, std::string_view member) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto take = [&h](std::string_view bytes) {
        for (const char c : bytes) {
            h ^= static_cast<unsigned char>(c);
            h *= 0x100000001b3ULL;
        }
    };
    take(path);
    h ^= 0xFF;  // no byte of a name: "ab" + "" and "a" + "b" part here
    h *= 0x100000001b3ULL;
    take(member);
    // 0 marks a free slot in inputs_, so a hash of 0 is moved to 1.
    return h == 0 ? 1 : h;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A key that is not 64 hex digits is no image's: the tally cannot hold it.
bool digest_of(std::string_view key, std::uint8_t* into) {
    if (key.size() != 64) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        const int high = hex_value(key[2 * i]);
        const int low = hex_value(key[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        // "a7" gives 10 * 16 + 7 = 167, and so does "A7": the case of the digits makes no
        // difference.
        into[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

// The slot a hash starts at, in a table of `slots`, a power of two.
std::size_t first_slot(std::uint64_t hash, std::size_t slots) {
    return static_cast<std::size_t>(hash & (slots - 1));
}

std::uint64_t digest_hash(const std::uint8_t* digest) {
    std::uint64_t h = 0;
    std::memcpy(&h, digest, sizeof h);
    return mixed(h);
}

}  // namespace

bool run_tally::first_meeting(std::string_view path, std::string_view member) {
    if (full_) return false;
    // 1024 slots take 512 inputs; the next call finds 513 * 2 > 1024 and doubles the table first,
    // even if its name turns out to be held already.
    if ((input_count_ + 1) * 2 > inputs_.size()) {
        if (input_count_ + 1 > most_inputs) {
            full_ = true;
            return false;
        }
        std::vector<std::uint64_t> old(inputs_.empty() ? first_slots : inputs_.size() * 2, 0);
        old.swap(inputs_);
        input_count_ = 0;
        for (const std::uint64_t h : old) {
            if (h == 0) continue;
            // The stored hash is enough to place an entry again, so no name is kept.
            std::size_t at = first_slot(mixed(h), inputs_.size());
            while (inputs_[at] != 0) at = (at + 1) & (inputs_.size() - 1);
            inputs_[at] = h;
            ++input_count_;
        }
    }
    const std::uint64_t h = name_hash(path, member);
    std::size_t at = first_slot(mixed(h), inputs_.size());
    for (; inputs_[at] != 0; at = (at + 1) & (inputs_.size() - 1))
        if (inputs_[at] == h) return false;
    inputs_[at] = h;
    ++input_count_;
    return true;
}

// Gives the digest's slot, or the free one where it would go; null only before the first growth.
const run_tally::image_slot* run_tally::slot_of(const std::uint8_t* digest) const {
    if (images_.empty()) return nullptr;
    std::size_t at = first_slot(digest_hash(digest), images_.size());
    for (; images_[at].used; at = (at + 1) & (images_.size() - 1))
        if (std::memcmp(images_[at].digest, digest, 32) == 0) return &images_[at];
    return &images_[at];
}

// Moves every slot, so a pointer from find() does not outlive a growth.
void run_tally::grow_images() {
    std::vector<image_slot> old(images_.empty() ? first_slots : images_.size() * 2);
    old.swap(images_);
    for (const image_slot& one : old) {
        if (!one.used) continue;
        std::size_t at = first_slot(digest_hash(one.digest), images_.size());
        while (images_[at].used) at = (at + 1) & (images_.size() - 1);
        images_[at] = one;
    }
}

void run_tally::hold(std::string_view key, std::uint64_t input) {
    if (full_) return;
    std::uint8_t digest[32];
    if (!digest_of(key, digest)) {
        full_ = true;
        return;
    }
    if ((image_count_ + 1) * 2 > images_.size()) {
        if (image_count_ + 1 > most_images) {
            full_ = true;
            return;
        }
        grow_images();
    }
    // Taken after any growth, which would leave it dangling.
    auto* slot = const_cast<image_slot*>(slot_of(digest));
    if (!slot->used) {
        slot->used = true;
        std::memcpy(slot->digest, digest, 32);
        ++image_count_;
    }
    // Only the last input is remembered, so an input's calls must come together: 5, 5, 7 counts
    // two, but 5, 7, 5 counts three.
    if (slot->held.inputs != 0 && slot->held.last == input) return;
    ++slot->held.inputs;
    slot->held.last = input;
}

bool run_tally::holds_form(std::string_view key) {
    std::uint8_t digest[32];
    return digest_of(key, digest);
}

void run_tally::forget() {
    full_ = true;
    if (inputs_.capacity() == 0 && images_.capacity() == 0) return;
    // Swapping with an empty vector releases the storage, which clear() would keep.
    std::vector<std::uint64_t>().swap(inputs_);
    std::vector<image_slot>().swap(images_);
    input_count_ = 0;
    image_count_ = 0;
}

// Does not look at full_: counts from before the tally filled still come back, so ask full()
// first.
const run_tally::holders* run_tally::find(std::string_view key) const {
    std::uint8_t digest[32];
    if (!digest_of(key, digest)) return nullptr;
    const image_slot* slot = slot_of(digest);
    return slot != nullptr && slot->used ? &slot->held : nullptr;
}

}  // namespace zorvane::catalog
