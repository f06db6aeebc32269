#include "map/compare_page.h"

#include <algorithm>

#include "map/band_svg.h"
#include "map/html_text.h"
#include "map/image_table.h"
#include "map/page_assets.h"
#include "map/page_words.h"
#include "map/pair_section.h"
#include "map/scan_page.h"
#include "scan/stream_spool.h"

namespace zorvane::map {
namespace {

// Inputs drawn on each side (the members of a container), and pairs and lone images
// listed: a comparison's page holds its bands until the pairs are known.
constexpr std::uint64_t drawn_per_side = 100;
constexpr std::uint64_t listed_pairs = 1000;
constexpr std::uint64_t listed_only = 1000;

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
    shown.same = pair.judged() == pair_comparison::verdict::same;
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
        append_pair_section(text, k, pairs_[k]);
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
