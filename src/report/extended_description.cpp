// The text printer of the family walk: each field as its line reads, the tables under
// their headings.
#include "report/extended_description.h"

#include "report/family_fields.h"
#include "report/text_encoding.h"

namespace zorvane {
namespace {

namespace text {
// Prints the controller-family fields as text while visit_family_fields walks the header and calls
// back in print order. The formats that come with the events already hold their labels, so the
// printer itself supplies only the rule, the table headings, the row numbers and the fw-type line.
// Events that mark groups and computed values have no text of their own and do nothing.
constexpr const char* rule = "---\n";
constexpr const char* project_heading = "## Version SubV Typ Pri Ofs  Size  CRC    AESind\n";
constexpr const char* fw_type_heading = "## Version SubV Typ Ofs  Size\n";
constexpr const char* entry_index = "%u: ";
constexpr const char* fw_type = "FW type: %s\n";
}  // namespace text

class text_family_printer final : public family_visitor {
  public:
    text_family_printer(text_writer& out, bool on_terminal)
        : out_(out), on_terminal_(on_terminal) {}

    void begin_group(family_group) override {}
    void end_group() override {}
    void rule() override { out_.print(text::rule); }
    void field(std::string_view format, value_kind, std::uint32_t value) override {
        out_.print(format, value);
    }
    void begin_computed() override {}
    void end_computed() override {}
    void field_pair(std::string_view format, std::uint32_t first, std::uint32_t second) override {
        out_.print(format, first, second);
    }
    void fw_type(std::string_view chars) override {
        if (!chars.empty()) out_.print(text::fw_type, shown(chars));
    }
    void begin_table(entry_table table, std::size_t entries) override {
        // An empty table prints no heading either.
        if (entries == 0) return;
        out_.print(table == entry_table::project ? text::project_heading : text::fw_type_heading);
    }
    void begin_entry(std::size_t index) override {
        out_.print(text::entry_index, static_cast<std::uint32_t>(index));
    }
    void column(const entry_column& column, std::uint32_t number, std::string_view chars) override {
        // Character columns arrive with number 0 and their text in `chars`, so the reading kind
        // decides which argument fits the format.
        if (column.how == reading::chars) {
            out_.print(column.format, shown(chars));
        } else {
            out_.print(column.format, number);
        }
    }
    // No line end is written here; a row's line break can only come from a column's format.
    void end_entry() override {}
    void end_table() override {}

  private:
    // Family text is a few bytes from the header block, copied into room of its own.
    std::string_view shown(std::string_view chars) {
        if (!on_terminal_) return chars;
        // Text longer than shown_ is cut rather than written past its end. The view returned for a
        // terminal points into shown_, so it must be printed before the next call overwrites it.
        const std::size_t n = chars.size() < sizeof shown_ ? chars.size() : sizeof shown_;
        for (std::size_t i = 0; i < n; ++i) shown_[i] = shown_on_terminal(chars[i]);
        return std::string_view(shown_, n);
    }

    text_writer& out_;
    bool on_terminal_;
    char shown_[header_block::readable];
};

}  // namespace

void write_extended_description(text_writer& out, const header_block& header, bool on_terminal) {
    text_family_printer printer(out, on_terminal);
    visit_family_fields(header, printer);
}

}  // namespace zorvane
