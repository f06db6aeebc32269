// Every text of the comparison's report stands in this file.
#include "report/comparison_text.h"

#include <algorithm>

#include "report/text_encoding.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* dump_a = "A: %s\n";
constexpr const char* dump_b = "B: %s\n";
// "S9F07.21  A 0x2BC 2014-03-18 10:22:45  B 0x2BC 2014-03-18 10:22:45"
constexpr const char* pair_side_a = "  A ";
constexpr const char* pair_side_b = "  B ";
constexpr const char* place = "0x%X ";
constexpr const char* member_start = "in ";
constexpr const char* member_separator = "/";
constexpr const char* member_end = " ";
constexpr const char* date_time = "%c%c%c%c-%c%c-%c%c %c%c:%c%c:%c%c";
constexpr const char* field = "  %s: ";
constexpr const char* field_arrow = " -> ";
constexpr const char* no_value = "(none)";
constexpr const char* part = "  %s: ";
constexpr const char* same = "same\n";
constexpr const char* differs = "differs in %u blocks from 0x%X\n";
constexpr const char* differs_one = "differs in 1 block from 0x%X\n";
constexpr const char* cut = "cut short\n";
constexpr const char* unreadable = "unreadable in %u blocks from 0x%X\n";
constexpr const char* unreadable_one = "unreadable in 1 block from 0x%X\n";
constexpr const char* only_a = "only in A: ";
constexpr const char* only_b = "only in B: ";
constexpr const char* only_place = " ";
constexpr const char* summary = "%u pairs: %u same, %u differ; %u only in A, %u only in B\n";
constexpr const char* summary_unreadable =
    "%u pairs: %u same, %u differ, %u unreadable; %u only in A, %u only in B\n";
constexpr const char* part_names[part_count] = {"header", "boot", "main", "rest"};
}  // namespace text

}  // namespace

void comparison_text::header_text(std::string_view bytes) {
    if (target_ != report_target::terminal) {
        out_.put(bytes);
        return;
    }
    // The incoming view is read-only, so the masking works on a copy. shown_ is a member to let
    // its capacity serve later calls, and each masked call overwrites it.
    shown_.assign(bytes);
    std::transform(shown_.begin(), shown_.end(), shown_.begin(), shown_on_terminal);
    out_.put(shown_);
}

void comparison_text::dumps(std::string_view a, std::string_view b) {
    out_.print(text::dump_a, a);
    out_.print(text::dump_b, b);
}

void comparison_text::image_place(const compared_image& image) {
    const image_record& r = *image.image;
    out_.print(text::place, r.offset);
    // A null member and an empty path both print the offset alone. A path of "x.zip" and "fw.bin"
    // prints "in x.zip/fw.bin ".
    if (image.member != nullptr && !image.member->empty()) {
        out_.print(text::member_start);
        for (std::size_t i = 0; i < image.member->size(); ++i) {
            if (i != 0) out_.print(text::member_separator);
            // An archive's names are as untrusted as header text.
            header_text((*image.member)[i]);
        }
        out_.print(text::member_end);
    }
    // Date and time digits are header bytes too.
    char w[14];
    // std::copy checks no bounds: w has room for exactly eight date digits followed by six time
    // digits, so longer digit arrays would need a larger w.
    std::copy(r.date.begin(), r.date.end(), w);
    std::copy(r.time.begin(), r.time.end(), w + r.date.size());
    // Masking replaces one character by one, so the positions used by the format below still hold,
    // and the record keeps its raw digits.
    if (target_ == report_target::terminal) std::transform(w, w + sizeof w, w, shown_on_terminal);
    out_.print(text::date_time, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10],
               w[11], w[12], w[13]);
}

void comparison_text::pair(const pair_comparison& pair) {
    const version_text& v = pair.a.image->version;
    header_text(std::string_view(v.data(), v.size()));
    out_.print(text::pair_side_a);
    image_place(pair.a);
    out_.print(text::pair_side_b);
    image_place(pair.b);
    out_.put_char('\n');
    for (const field_change& f : *pair.fields) {
        out_.print(text::field, f.label);
        if (f.a) {
            header_text(*f.a);
        } else {
            out_.print(text::no_value);
        }
        out_.print(text::field_arrow);
        if (f.b) {
            header_text(*f.b);
        } else {
            out_.print(text::no_value);
        }
        out_.put_char('\n');
    }
    for (std::size_t i = 0; i < part_count; ++i) {
        const part_result& p = pair.parts[i];
        out_.print(text::part, text::part_names[i]);
        switch (p.state) {
            case part_state::same:
                out_.print(text::same);
                break;
            case part_state::differs:
                counted(p, text::differs_one, text::differs);
                break;
            case part_state::cut:
                out_.print(text::cut);
                break;
            case part_state::unreadable:
                counted(p, text::unreadable_one, text::unreadable);
                break;
        }
    }
}

void comparison_text::only(dump_side side, const compared_image& image) {
    out_.print(side == dump_side::a ? text::only_a : text::only_b);
    const version_text& v = image.image->version;
    header_text(std::string_view(v.data(), v.size()));
    out_.print(text::only_place);
    image_place(image);
    out_.put_char('\n');
}

void comparison_text::counted(const part_result& part, const char* one, const char* many) {
    if (part.blocks == 1) {
        out_.print(one, part.first.value_or(0));
    } else {
        out_.print(many, part.blocks, part.first.value_or(0));
    }
}

void comparison_text::summary(const comparison_counts& counts) {
    if (counts.unreadable != 0) {
        out_.print(text::summary_unreadable, counts.pairs, counts.same, counts.differ,
                   counts.unreadable, counts.only_a, counts.only_b);
        return;
    }
    out_.print(text::summary, counts.pairs, counts.same, counts.differ, counts.only_a,
               counts.only_b);
}

}  // namespace zorvane
