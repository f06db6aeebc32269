#include "map/image_table.h"

#include "map/html_text.h"
#include "map/page_words.h"

namespace zorvane::map {
namespace {

void number_cell(std::string& out, std::uint64_t value) {
    out += "<td class=\"n\">";
    append_hex(out, value);
    out += "</td>";
}

template <std::size_t N>
std::string_view text_of(const std::array<char, N>& chars) {
    return std::string_view(chars.data(), N);
}

}  // namespace

void append_image_heads(std::string& out) {
    out +=
        "<th scope=\"col\">offset</th><th scope=\"col\">controller</th>"
        "<th scope=\"col\">version</th><th scope=\"col\">date</th><th scope=\"col\">time</th>"
        "<th scope=\"col\">boot size</th><th scope=\"col\">main start</th>"
        "<th scope=\"col\">main size</th><th scope=\"col\">full size</th>"
        "<th scope=\"col\">length</th>";
}

void append_image_cells(std::string& out, const mapped_image& m) {
    number_cell(out, m.offset);
    out += "<td class=\"n\">";
    append_decimal(out, m.controller);
    out += "</td><td>";
    append_header_text(out, text_of(m.version));
    out += "</td><td>";
    const std::string_view d = text_of(m.date);
    append_header_text(out, d.substr(0, 4));
    out += "-";
    append_header_text(out, d.substr(4, 2));
    out += "-";
    append_header_text(out, d.substr(6, 2));
    out += "</td><td>";
    const std::string_view t = text_of(m.time);
    append_header_text(out, t.substr(0, 2));
    out += ":";
    append_header_text(out, t.substr(2, 2));
    out += ":";
    append_header_text(out, t.substr(4, 2));
    out += "</td>";
    number_cell(out, m.boot_size);
    if (m.main_start == 0) {
        out += "<td class=\"n\">\xE2\x80\x93</td>";
    } else {
        number_cell(out, m.main_start);
    }
    number_cell(out, m.main_size);
    number_cell(out, m.full_size);
    number_cell(out, m.length);
}

void append_image_table(std::string& out, std::string_view prefix,
                        const std::vector<mapped_image>& images, std::uint64_t more) {
    if (images.empty() && more == 0) {
        out += "<p class=\"note\">";
        out += words::no_images;
        out += "</p>\n";
        return;
    }
    out += "<table><thead><tr><th scope=\"col\">#</th>";
    append_image_heads(out);
    out += "<th scope=\"col\">sha256</th></tr></thead><tbody>\n";
    for (std::size_t j = 0; j < images.size(); ++j) {
        out += "<tr id=\"r-";
        out += prefix;
        out += "-";
        append_decimal(out, j);
        out += "\"><td><a href=\"#m-";
        out += prefix;
        out += "-";
        append_decimal(out, j);
        out += "\">";
        append_decimal(out, j + 1);
        out += "</a></td>";
        append_image_cells(out, images[j]);
        out += "<td class=\"sha\" data-i=\"";
        out += prefix;
        out += "\" data-j=\"";
        append_decimal(out, j);
        out += "\">\xE2\x80\x93</td></tr>\n";
    }
    out += "</tbody></table>\n";
    if (more == 0) return;
    out += "<p class=\"note\">";
    append_decimal(out, more);
    out += words::more_rows;
    out += "</p>\n";
}

}  // namespace zorvane::map
