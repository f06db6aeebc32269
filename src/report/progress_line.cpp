// The progress line: its text from the counts and the time, and drawing it in place with
// nothing but carriage returns and spaces, which every terminal and console understands.
#include "report/progress_line.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace zorvane {
namespace {

namespace text {
constexpr const char* line = "%3u%% %s of %s, %s/s, %s, %s";
constexpr const char* stream_line = "%s, %s/s, %s";
constexpr const char* bytes = "%u B";
constexpr const char* units_hundredths = "%u.%02u %s";
constexpr const char* units_tenths = "%u.%u %s";
constexpr const char* units_whole = "%u %s";
constexpr const char* unit_names[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
constexpr const char* seconds_left = "%u s left";
constexpr const char* minutes_left = "%u min %02u s left";
constexpr const char* hours_left = "%u h %02u min left";
constexpr const char* beyond_hours_left = "over 99 h left";
constexpr const char* unknown_left = "time left unknown";
constexpr const char* one_image = "1 image";
constexpr const char* images = "%u images";
}  // namespace text

constexpr std::uint64_t most_hours = 99;

// Room for any one part of the line; the longest is "4294967295 images".
struct part {
    char text[24] = {};
};

// Three significant digits at most, cut rather than rounded, in the largest binary unit
// that keeps the number under 1000: "999 B", "0.97 KiB", "20.1 MiB", "123 GiB".
part size_text(std::uint64_t bytes) {
    part out;
    if (bytes < 1000) {
        std::snprintf(out.text, sizeof out.text, text::bytes, static_cast<unsigned>(bytes));
        return out;
    }
    std::size_t unit_index = 0;
    std::uint64_t unit = 1;
    while (bytes / unit >= 1000 && unit_index + 1 < std::size(text::unit_names)) {
        unit *= 1024;
        ++unit_index;
    }
    const char* name = text::unit_names[unit_index];
    // Exact below EiB; there the remainder is scaled down first so that it times 100 fits.
    const std::uint64_t scale = unit > (std::uint64_t{1} << 50) ? 1024 : 1;
    const std::uint64_t hundredths =
        bytes / unit * 100 + bytes % unit / scale * 100 / (unit / scale);
    const auto whole = static_cast<unsigned>(hundredths / 100);
    if (hundredths < 1000) {
        std::snprintf(out.text, sizeof out.text, text::units_hundredths, whole,
                      static_cast<unsigned>(hundredths % 100), name);
    } else if (hundredths < 10000) {
        std::snprintf(out.text, sizeof out.text, text::units_tenths, whole,
                      static_cast<unsigned>(hundredths / 10 % 10), name);
    } else {
        std::snprintf(out.text, sizeof out.text, text::units_whole, whole, name);
    }
    return out;
}

// Whole seconds, rounded up, so "0 s left" only shows when nothing is left.
part time_left_text(std::uint64_t remaining_bytes, std::uint64_t scanned_bytes,
                    std::uint64_t elapsed_ms) {
    part out;
    if (scanned_bytes == 0) {
        std::snprintf(out.text, sizeof out.text, "%s", text::unknown_left);
        return out;
    }
    // In floating point, as remaining bytes times elapsed milliseconds overflows 64 bits
    // on a large, slow disk.
    const double ms_left = static_cast<double>(remaining_bytes) * static_cast<double>(elapsed_ms) /
                           static_cast<double>(scanned_bytes);
    const double most_ms = static_cast<double>((most_hours * 60 + 59) * 60 * 1000);
    if (ms_left > most_ms) {
        std::snprintf(out.text, sizeof out.text, "%s", text::beyond_hours_left);
        return out;
    }
    const auto whole_ms = static_cast<std::uint64_t>(ms_left);
    const std::uint64_t seconds =
        whole_ms / 1000 + (whole_ms % 1000 != 0 || static_cast<double>(whole_ms) < ms_left);
    const auto minutes = static_cast<unsigned>(seconds / 60);
    if (seconds < 60) {
        std::snprintf(out.text, sizeof out.text, text::seconds_left,
                      static_cast<unsigned>(seconds));
    } else if (seconds < 3600) {
        std::snprintf(out.text, sizeof out.text, text::minutes_left, minutes,
                      static_cast<unsigned>(seconds % 60));
    } else {
        std::snprintf(out.text, sizeof out.text, text::hours_left, minutes / 60, minutes % 60);
    }
    return out;
}

part images_text(std::uint32_t images) {
    part out;
    if (images == 1) {
        std::snprintf(out.text, sizeof out.text, "%s", text::one_image);
    } else {
        std::snprintf(out.text, sizeof out.text, text::images, static_cast<unsigned>(images));
    }
    return out;
}

unsigned percent_of(std::uint64_t scanned, std::uint64_t total) {
    if (scanned >= total) return 100;
    return static_cast<unsigned>(100.0 * static_cast<double>(scanned) / static_cast<double>(total));
}

std::uint64_t bytes_per_second(std::uint64_t bytes, std::uint64_t elapsed_ms) {
    if (elapsed_ms == 0) return 0;
    return bytes / elapsed_ms * 1000 + bytes % elapsed_ms * 1000 / elapsed_ms;
}

}  // namespace

progress_meter::progress_meter(byte_sink& terminal, std::uint64_t total_bytes,
                               std::uint64_t start_ms)
    : terminal_(terminal), total_bytes_(total_bytes), start_ms_(start_ms) {}

progress_meter::progress_meter(byte_sink& terminal, unknown_total_t, std::uint64_t start_ms)
    : terminal_(terminal), total_bytes_(0), total_known_(false), start_ms_(start_ms) {}

void progress_meter::update(std::uint64_t now_ms, std::uint64_t bytes_scanned,
                            std::uint32_t images_found) {
    if (broken_ || now_ms < start_ms_ || now_ms - start_ms_ < quiet_ms) return;
    if (drawn_once_ && now_ms - drawn_ms_ < redraw_ms) return;
    drawn_once_ = true;
    drawn_ms_ = now_ms;

    const std::uint64_t elapsed_ms = now_ms - start_ms_;
    const std::uint64_t remaining = total_bytes_ > bytes_scanned ? total_bytes_ - bytes_scanned : 0;
    char next[max_width + 1];
    const int length =
        !total_known_
            ? std::snprintf(next, sizeof next, text::stream_line, size_text(bytes_scanned).text,
                            size_text(bytes_per_second(bytes_scanned, elapsed_ms)).text,
                            images_text(images_found).text)
            : std::snprintf(next, sizeof next, text::line, percent_of(bytes_scanned, total_bytes_),
                            size_text(bytes_scanned).text, size_text(total_bytes_).text,
                            size_text(bytes_per_second(bytes_scanned, elapsed_ms)).text,
                            time_left_text(remaining, bytes_scanned, elapsed_ms).text,
                            images_text(images_found).text);
    if (length <= 0) return;
    // snprintf has cut a line too long for the terminal; cut is better than wrapped.
    const std::size_t width = std::strlen(next);
    if (shown_ == width && std::memcmp(next, line_, width) == 0) return;

    // One write per drawing, so the terminal never shows half a line.
    char drawing[1 + 2 * max_width];
    drawing[0] = '\r';
    std::memcpy(drawing + 1, next, width);
    const std::size_t padding = shown_ > width ? shown_ - width : 0;
    std::memset(drawing + 1 + width, ' ', padding);
    write(drawing, 1 + width + padding);
    std::memcpy(line_, next, width + 1);
    shown_ = width;
}

void progress_meter::erase() {
    if (shown_ == 0) return;
    char blank[2 + max_width];
    blank[0] = '\r';
    std::memset(blank + 1, ' ', shown_);
    blank[1 + shown_] = '\r';
    write(blank, 2 + shown_);
    shown_ = 0;
}

void progress_meter::write(const char* bytes, std::size_t size) {
    if (!broken_ && !terminal_.write(bytes, size)) broken_ = true;
}

}  // namespace zorvane
