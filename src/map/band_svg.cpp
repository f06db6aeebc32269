/*
 * Turns one band and its marks into SVG text appended to a caller's string. append_band_svg sets
 * up one svg_scale from the band's size, and each shape takes its horizontal position from byte
 * offsets through it, so strips, ticks, overlays and image marks line up. Shapes are painted in
 * the order they are appended, so the background goes first and the frame last. Cells are reduced
 * to one kind each by most_of, and neighbours of equal kind become one rectangle. The legend is
 * separate markup that repeats the same class names and words.
 */
#include "map/band_svg.h"

#include <algorithm>

#include "map/html_text.h"
#include "map/page_words.h"

namespace zorvane::map {
namespace {

// Heights in viewBox units: ticks fill 0 to 6, the band 6 to 46. The image strip, 14 to 38, lies
// inside the band and leaves 8 units of the fill colours visible above and below it. band_bottom
// is also the height written into the viewBox in append_band_svg, so the two change together.
constexpr double tick_top = 0;
constexpr double band_top = 6;
constexpr double band_bottom = 46;
constexpr double image_top = 14;
constexpr double image_bottom = 38;
// No mark is narrower than this, so that a header in a terabyte can still be pointed at.
constexpr double narrowest_mark = 2;

// Style class for a kind. The switch has no default, so a compiler can warn about an enumerator
// added without a case; the return after it serves only values outside the enumeration.
// append_legend pairs these same names with their words, and a renamed class has to change there
// too.
const char* kind_class(byte_kind kind) {
    switch (kind) {
        case byte_kind::zeros:
            return "f-zeros";
        case byte_kind::ones:
            return "f-ones";
        case byte_kind::unreadable:
            return "f-unreadable";
        case byte_kind::header:
            return "p-header";
        case byte_kind::boot:
            return "p-boot";
        case byte_kind::main:
            return "p-main";
        case byte_kind::rest:
            return "p-rest";
    }
    return "f-other";
}

const char* kind_words(byte_kind kind) {
    switch (kind) {
        case byte_kind::zeros:
            return words::zeros;
        case byte_kind::ones:
            return words::ones;
        case byte_kind::unreadable:
            return words::unreadable;
        case byte_kind::header:
            return words::header;
        case byte_kind::boot:
            return words::boot;
        case byte_kind::main:
            return words::main;
        case byte_kind::rest:
            return words::rest;
    }
    return words::other;
}

class svg_scale {
  public:
    // An empty input counts as one byte long, which keeps the division in x() defined.
    explicit svg_scale(std::uint64_t size) : size_(size == 0 ? 1 : size) {}
    // Offsets past the end land on the right edge. With a size of 4096, offset 1024 gives 250 and
    // offset 5000 gives 1000.
    double x(std::uint64_t offset) const {
        return static_cast<double>(std::min(offset, size_)) / static_cast<double>(size_) *
               band_units;
    }

