#include "map/record_keeper.h"

#include <algorithm>

namespace zorvane::map {
namespace {

constexpr std::string_view begin_type = "{\"type\":\"begin\"";
constexpr std::string_view image_type = "{\"type\":\"image\"";
constexpr std::string_view end_type = "{\"type\":\"end\"";
constexpr std::string_view error_type = "{\"type\":\"error\"";

constexpr std::size_t type_letter = 9;

bool starts(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

// The printer writes the type first: `{"type":"i` starts only an image record.
bool is_image(std::string_view text) {
    return text.size() > type_letter && text[type_letter] == image_type[type_letter];
}

}  // namespace

void record_keeper::expect_images(const std::uint32_t* ends, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i)
        lengths_.push_back(ends[i] - (i == 0 ? 0 : ends[i - 1]));
}

bool record_keeper::write(const void* bytes, std::size_t size) {
    std::string_view text(static_cast<const char*>(bytes), size);
    while (!text.empty()) {
        if (line_left_ > 0) {
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(line_left_, text.size()));
            if (line_kept_) kept_.append(text.substr(0, n));
            line_left_ -= n;
            text.remove_prefix(n);
            if (line_left_ == 0 && line_kept_) image_kept();
            continue;
        }
        // An image record whose length the page was told ends there: none of the bytes of
        // the images not kept, most of the run's, is looked at.
        if (partial_.empty() && !lengths_.empty() && is_image(text)) {
            line_left_ = lengths_.front();
            lengths_.pop_front();
            line_kept_ = image_starts();
            continue;
        }
        const std::size_t newline = text.find('\n');
        if (newline == std::string_view::npos) {
            partial_.append(text);
            break;
        }
        if (partial_.empty()) {
            take_line(text.substr(0, newline + 1));
        } else {
            partial_.append(text.substr(0, newline + 1));
            take_line(partial_);
            partial_.clear();
        }
        text.remove_prefix(newline + 1);
    }
    return true;
}

bool record_keeper::image_starts() {
    ++input_images_;
    return listing_.list_image();
}

void record_keeper::image_kept() {
    if (input_images_ <= listing_.limits().long_input_rows) first_rows_end_ = kept_.size();
}

void record_keeper::take_line(std::string_view line) {
    if (starts(line, begin_type)) {
        input_images_ = 0;
        if (listing_.start_input()) kept_.append(line);
        first_rows_end_ = kept_.size();
        return;
    }
    if (starts(line, image_type)) {
        if (!lengths_.empty()) lengths_.pop_front();
        if (!image_starts()) return;
        kept_.append(line);
        image_kept();
        return;
    }
    if (starts(line, end_type)) {
        if (!listing_.drawn()) return;
        const std::uint64_t rows = listing_.rows_kept(input_images_);
        if (rows < input_images_ && rows == listing_.limits().long_input_rows) cut_rows();
        kept_.append(line);
        return;
    }
    if (starts(line, error_type)) {
        if (listing_.keep_error()) kept_.append(line);
        return;
    }
    kept_.append(line);
}

// Drops the input's images past its first rows; its errors among them stay.
void record_keeper::cut_rows() {
    std::string errors;
    for (std::size_t at = first_rows_end_; at < kept_.size();) {
        const std::size_t end = kept_.find('\n', at) + 1;
        const std::string_view line = std::string_view(kept_).substr(at, end - at);
        if (starts(line, error_type)) errors.append(line);
        at = end;
    }
    kept_.resize(first_rows_end_);
    kept_ += errors;
}

}  // namespace zorvane::map
