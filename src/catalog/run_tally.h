// What a run has put into a catalogue that held no input when it was opened, and that no
// other process has written since: which inputs it met, and how many of them hold each
// image. The "seen" of every image record is then known without a query, and the
// database's work can wait on a thread of its own instead of holding up each record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace zorvane::catalog {

class run_tally {
  public:
    // How many of this run's inputs hold an image, and the last of them, by the order in
    // which they were handed to the catalogue.
    struct holders {
        std::uint32_t inputs = 0;
        std::uint64_t last = 0;
    };

    // False when the input was met before in this run, or may have been (two names can
    // share a slot): its row is then one the catalogue holds.
    bool first_meeting(std::string_view path, std::string_view member);
    // The input numbered `input` holds the image with this key (64 hex digits); each
    // input counts once however often it holds it.
    void hold(std::string_view key, std::uint64_t input);
    // Nothing for an image no input of this run holds.
    const holders* find(std::string_view key) const;
    // Whether `key` is of the form the tally holds (64 hex digits); another is asked of
    // the catalogue itself.
    static bool holds_form(std::string_view key);
    // Past what the tally keeps in memory; it can answer nothing then.
    bool full() const { return full_; }
    // Gives its memory back, once nothing will be asked of it again; it is full then.
    void forget();

  private:
    struct image_slot {
        std::uint8_t digest[32];
        bool used = false;
        holders held;
    };
    const image_slot* slot_of(const std::uint8_t* digest) const;
    void grow_images();

    std::vector<std::uint64_t> inputs_;  // each input's name hash; 0 for a free slot
    std::size_t input_count_ = 0;
    std::vector<image_slot> images_;
    std::size_t image_count_ = 0;
    bool full_ = false;
};

}  // namespace zorvane::catalog
