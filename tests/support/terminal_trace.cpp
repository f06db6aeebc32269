// Splits a terminal's bytes into progress drawings, erasures and report text.
#include "support/terminal_trace.h"

#include <regex>

namespace zorvane::testing {

namespace {

namespace text {
const char* const size = R"([0-9]+(\.[0-9]+)? (B|[KMGTPE]iB))";
const char* const time_left =
    R"(([0-9]+ s left|[0-9]+ min [0-9]{2} s left|[0-9]+ h [0-9]{2} min left|over 99 h left|time left unknown))";
const char* const images = R"((1 image|[0-9]+ images))";
const char* const not_progress = "drawn text is not a progress line: ";
const char* const mid_line = "progress drawn in the middle of a report line, after: ";
const char* const bad_padding = "padding does not cover the last line exactly: ";
const char* const over_line = "report written over a showing progress line: ";
const char* const erase_nothing = "erasure with no line showing";
const char* const erase_width = "erasure of a different width than the line shown: ";
}  // namespace text

// A file's line has its share and the time left; a stream's, whose length is unknown,
// only the bytes so far and the rate.
const std::regex& progress_line() {
    // The inner group keeps the image count common to both forms. A match is " 42% 1.5 MiB of 3
    // MiB, 10 KiB/s, 5 s left, 2 images"; the share is padded to three places. Being static, the
    // regex is compiled once.
    static const std::regex line(std::string("(") + R"([ 0-9]{2}[0-9]% )" + text::size + " of " +
                                 text::size + ", " + text::size + "/s, " + text::time_left + "|" +
                                 text::size + ", " + text::size + "/s" + "), " + text::images);
    return line;
}

// Gives the unfinished last line, "bc" for "a\nbc"; the caller passes text that is not empty and
// does not end in a newline.
std::string last_line(const std::string& report) {
    const std::size_t start = report.rfind('\n', report.size() - 1);
    return report.substr(start == std::string::npos ? 0 : start + 1);
}

}  // namespace

// Walks the bytes with `shown` as the width of the progress line on screen, 0 for none. Each step
// takes report text, an erasure (CR, spaces, CR) or a drawing (CR, line, padding). Faults are
// collected and reading goes on.
terminal_trace read_terminal(const std::string& bytes) {
    terminal_trace trace;
    std::size_t shown = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '\r') {
            const std::size_t end = std::min(bytes.find('\r', i), bytes.size());
            const std::string piece = bytes.substr(i, end - i);
            // A drawing ended by a newline also lands here, since `shown` is still set when the
            // newline is read as text.
            if (shown != 0) trace.faults.push_back(text::over_line + piece);
            trace.report += piece;
            i = end;
            continue;
        }
        std::size_t spaces_end = i + 1;
        while (spaces_end < bytes.size() && bytes[spaces_end] == ' ') ++spaces_end;
        // The closing CR tells an erasure from a drawing whose share starts with spaces, such as "
        // 7%".
        if (spaces_end > i + 1 && spaces_end < bytes.size() && bytes[spaces_end] == '\r') {
            const std::size_t width = spaces_end - i - 1;
            if (shown == 0) trace.faults.push_back(text::erase_nothing);
            if (shown != 0 && width != shown)
                trace.faults.push_back(text::erase_width + std::to_string(width) + " over " +
                                       std::to_string(shown));
            shown = 0;
            // The closing CR is consumed too, so a drawing that follows must bring its own CR or
            // it counts as report text.
            i = spaces_end + 1;
            continue;
        }
        const std::size_t end = std::min(bytes.find_first_of("\r\n", i + 1), bytes.size());
        const std::string drawn = bytes.substr(i + 1, end - i - 1);
        const std::string line = drawn.substr(0, drawn.find_last_not_of(' ') + 1);
        // A CR in an unfinished report line would make the drawing overwrite that text.
        if (!trace.report.empty() && trace.report.back() != '\n')
            trace.faults.push_back(text::mid_line + last_line(trace.report));
        // Padding must hide just the rest of a longer predecessor: 45 characters over 50 need 5
        // spaces, 60 over 50 need none.
        if (drawn.size() - line.size() != (shown > line.size() ? shown - line.size() : 0))
            trace.faults.push_back(text::bad_padding + drawn);
        if (!std::regex_match(line, progress_line()))
            trace.faults.push_back(text::not_progress + line);
        trace.drawings.push_back(line);
        // Padding is left out of the width, so after 45 characters plus 5 spaces the next erasure
        // must be 45 wide.
        shown = line.size();
        i = end;
    }
    trace.ends_erased = shown == 0;
    return trace;
}

}  // namespace zorvane::testing
