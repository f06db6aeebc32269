#include "map/layout_renderer.h"

#include "record/save_name.h"

namespace zorvane::map {

void layout_renderer::render(const found_in_range& found, rendered_texts& into) const {
    texts_.render(found, into);
    const header_block& h = found.header;
    into.values.insert(into.values.end(),
                       {h.boot_size(), h.main_start(), h.main_size(), save_length(h)});
}

part_layout layout_at(const rendered_texts& texts, std::size_t i) {
    const std::uint32_t* v = texts.values.data() + i * layout_values;
    image_record r;
    r.boot_size = v[0];
    r.main_start = v[1];
    r.main_size = v[2];
    r.save_length = v[3];
    return layout_of(r);
}

}  // namespace zorvane::map
