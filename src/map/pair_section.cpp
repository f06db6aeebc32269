#include "map/pair_section.h"

#include <algorithm>

#include "map/band_svg.h"
#include "map/html_text.h"

namespace zorvane::map {
namespace {

// No marked block is narrower than this, in units of the layout.
constexpr double narrowest_block = 2;

constexpr const char* state_words[] = {"same", "differs", "cut short", "unreadable"};

std::uint64_t layout_extent(const mapped_image& image) {
    return image.whole ? extent_of(image.layout) : header_block::size;
}

void append_rect(std::string& out, const char* css_class, double x0, double x1, double top,
                 double bottom, const char* data, std::string_view title) {
    out += "<rect class=\"";
    out += css_class;
    out += "\"";
    if (data != nullptr) {
        out += " ";
        out += data;
    }
    out += " x=\"";
    append_units(out, x0);
    out += "\" y=\"";
    append_units(out, top);
    out += "\" width=\"";
    append_units(out, std::max(x1 - x0, 0.0));
    out += "\" height=\"";
    append_units(out, bottom - top);
    out += "\"><title>";
    append_escaped(out, title);
    out += "</title></rect>";
}

// Bytes from an image's header onward on a layout `extent` bytes wide, in its units.
class layout_scale {
  public:
    explicit layout_scale(std::uint64_t extent) : extent_(extent == 0 ? 1 : extent) {}
    double x(std::uint64_t at) const {
        return static_cast<double>(std::min(at, extent_)) / static_cast<double>(extent_) *
               band_units;
    }

  private:
    std::uint64_t extent_;
};

void append_part_title(std::string& out, std::size_t p, const part_result& result) {
    out += part_words[p];
    out += ": ";
    out += state_words[static_cast<std::size_t>(result.state)];
    if (result.state == part_state::same) return;
    out += ", ";
    append_decimal(out, result.blocks);
    out += result.blocks == 1 ? " block" : " blocks";
}

// A part as comparing it found it: its colour, an outline that says how it compared, and
// where its first difference lies.
void append_part(std::string& out, const layout_scale& scale, std::size_t p, const part_span& span,
                 const part_result& result) {
    static constexpr const char* classes[] = {"p-header", "p-boot", "p-main", "p-rest"};
    std::string title;
    append_part_title(title, p, result);
    const double x0 = scale.x(span.start);
    const double x1 = scale.x(span.end);
    append_rect(out, classes[p], x0, x1, 4, 26, nullptr, title);
    const char* outline =
        result.state == part_state::differs                                         ? "differs-part"
        : result.state == part_state::cut || result.state == part_state::unreadable ? "unread-part"
                                                                                    : "frame";
    const std::string named = std::string("data-part=\"") + part_words[p] + "\"";
    append_rect(out, outline, x0, x1, 4, 26, named.c_str(), title);
    if (result.state != part_state::differs || !result.first) return;
    title = "first differing byte of the ";
    title += part_words[p];
    title += " at ";
    append_hex(title, *result.first);
    title += " in the image";
    const double first = scale.x(*result.first);
    const double end = std::max(scale.x(*result.first + piece_size), first + narrowest_block);
    const std::string marked = std::string("data-first-of=\"") + part_words[p] + "\"";
    append_rect(out, "differs", first, end, 0, 30, marked.c_str(), title);
}

void append_strip(std::string& out, const std::string& id, bool on_a, const shown_pair& pair,
                  const layout_scale& scale, std::uint64_t extent) {
    const mapped_image& image = on_a ? pair.a : pair.b;
    out += "<p class=\"side\">";
    out += on_a ? "A: " : "B: ";
    append_escaped(out, on_a ? pair.a_name : pair.b_name);
    out += " at ";
    append_hex(out, image.offset);
    out +=
        "</p>\n<svg class=\"layout\" viewBox=\"0 0 1000 30\" preserveAspectRatio=\"none\" "
        "data-band=\"pair-";
    out += id;
    out += on_a ? "-a" : "-b";
    out += "\" data-size=\"";
    append_decimal(out, extent);
    out += "\" role=\"group\" aria-label=\"";
    out += on_a ? "Parts of A's image" : "Parts of B's image";
    out += "\"><a class=\"mark\" href=\"#pair-";
    out += id;
    out += "\" data-pair=\"";
    out += id;
    out += "\">";
    for (std::size_t p = 0; p < part_count; ++p) {
        if (p > 0 && !image.whole) break;
        if (image.layout[p].size() == 0) continue;
        append_part(out, scale, p, image.layout[p], pair.parts[p]);
    }
    out += "</a></svg>\n";
}

void append_part_table(std::string& out, const shown_pair& pair) {
    out +=
        "<table><thead><tr><th scope=\"col\">part</th><th scope=\"col\">A</th>"
        "<th scope=\"col\">B</th><th scope=\"col\">state</th><th scope=\"col\">blocks</th>"
        "<th scope=\"col\">first difference</th></tr></thead><tbody>";
    for (std::size_t p = 0; p < part_count; ++p) {
        const part_result& result = pair.parts[p];
        out += "<tr><td>";
        out += part_words[p];
        for (const mapped_image* image : {&pair.a, &pair.b}) {
            out += "</td><td class=\"n\">";
            append_hex(out, image->layout[p].start);
            out += "\xE2\x80\x93";
            append_hex(out, image->layout[p].end);
        }
        out += "</td><td>";
        out += state_words[static_cast<std::size_t>(result.state)];
        out += "</td><td class=\"n\">";
        append_decimal(out, result.blocks);
        out += "</td><td class=\"n\">";
        if (result.first) {
            append_hex(out, *result.first);
        } else {
            out += "\xE2\x80\x93";
        }
        out += "</td></tr>";
    }
    out += "</tbody></table>\n";
}

void append_field_table(std::string& out, const shown_pair& pair) {
    if (pair.fields.empty()) return;
    out +=
        "<table><thead><tr><th scope=\"col\">field</th><th scope=\"col\">A</th>"
        "<th scope=\"col\">B</th></tr></thead><tbody>";
    for (const auto& field : pair.fields) {
        out += "<tr><td>";
        append_escaped(out, field[0]);
        out += "</td><td>";
        append_header_text(out, field[1]);
        out += "</td><td>";
        append_header_text(out, field[2]);
        out += "</td></tr>";
    }
    out += "</tbody></table>\n";
}

}  // namespace

void append_pair_section(std::string& out, std::size_t k, const shown_pair& pair) {
    const std::uint64_t extent = std::max(layout_extent(pair.a), layout_extent(pair.b));
    const layout_scale scale(extent);
    const std::string id = std::to_string(k);
    out += "<section class=\"pair\" id=\"pair-";
    out += id;
    out += "\"><h3>";
    out += pair.same ? "Same: " : "Differs: ";
    out += "controller ";
    append_decimal(out, pair.a.controller);
    out += ", version ";
    append_header_text(out, std::string_view(pair.a.version.data(), pair.a.version.size()));
    out += "</h3>\n";
    append_strip(out, id, true, pair, scale, extent);
    append_strip(out, id, false, pair, scale, extent);
    append_part_table(out, pair);
    append_field_table(out, pair);
    out += "</section>\n";
}

}  // namespace zorvane::map
