#include "map/compare_page.h"

#include <algorithm>

#include "map/band_svg.h"
#include "map/html_text.h"
#include "map/image_table.h"
#include "map/page_assets.h"
#include "map/page_words.h"
#include "map/scan_page.h"
#include "scan/stream_spool.h"

namespace zorvane::map {
namespace {

// Inputs drawn on each side (the members of a container), and pairs and lone images
// listed: a comparison's page holds its bands until the pairs are known.
constexpr std::uint64_t drawn_per_side = 100;
constexpr std::uint64_t listed_pairs = 1000;
constexpr std::uint64_t listed_only = 1000;
// No marked block is narrower than this, in units of the layout.
constexpr double narrowest_block = 2;

constexpr const char* part_words[] = {"header", "boot", "main", "rest"};
constexpr const char* state_words[] = {"same", "differs", "cut short"};

listing_limits compare_limits(listing_limits limits) {
    limits.drawn_inputs = std::min(limits.drawn_inputs, 2 * drawn_per_side);
    return limits;
}

std::string name_of(const compared_image& image) {
    return input_name(record_source{image.path, image.member});
}

const char* side_prefix(dump_side side) {
    return side == dump_side::a ? "a-" : "b-";
}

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

}  // namespace

compare_page::compare_page(text_writer& out, std::string a, std::string b,
                           const listing_limits& limits)
    : out_(out),
      paths_{std::move(a), std::move(b)},
      keeper_(compare_limits(limits)),
      records_(keeper_),
      listing_(compare_limits(limits)) {}

void compare_page::take(const scan_step& step, const record_source& source) {
    if (step.starts_file) {
        current_ = nullptr;
        if (!step.file->reader || !listing_.start_input()) return;
        const std::string path(source.path);
        std::string name = input_name(source);
        const bool in_a = path == paths_[0];
        const bool in_b = path == paths_[1];
        // The same dump named twice: its second scan is B's.
        dump_side side = in_a && !in_b ? dump_side::a : dump_side::b;
        if (in_a && in_b) side = input_of(dump_side::a, name) ? dump_side::b : dump_side::a;
        auto& inputs = inputs_[static_cast<std::size_t>(side)];
        const planned_file& file = *step.file;
        const auto* stream =
            file.streamed ? dynamic_cast<const stream_spool*>(file.reader.get()) : nullptr;
        inputs.emplace_back(
            std::move(name),
            file.streamed ? std::nullopt : std::optional<std::uint64_t>(step.file_size), stream);
        current_ = &inputs.back();
    }
    if (current_ == nullptr) return;
    if (step.range != nullptr)
        current_->take_range(*step.range, *step.texts, step.file_size, listing_);
    if (step.ends_file) {
        current_->end(step.file_size, listing_);
        current_ = nullptr;
    }
}

std::optional<std::size_t> compare_page::input_of(dump_side side, const std::string& name) const {
    const auto& inputs = inputs_[static_cast<std::size_t>(side)];
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        if (inputs[i].name() == name) return i;
    }
    return std::nullopt;
}

void compare_page::pair(const pair_comparison& pair) {
    if (pairs_seen_++ >= listed_pairs) return;
    line_.clear();
    append_pair_record(line_, pair);
    records_.put(line_);
    shown_pair shown;
    shown.a = mapped_from(*pair.a.image);
    shown.b = mapped_from(*pair.b.image);
    shown.a_name = name_of(pair.a);
    shown.b_name = name_of(pair.b);
    shown.parts = pair.parts;
    for (const field_change& f : *pair.fields) {
        shown.fields.push_back({std::string(f.label), f.a ? std::string(*f.a) : std::string(),
                                f.b ? std::string(*f.b) : std::string()});
    }
    shown.a_input = input_of(dump_side::a, shown.a_name);
    shown.b_input = input_of(dump_side::b, shown.b_name);
    shown.same = pair.same();
    pairs_.push_back(std::move(shown));
}

void compare_page::only(dump_side side, const compared_image& image) {
    if (only_seen_++ >= listed_only) return;
    line_.clear();
    append_only_record(line_, side, image);
    records_.put(line_);
    only_.push_back({mapped_from(*image.image), name_of(image), side});
}

void compare_page::summary(const comparison_counts& counts) {
    line_.clear();
    append_comparison_summary(line_, counts);
    records_.put(line_);
    counts_ = counts;
}

