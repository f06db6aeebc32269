// The time of day in UTC as the catalogue writes it: YYYY-MM-DDThh:mm:ss.fffZ, which
// sorts as text.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace zorvane::catalog {

std::string utc_now();
// The text for a count of milliseconds since 1970.
std::string utc_text_of(std::int64_t ms);

// The same text, written again only when the millisecond has changed: a run over many
// small files catalogues dozens of them within one.
class utc_clock {
  public:
    // Valid until the next call.
    std::string_view now();

  private:
    std::int64_t ms_ = std::numeric_limits<std::int64_t>::min();
    std::string text_;
};

}  // namespace zorvane::catalog
