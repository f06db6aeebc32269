#include "map/input_drawing.h"

#include "map/band_svg.h"
#include "map/html_text.h"
#include "map/image_table.h"
#include "map/layout_renderer.h"
#include "map/page_words.h"
#include "scan/stream_spool.h"

namespace zorvane::map {
namespace {

// Unreadable runs listed in words under a band; the band shows them all.
constexpr std::size_t listed_runs = 100;

}  // namespace

input_drawing::input_drawing(std::string name, std::optional<std::uint64_t> size,
                             const stream_spool* stream)
    : name_(std::move(name)), stream_(stream), band_(size) {}

void input_drawing::note_run(const unreadable_run& run) {
    if (unreadable_.size() < listed_runs) {
        unreadable_.push_back(run);
    } else {
        ++unreadable_more_;
    }
}

void input_drawing::take_range(const range_result& range, const rendered_texts& drawn,
                               std::uint64_t file_size, listing& listed) {
    for (const fill_run& run : range.fills) band_.add_fill(run);
    for (const unreadable_run& run : range.unreadable) {
        band_.add_unreadable(run);
        if (const std::optional<unreadable_run> ended = joiner_.add(run)) note_run(*ended);
    }
    for (std::size_t i = 0; i < range.offsets.size(); ++i) {
        ++images_;
        if (!listed.list_image()) {
            band_.add_image(range.offsets[i],
                            drawn.values.size() == range.offsets.size() * layout_values
                                ? layout_at(drawn, i)
                                : layout_from(range.header(i)));
            continue;
        }
        const image_record record =
            decode_image(range.header(i), range.offsets[i], file_size, save_names::left_empty);
        listed_.push_back(mapped_from(record));
        band_.add_image(record.offset, listed_.back().layout);
    }
    band_.passed((range.range.first_block + range.range.blocks) * block_size);
}

void input_drawing::end(std::uint64_t size, listing& listed) {
    if (const std::optional<unreadable_run> last = joiner_.take()) note_run(*last);
    if (stream_ != nullptr) {
        size = stream_->held();
        if (const std::optional<std::uint64_t> failed = stream_->failed_at())
            unreadable_.push_back({*failed, 0});
    }
    band_.end(size);
    listed_.resize(static_cast<std::size_t>(listed.rows_kept(images_)));
}

void append_input_section(std::string& out, const input_drawing& in, const std::string& prefix,
                          const std::vector<band_overlay>* overlays) {
    const band& b = in.bands();
    out += "<section aria-labelledby=\"h-";
    out += prefix;
    out += "\"><h2 id=\"h-";
    out += prefix;
    out += "\">";
    append_escaped(out, in.name());
    out += "</h2>\n<p class=\"meta\">";
    append_size(out, b.size());
    out += " (";
    append_decimal(out, b.size());
    out += " bytes";
    if (in.streamed()) {
        out += ", ";
        out += words::stream;
    }
    out += "), ";
    append_decimal(out, in.images());
    out += in.images() == 1 ? " image" : " images";
    out += "</p>\n";
    band_marks marks;
    marks.images = &in.listed();
    marks.id_prefix = prefix;
    if (overlays != nullptr) marks.overlays = *overlays;
    append_band_svg(out, b, in.name(), marks);
    out += "<div class=\"scale\" aria-hidden=\"true\"><span>0x0</span><span>";
    append_hex(out, b.size());
    out += "</span></div>\n";
    if (!in.unreadable().empty()) {
        out += "<p>";
        out += words::unreadable_runs;
        out += ":</p><ul>";
        for (const unreadable_run& run : in.unreadable()) {
            out += "<li>";
            append_hex(out, run.offset);
            out += " (";
            append_size(out, run.length);
            out += ")</li>";
        }
        out += "</ul>\n";
        if (in.unreadable_more() != 0) {
            out += "<p class=\"note\">";
            append_decimal(out, in.unreadable_more());
            out += words::more_errors;
            out += "</p>\n";
        }
    }
    if (b.size() < block_size) {
        out += "<p class=\"note\">";
        out += words::too_short;
        out += "</p>\n";
    }
    append_image_table(out, prefix, in.listed(), in.images() - in.listed().size());
    out += "</section>\n";
}

}  // namespace zorvane::map
