#include "map/scan_page.h"

#include "map/band_svg.h"
#include "map/html_text.h"
#include "map/image_table.h"
#include "map/page_assets.h"
#include "map/page_words.h"
#include "scan/stream_spool.h"

namespace zorvane::map {
namespace {

// Unreadable runs listed in words under a band; the band shows them all.
constexpr std::size_t listed_runs = 100;

}  // namespace

std::string input_name(const record_source& source) {
    std::string name(source.path);
    if (source.member == nullptr) return name;
    for (const std::string& member : *source.member) {
        name += " \xE2\x96\xB8 ";  // a small right-pointing triangle
        name += member;
    }
    return name;
}

scan_page::scan_page(text_writer& out, const listing_limits& limits)
    : out_(out), keeper_(limits), records_(keeper_), listing_(limits) {
    out_.put(page_head(words::scan_title));
    text_ = "<h1>";
    text_ += words::scan_title;
    text_ += "</h1>\n";
    append_legend(text_, false);
    out_.put(text_);
}

void scan_page::take(const scan_step& step, const record_source& source) {
    if (step.starts_file) start_file(*step.file, step.file_size, source);
    if (step.range != nullptr) take_range(*step.range, step.file_size);
    if (step.ends_file) end_file(step.file_size);
}

void scan_page::start_file(const planned_file& file, std::uint64_t size,
                           const record_source& source) {
    input_.reset();
    stream_ = nullptr;
    joiner_.take();
    if (!file.reader) {
        ++not_opened_count_;
        if (not_opened_count_ > listing_.limits().errors) return;
        not_opened_ += "<li>";
        append_escaped(not_opened_, input_name(source));
        not_opened_ += ": ";
        append_escaped(not_opened_, file.open_error);
        not_opened_ += "</li>\n";
        return;
    }
    if (!listing_.start_input()) {
        ++undrawn_;
        return;
    }
    input_.emplace();
    input_->name = input_name(source);
    input_->streamed = file.streamed;
    if (file.streamed) stream_ = dynamic_cast<const stream_spool*>(file.reader.get());
    input_->bands.emplace(file.streamed ? std::nullopt : std::optional<std::uint64_t>(size));
}

void scan_page::take_range(const range_result& range, std::uint64_t size) {
    if (!input_) return;
    band& b = *input_->bands;
    for (const fill_run& run : range.fills) b.add_fill(run);
    for (const unreadable_run& run : range.unreadable) {
        b.add_unreadable(run);
        const std::optional<unreadable_run> ended = joiner_.add(run);
        if (!ended) continue;
        if (input_->unreadable.size() < listed_runs) {
            input_->unreadable.push_back(*ended);
        } else {
            ++input_->unreadable_more;
        }
    }
    for (std::size_t i = 0; i < range.offsets.size(); ++i) {
        const image_record record =
            decode_image(range.header(i), range.offsets[i], size, save_names::left_empty);
        const mapped_image image = mapped_from(record);
        b.add_image(image.offset, image.layout);
        ++input_->images;
        if (listing_.list_image()) input_->listed.push_back(image);
    }
    b.passed((range.range.first_block + range.range.blocks) * block_size);
}

void scan_page::end_file(std::uint64_t size) {
    if (!input_) return;
    if (const std::optional<unreadable_run> last = joiner_.take()) {
        if (input_->unreadable.size() < listed_runs) {
            input_->unreadable.push_back(*last);
        } else {
            ++input_->unreadable_more;
        }
    }
    if (stream_ != nullptr) {
        size = stream_->held();
        if (const std::optional<std::uint64_t> failed = stream_->failed_at())
            input_->unreadable.push_back({*failed, 0});
    }
    input_->bands->end(size);
    const std::uint64_t rows = listing_.rows_kept(input_->images);
    input_->listed.resize(static_cast<std::size_t>(rows));
    write_input();
    input_.reset();
    stream_ = nullptr;
}

void scan_page::write_input() {
    const drawn_input& in = *input_;
    const band& b = *in.bands;
    const std::string prefix = std::to_string(drawn_++);
    text_.clear();
    text_ += "<section aria-labelledby=\"h-";
    text_ += prefix;
    text_ += "\"><h2 id=\"h-";
    text_ += prefix;
    text_ += "\">";
    append_escaped(text_, in.name);
    text_ += "</h2>\n<p class=\"meta\">";
    append_size(text_, b.size());
    text_ += " (";
    append_decimal(text_, b.size());
    text_ += " bytes";
    if (in.streamed) {
        text_ += ", ";
        text_ += words::stream;
    }
    text_ += "), ";
    append_decimal(text_, in.images);
    text_ += in.images == 1 ? " image" : " images";
    text_ += "</p>\n";
    band_marks marks;
    marks.images = &in.listed;
    marks.id_prefix = prefix;
    append_band_svg(text_, b, in.name, marks);
    text_ += "<div class=\"scale\" aria-hidden=\"true\"><span>0x0</span><span>";
    append_hex(text_, b.size());
    text_ += "</span></div>\n";
    if (!in.unreadable.empty()) {
        text_ += "<p>";
        text_ += words::unreadable_runs;
        text_ += ":</p><ul>";
        for (const unreadable_run& run : in.unreadable) {
            text_ += "<li>";
            append_hex(text_, run.offset);
            text_ += " (";
            append_size(text_, run.length);
            text_ += ")</li>";
        }
        text_ += "</ul>\n";
        if (in.unreadable_more != 0) {
            text_ += "<p class=\"note\">";
            append_decimal(text_, in.unreadable_more);
            text_ += words::more_errors;
            text_ += "</p>\n";
        }
    }
    append_image_table(text_, prefix, in.listed, in.images - in.listed.size());
    text_ += "</section>\n";
    out_.put(text_);
}

void scan_page::finish() {
    records_.flush();
    text_.clear();
    if (undrawn_ != 0) {
        text_ += "<p class=\"note\">";
        append_decimal(text_, undrawn_);
        text_ += words::more_inputs;
        text_ += "</p>\n";
    }
    if (not_opened_count_ != 0) {
        text_ += "<section><h2>";
        text_ += words::not_opened;
        text_ += "</h2><ul>\n";
        text_ += not_opened_;
        text_ += "</ul>\n";
        if (not_opened_count_ > listing_.limits().errors) {
            text_ += "<p class=\"note\">";
            append_decimal(text_, not_opened_count_ - listing_.limits().errors);
            text_ += words::more_errors;
            text_ += "</p>\n";
        }
        text_ += "</section>\n";
    }
    out_.put(text_);
    out_.put(page_tail(keeper_.records()));
}

}  // namespace zorvane::map
