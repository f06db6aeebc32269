// The workers' part of a map: beside the texts another renderer makes for each header,
// the four numbers that place its parts (boot size, main start, main size, save length),
// so that the one thread that writes the page only adds them to its band.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compare/image_parts.h"
#include "scan/ordered_scan.h"

namespace zorvane::map {

inline constexpr std::size_t layout_values = 4;

class layout_renderer final : public header_renderer {
  public:
    explicit layout_renderer(const header_renderer& texts) : texts_(texts) {}
    void render(const found_in_range& found, rendered_texts& into) const override;

  private:
    const header_renderer& texts_;
};

// The parts of header `i` of a range, from the numbers its worker kept.
part_layout layout_at(const rendered_texts& texts, std::size_t i);

}  // namespace zorvane::map
