#include "map/scan_page.h"

#include "map/band_svg.h"
#include "map/html_text.h"
#include "map/image_table.h"
#include "map/page_assets.h"
#include "map/page_words.h"
#include "scan/stream_spool.h"

namespace zorvane::map {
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
    if (step.range != nullptr) {
        images_ += step.range->offsets.size();
        expect_records(step);
    }
    if (!input_) return;
    if (step.range != nullptr)
        input_->take_range(*step.range, *step.texts, step.file_size, listing_);
    if (!step.ends_file) return;
    input_->end(step.file_size, listing_);
    text_.clear();
    append_input_section(text_, *input_, std::to_string(drawn_++));
    out_.put(text_);
    input_.reset();
}

// A file's records go out as the workers made them; a stream's may wait, and are read.
void scan_page::expect_records(const scan_step& step) {
    const rendered_texts* texts = step.texts;
    if (step.file->streamed || texts == nullptr || !texts->waiting.empty()) return;
    if (texts->report_end.size() != step.range->offsets.size()) return;
    keeper_.expect_images(texts->report_end.data(), 0, texts->report_end.size());
}

void scan_page::start_file(const planned_file& file, std::uint64_t size,
                           const record_source& source) {
    input_.reset();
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
    ++files_;
    if (!listing_.start_input()) {
        ++undrawn_;
        return;
    }
    const auto* stream =
        file.streamed ? dynamic_cast<const stream_spool*>(file.reader.get()) : nullptr;
    input_.emplace(input_name(source),
                   file.streamed ? std::nullopt : std::optional<std::uint64_t>(size), stream);
}

void scan_page::finish() {
    records_.flush();
    text_.clear();
    text_ += "<section><h2>";
    text_ += words::summary;
    text_ += "</h2><p>";
    append_decimal(text_, files_);
    text_ += files_ == 1 ? " input scanned, " : " inputs scanned, ";
    append_decimal(text_, images_);
    text_ += images_ == 1 ? " image" : " images";
    if (not_opened_count_ != 0) {
        text_ += ", ";
        append_decimal(text_, not_opened_count_);
        text_ += " not scanned";
    }
    text_ += ".</p></section>\n";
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
