// Reads back what a run wrote to its terminal: the progress line's drawings and erasures
// told apart from the report, and every way the two could have spoilt each other.
#pragma once

#include <string>
#include <vector>

namespace zorvane::testing {

struct terminal_trace {
    std::string report;  // the terminal's bytes with every drawing and erasure taken out
    std::vector<std::string> drawings;  // each progress line's text, without its padding
    std::vector<std::string> faults;    // what a person at the terminal would have seen go wrong
    bool ends_erased = true;            // no progress line is left showing at the end
};

// A drawing is "\r" then the line then spaces over what the last one left; an erasure is
// "\r", as many spaces as the line shown, "\r". Anything else is report text, which must
// never be written while a line shows, nor be broken by a drawing in the middle of a line.
terminal_trace read_terminal(const std::string& bytes);

}  // namespace zorvane::testing
