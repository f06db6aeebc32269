#include "map/record_keeper.h"

namespace zorvane::map {
namespace {

constexpr std::string_view begin_type = "{\"type\":\"begin\"";
constexpr std::string_view image_type = "{\"type\":\"image\"";
constexpr std::string_view end_type = "{\"type\":\"end\"";
constexpr std::string_view error_type = "{\"type\":\"error\"";

bool starts(std::string_view line, std::string_view prefix) {
    return line.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool record_keeper::write(const void* bytes, std::size_t size) {
    std::string_view text(static_cast<const char*>(bytes), size);
    for (std::size_t newline = text.find('\n'); newline != std::string_view::npos;
         newline = text.find('\n')) {
        if (partial_.empty()) {
            take_line(text.substr(0, newline + 1));
        } else {
            partial_.append(text.substr(0, newline + 1));
            take_line(partial_);
            partial_.clear();
        }
        text.remove_prefix(newline + 1);
    }
    partial_.append(text);
    return true;
}

void record_keeper::take_line(std::string_view line) {
    if (starts(line, begin_type)) {
        input_images_ = 0;
        if (listing_.start_input()) kept_.append(line);
        first_rows_end_ = kept_.size();
        return;
    }
    if (starts(line, image_type)) {
        ++input_images_;
        if (!listing_.list_image()) return;
        kept_.append(line);
        if (input_images_ <= listing_.limits().long_input_rows) first_rows_end_ = kept_.size();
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
