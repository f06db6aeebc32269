#include "map/mapped_image.h"

#include <algorithm>

#include "record/save_name.h"

namespace zorvane::map {

mapped_image mapped_from(const image_record& r) {
    mapped_image m;
    m.offset = r.offset;
    m.layout = layout_of(r);
    m.whole = reads_parts(m.layout);
    m.controller = r.controller;
    m.version = r.version;
    m.date = r.date;
    m.time = r.time;
    m.boot_size = r.boot_size;
    m.main_start = r.main_start;
    m.main_size = r.main_size;
    m.full_size = r.full_size;
    m.length = r.report_length;
    m.save_length = r.save_length;
    return m;
}

part_layout layout_from(const header_block& header) {
    image_record r;
    r.boot_size = header.boot_size();
    r.main_size = header.main_size();
    r.main_start = header.main_start();
    r.save_length = save_length(header);
    return layout_of(r);
}

std::uint64_t drawn_length(const mapped_image& image, std::uint64_t size) {
    const std::uint64_t extent = image.whole ? extent_of(image.layout) : header_block::size;
    if (image.offset >= size) return 0;
    return std::min(extent, size - image.offset);
}

}  // namespace zorvane::map