void compare_page::write_pair(std::string& out, std::size_t k, const shown_pair& pair) const {
    const std::uint64_t extent = std::max(layout_extent(pair.a), layout_extent(pair.b));
    const auto x = [&](std::uint64_t at) {
        return static_cast<double>(std::min(at, extent)) / static_cast<double>(extent) * band_units;
    };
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
    std::string title;
    for (const dump_side side : {dump_side::a, dump_side::b}) {
        const bool on_a = side == dump_side::a;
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
            const part_span& span = image.layout[p];
            if (span.size() == 0) continue;
            const part_result& result = pair.parts[p];
            title.clear();
            title += part_words[p];
            title += ": ";
            title += state_words[static_cast<std::size_t>(result.state)];
            if (result.state != part_state::same) {
                title += ", ";
                append_decimal(title, result.blocks);
                title += result.blocks == 1 ? " block" : " blocks";
            }
            static constexpr const char* classes[] = {"p-header", "p-boot", "p-main", "p-rest"};
            append_rect(out, classes[p], x(span.start), x(span.end), 4, 26, nullptr, title);
            const char* outline = result.state == part_state::differs ? "differs-part"
                                  : result.state == part_state::cut   ? "unread-part"
                                                                      : "frame";
            const std::string data = std::string("data-part=\"") + part_words[p] + "\"";
            append_rect(out, outline, x(span.start), x(span.end), 4, 26, data.c_str(), title);
            if (result.state != part_state::differs || !result.first) continue;
            title.clear();
            title += "first differing byte of the ";
            title += part_words[p];
            title += " at ";
            append_hex(title, *result.first);
            title += " in the image";
            const double x0 = x(*result.first);
            const double x1 = std::max(x(*result.first + piece_size), x0 + narrowest_block);
            const std::string first = std::string("data-first-of=\"") + part_words[p] + "\"";
            append_rect(out, "differs", x0, x1, 0, 30, first.c_str(), title);
        }
        out += "</a></svg>\n";
    }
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
    if (pair.fields.empty()) {
        out += "</section>\n";
        return;
    }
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
    out += "</tbody></table>\n</section>\n";
}

void compare_page::finish() {
    records_.flush();
    std::string text = page_head(words::compare_title);
    text += "<h1>";
    text += words::compare_title;
    text += "</h1>\n<p class=\"meta\">A: ";
    append_escaped(text, paths_[0]);
    text += "<br>B: ";
    append_escaped(text, paths_[1]);
    text += "</p>\n";
    if (counts_) {
        text += "<p>";
        append_decimal(text, counts_->pairs);
        text += " pairs: ";
        append_decimal(text, counts_->same);
        text += " the same, ";
        append_decimal(text, counts_->differ);
        text += " differ; ";
        append_decimal(text, counts_->only_a);
        text += " only in A, ";
        append_decimal(text, counts_->only_b);
        text += " only in B.</p>\n";
    }
    append_legend(text, true);
    out_.put(text);
    // The first differing block of each pair, marked on its dump's band too.
    std::vector<band_overlay> overlays[2][drawn_per_side];
    for (const shown_pair& pair : pairs_) {
        for (std::size_t p = 0; p < part_count; ++p) {
            const part_result& result = pair.parts[p];
            if (result.state != part_state::differs || !result.first) continue;
            if (pair.a_input && *pair.a_input < drawn_per_side)
                overlays[0][*pair.a_input].push_back(
                    {pair.a.offset + *result.first, piece_size, "differs", part_words[p]});
            if (pair.b_input && *pair.b_input < drawn_per_side)
                overlays[1][*pair.b_input].push_back(
                    {pair.b.offset + *result.first, piece_size, "differs", part_words[p]});
        }
    }
    for (std::size_t side = 0; side < 2; ++side) {
        for (std::size_t i = 0; i < inputs_[side].size() && i < drawn_per_side; ++i) {
            text.clear();
            append_input_section(text, inputs_[side][i],
                                 side_prefix(static_cast<dump_side>(side)) + std::to_string(i),
                                 &overlays[side][i]);
            out_.put(text);
        }
    }
    for (std::size_t k = 0; k < pairs_.size(); ++k) {
        text.clear();
        write_pair(text, k, pairs_[k]);
        out_.put(text);
    }
    text.clear();
    if (pairs_seen_ > pairs_.size()) {
        text += "<p class=\"note\">";
        append_decimal(text, pairs_seen_ - pairs_.size());
        text += " more pairs are not shown; zorvane --compare --json lists every one.</p>\n";
    }
    if (!only_.empty()) {
        text +=
            "<section><h2>Images on one side only</h2><table><thead><tr>"
            "<th scope=\"col\">side</th><th scope=\"col\">input</th>";
        append_image_heads(text);
        text += "</tr></thead><tbody>\n";
        for (std::size_t k = 0; k < only_.size(); ++k) {
            text += "<tr class=\"mark\" data-pair=\"";
            append_decimal(text, pairs_.size() + k);
            text += "\"><td>";
            text += only_[k].side == dump_side::a ? "A" : "B";
            text += "</td><td>";
            append_escaped(text, only_[k].name);
            text += "</td>";
            append_image_cells(text, only_[k].image);
            text += "</tr>\n";
        }
        text += "</tbody></table></section>\n";
    }
    out_.put(text);
    out_.put(page_tail(keeper_.records()));
}

}  // namespace zorvane::map