  private:
    std::uint64_t size_;
};

// `to` is exclusive and must not be below `from`: the difference is unsigned and would wrap to a
// huge size.
void append_span_words(std::string& out, std::uint64_t from, std::uint64_t to) {
    append_hex(out, from);
    out += "\xE2\x80\x93";  // en dash
    append_hex(out, to);
    out += " (";
    append_size(out, to - from);
    out += ")";
}

// The title is escaped here, so callers pass plain text; the class is written as it stands. An
// empty title gives a bare rectangle, which inside a mark leaves the link's own title to speak for
// it.
void append_rect(std::string& out, const char* css_class, double x0, double x1, double top,
                 double bottom, std::string_view title) {
    out += "<rect class=\"";
    out += css_class;
    out += "\" x=\"";
    append_units(out, x0);
    out += "\" y=\"";
    append_units(out, top);
    out += "\" width=\"";
    append_units(out, std::max(x1 - x0, 0.0));
    out += "\" height=\"";
    append_units(out, bottom - top);
    if (title.empty()) {
        out += "\"/>";
        return;
    }
    out += "\"><title>";
    append_escaped(out, title);
    out += "</title></rect>";
}

// Neighbouring cells that show the same kind, drawn as one rectangle.
template <typename Shown>
void append_runs(std::string& out, const band& b, const svg_scale& scale, double top, double bottom,
                 bool mostly, Shown&& shown) {
    // `shown` is asked again about the cell that ended the previous run, so it must give the same
    // answer each time. Cells showing nothing also form runs, which are skipped and let the layer
    // below show through. With 512-byte cells, a run over cells 3 to 5 spans bytes 1536 to 3072.
    const std::vector<band_cell>& cells = b.cells();
    const std::uint64_t cell = b.cell_bytes();
    std::string title;
    for (std::size_t j = 0; j < cells.size();) {
        const std::optional<byte_kind> kind = shown(cells[j], j);
        std::size_t k = j + 1;
        while (k < cells.size() && shown(cells[k], k) == kind) ++k;
        if (kind) {
            const std::uint64_t from = j * cell;
            const std::uint64_t to = std::min<std::uint64_t>(k * cell, b.size());
            title.clear();
            // A cell longer than a block may mix kinds, so its title claims only the greater
            // share.
            if (mostly && cell > block_size) title += "mostly ";
            title += kind_words(*kind);
            title += ": ";
            append_span_words(title, from, to);
            append_rect(out, kind_class(*kind), scale.x(from), scale.x(to), top, bottom, title);
        }
        j = k;
    }
}

// The last cell may be short: for 1300 bytes in 512-byte cells, cell 2 starts at 1024 and holds
// 276. `j` must be a cell of the band, or the subtraction wraps.
std::uint64_t cell_length(const band& b, std::size_t j) {
    const std::uint64_t from = j * b.cell_bytes();
    return std::min(b.size(), from + b.cell_bytes()) - from;
}

void append_ticks(std::string& out, const band& b, const svg_scale& scale) {
    const std::vector<band_cell>& cells = b.cells();
    std::string title;
    for (std::size_t j = 0; j < cells.size();) {
        if (cells[j].image_starts == 0) {
            ++j;
            continue;
        }
        // Adjacent cells with starts share one tick, whose title gives the sum of their counts.
        std::uint64_t starts = 0;
        std::size_t k = j;
        for (; k < cells.size() && cells[k].image_starts != 0; ++k) starts += cells[k].image_starts;
        const std::uint64_t from = j * b.cell_bytes();
        const std::uint64_t to = std::min<std::uint64_t>(k * b.cell_bytes(), b.size());
        title.clear();
        if (starts == 1) {
            title += words::one_image_starts;
        } else {
            append_decimal(title, starts);
            title += words::images_start;
        }
        append_span_words(title, from, to);
        const double x0 = scale.x(from);
        // In a band of 1024 full cells, one cell is about 0.98 units wide and is widened to 1.
        const double x1 = std::max(scale.x(to), x0 + narrowest_mark / 2);
        append_rect(out, "tick", x0, x1, tick_top, band_top, title);
        j = k;
    }
}

void append_mark(std::string& out, const band& b, const svg_scale& scale, std::string_view prefix,
                 std::size_t j, const mapped_image& image) {
    const std::uint64_t length = drawn_length(image, b.size());
    const double x0 = scale.x(image.offset);
    const double x1 = std::max(scale.x(image.offset + length), x0 + narrowest_mark);
    std::string title;
    append_image_title(title, j + 1, image);
    // The link leads to the table row r-prefix-j, and its own id is m-prefix-j. Both count from 0,
    // while the title shows j + 1.
    out += "<a class=\"mark\" href=\"#r-";
    out += prefix;
    out += "-";
    append_decimal(out, j);
    out += "\" id=\"m-";
    out += prefix;
    out += "-";
    append_decimal(out, j);
    out += "\" data-i=\"";
    out += prefix;
    out += "\" data-j=\"";
    append_decimal(out, j);
    out += "\" data-offset=\"";
    append_decimal(out, image.offset);
    out += "\" data-length=\"";
    append_decimal(out, length);
    out += "\" aria-label=\"";
    append_escaped(out, title);
    out += "\"><title>";
    append_escaped(out, title);
    out += "</title>";
    // This untitled rectangle covers the full height from tick to band bottom, so a thin image
    // still has a large target. It comes before the parts, which are painted over it.
    append_rect(out, "hit", x0, x1, tick_top, band_bottom, {});
    for (std::size_t p = 0; p < part_count; ++p) {
        // As in band::add_image, only the header part is drawn for an image not marked whole. The
        // cast below relies on the layout following the order of byte_kind from header, which is
        // 3.
        if (p > 0 && !image.whole) break;
        const part_span& span = image.layout[p];
        if (span.size() == 0) continue;
        append_rect(out, kind_class(static_cast<byte_kind>(3 + p)),
                    scale.x(image.offset + span.start), scale.x(image.offset + span.end), image_top,
                    image_bottom, {});
    }
    out += "</a>";
}

}  // namespace

void append_image_title(std::string& out, std::size_t number, const mapped_image& image) {
    out += words::image;
    out += " ";
    append_decimal(out, number);
    out += " at ";
    append_hex(out, image.offset);
    out += ": controller ";
    append_decimal(out, image.controller);
    out += ", version ";
    append_header_text(out, std::string_view(image.version.data(), image.version.size()));
    out += ", ";
    append_size(out, image.save_length);
}

void append_band_svg(std::string& out, const band& b, std::string_view name,
                     const band_marks& marks) {
    const svg_scale scale(b.size());
    out += "<svg class=\"band\" viewBox=\"0 0 1000 46\" preserveAspectRatio=\"none\" data-band=\"";
    out += marks.id_prefix;
    out += "\" data-size=\"";
    append_decimal(out, b.size());
    out += "\" role=\"group\" aria-label=\"";
    out += words::band_of;
    append_escaped(out, name);
    out += ", ";
    append_size(out, b.size());
    out += "\">";
    std::string title = words::other;
    title += ": ";
    append_span_words(title, 0, b.size());
    append_rect(out, "f-other", 0, band_units, band_top, band_bottom, title);
    append_runs(out, b, scale, band_top, band_bottom, true,
                [&](const band_cell& cell, std::size_t j) {
                    // Image bytes count as other here. In a 512-byte cell with 200 zeros and 100
                    // ones, the other 212 outweigh the zeros, and nothing is drawn.
                    return most_of(cell, cell_length(b, j), byte_kind::zeros, byte_kind::header);
                });
    append_runs(out, b, scale, image_top, image_bottom, true,
                [&](const band_cell& cell, std::size_t j) -> std::optional<byte_kind> {
                    const std::uint64_t length = cell_length(b, j);
                    std::uint64_t image_bytes = 0;
                    for (std::size_t k = 3; k < byte_kinds; ++k) image_bytes += cell.bytes[k];
                    // A cell shows the image's part only where images fill most of it; a
                    // smaller image there has its tick.
                    if (2 * image_bytes < length) return std::nullopt;
                    // A length of 0 leaves no remainder to compete, so the largest part wins once
                    // images fill at least half the cell. With 1200 boot and 848 main bytes in a
                    // cell of 4096, boot is shown.
                    return most_of(cell, 0, byte_kind::header, static_cast<byte_kind>(byte_kinds));
                });
    append_ticks(out, b, scale);
    for (const band_overlay& o : marks.overlays) {
        const double x0 = scale.x(o.offset);
        append_rect(out, o.css_class, x0,
                    std::max(scale.x(o.offset + o.length), x0 + narrowest_mark / 2), tick_top,
                    band_top + 4, o.title);
    }
    if (marks.images != nullptr) {
        for (std::size_t j = 0; j < marks.images->size(); ++j)
            append_mark(out, b, scale, marks.id_prefix, j, (*marks.images)[j]);
    }
    append_rect(out, "frame", 0, band_units, band_top, band_bottom, {});
    out += "</svg>\n";
}

void append_legend(std::string& out, bool comparison) {
    static constexpr const char* entries[][2] = {
        {"f-other", words::other},   {"f-zeros", words::zeros},
        {"f-ones", words::ones},     {"f-unreadable", words::unreadable},
        {"p-header", words::header}, {"p-boot", words::boot},
        {"p-main", words::main},     {"p-rest", words::rest}};
    out += "<ul class=\"legend\" aria-label=\"Key\">";
    const auto item = [&](const char* css_class, const char* text) {
        out += "<li><svg viewBox=\"0 0 14 14\" aria-hidden=\"true\"><rect class=\"";
        out += css_class;
        out +=
            "\" x=\"0\" y=\"0\" width=\"14\" height=\"14\"/><rect class=\"frame\" x=\"0\" "
            "y=\"0\" width=\"14\" height=\"14\"/></svg>";
        out += text;
        out += "</li>";
    };
    // The entry for differing stretches appears only in a comparison; the tick is written
    // separately below because its swatch is a narrow bar.
    for (const auto& entry : entries) item(entry[0], entry[1]);
    if (comparison) item("differs", words::differs);
    out +=
        "<li><svg viewBox=\"0 0 14 14\" aria-hidden=\"true\"><rect class=\"tick\" x=\"6\" "
        "y=\"0\" width=\"2\" height=\"14\"/></svg>where images start</li></ul>\n";
}

}  // namespace zorvane::map
