// Labels as the descriptions print them; values formatted as their lines format them.
#include "report/description_fields.h"

#include "io/byte_sink.h"
#include "io/text_writer.h"
#include "report/family_fields.h"

namespace zorvane {
namespace {

// The labels of the full description's lines, without the padding and colon.
namespace label {
// Breaks an image's description into label and value pairs held in one growing string. collect
// adds the general fields through a field_collector, then passes the same collector to
// visit_family_fields as the visitor for the family fields. While text is being added, only the
// end positions of labels and values are noted. The views in fields_ are cut last, because an
// append may move the string's storage and would leave earlier views dangling.
constexpr std::string_view controller = "Controller";
constexpr std::string_view version = "Version";
constexpr std::string_view boot_size = "boot size";
constexpr std::string_view boot_cs16 = "boot cs16";
constexpr std::string_view main_start = "main start";
constexpr std::string_view main_size = "main size";
constexpr std::string_view main_cs16 = "main cs16";
constexpr std::string_view full_size = "full size";
constexpr std::string_view date_time = "Date/time";
constexpr std::string_view fw_type = "FW type";
}  // namespace label

// The values as the lines print them.
namespace value {
constexpr const char* controller = "PS%04u";
constexpr const char* version = "%c%cF%c%c%c%c%c";
constexpr const char* size = "%u [0x%X]";
constexpr const char* check = "%02X%02X";
constexpr const char* size_and = "%u [0x%X] (%u [0x%X])";
constexpr const char* date_time = "%c%c%c%c-%c%c-%c%c %c%c:%c%c:%c%c";
constexpr const char* pair = "%u %u";
constexpr const char* entry_label = "%u: %s";
}  // namespace value

// The table headings' words for each column.
struct column_heading {
    std::string_view name;
    std::string_view heading;
};
constexpr column_heading column_headings[] = {
    {"version", "Version"}, {"subv", "SubV"}, {"typ", "Typ"}, {"pri", "Pri"},
    {"ofs", "Ofs"},         {"size", "Size"}, {"crc", "CRC"}, {"aesind", "AESind"},
};

// Images shorter than this carry no family fields, as in the extended description.
constexpr std::uint32_t extended_min_full_size = 1536;

// A column without an entry in the table keeps its own name as its heading.
std::string_view heading_of(std::string_view column) {
    for (const column_heading& c : column_headings) {
        if (c.name == column) return c.heading;
    }
    return column;
}

// The conversion of a line's format without what surrounds it: "(+%04X) " gives "%04X".
std::string_view conversion_of(std::string_view format) {
    const std::size_t start = format.find('%');
    if (start == std::string_view::npos) return {};
    const std::size_t end = format.find_first_of("uXsc", start + 1);
    // For "(+%04X) " start is 2 and end is 5, so four characters are kept. If no conversion letter
    // follows the percent sign, the rest of the format is kept.
    return format.substr(start, end == std::string_view::npos ? end : end - start + 1);
}

// The value part of a family line, "%u - fw_size\n" giving "%u".
std::string_view value_format_of(std::string_view line) {
    // A line without " - " is returned whole, because find gives npos and substr then runs to the
    // end.
    return line.substr(0, line.find(" - "));
}

// Turns both direct calls from collect and events of the family walk into fields. Groups, rules
// and table limits carry neither label nor value, so their handlers are empty; begin_entry only
// notes the row.
class field_collector final : public family_visitor {
  public:
    explicit field_collector(description_fields& into) : into_(into), out_(sink_) {
        // value_ is the sink's resting target. column turns the sink to label_ for a moment and
        // must turn it back.
        sink_.retarget(&value_);
    }

    template <typename... Args>
    void add(std::string_view label, std::string_view format, const Args&... args) {
        value_.clear();
        out_.print(format, args...);
        // The flush brings all printed text into value_ before it is copied as the field's value.
        out_.flush();
        into_.add(label, value_);
    }

    void begin_group(family_group) override {}
    void end_group() override {}
    void rule() override {}
    void field(std::string_view format, value_kind, std::uint32_t v) override {
        add(label_of(format), value_format_of(format), v);
    }
    void begin_computed() override {}
    void end_computed() override {}
    void field_pair(std::string_view format, std::uint32_t first, std::uint32_t second) override {
        add(label_of(format), value::pair, first, second);
    }
    void fw_type(std::string_view chars) override {
        // When all four bytes are zero the walk passes an empty view, and the image then gets no
        // such field at all.
        if (!chars.empty()) into_.add(label::fw_type, chars);
    }
    void begin_table(entry_table, std::size_t) override {}
    // Column events do not carry their row, so it is kept here for the labels that follow.
    void begin_entry(std::size_t index) override { entry_ = static_cast<std::uint32_t>(index); }
    void column(const entry_column& column, std::uint32_t number, std::string_view chars) override {
        label_.clear();
        sink_.retarget(&label_);
        // Row 0 and column "version" give "0: Version"; the row number keeps labels of different
        // rows apart.
        out_.print(value::entry_label, entry_, heading_of(column.name));
        // This must come before the sink is turned back, or label text still held by the writer
        // would land in value_.
        out_.flush();
        // Done before the early return for character columns, since add and the code below both
        // expect the sink to write to value_.
        sink_.retarget(&value_);
        if (column.how == reading::chars) {
            into_.add(label_, chars);
            return;
        }
        value_.clear();
        out_.print(conversion_of(column.format), number);
        out_.flush();
        into_.add(label_, value_);
    }
    void end_entry() override {}
    void end_table() override {}

  private:
    description_fields& into_;
    std::string value_;
    std::string label_;
    // Members are built in declaration order, so sink_ must stay above out_, which is constructed
    // from it.
    string_append_sink sink_;
    text_writer out_{sink_, 256};
    std::uint32_t entry_ = 0;
};

}  // namespace

void description_fields::add(std::string_view label, std::string_view value) {
    text_.append(label);
    // Positions stay true when text_ reallocates, which pointers would not. A first field of "boot
    // size" and "16384 [0x4000]" stores 9 and 23.
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.append(value);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
}

void description_fields::collect(const image_record& image) {
    // From here on, views obtained earlier through fields() no longer hold, as the buffers are
    // filled again for this image.
    text_.clear();
    ends_.clear();
    fields_.clear();
    {
        // The inner scope ends the collector before the views are cut, so nothing can append to
        // text_ afterwards.
        field_collector c(*this);
        const header_block& h = image.header;
        const version_text& v = image.version;
        c.add(label::controller, value::controller, image.controller);
        // v[2] is left out because the format writes a literal F in its place.
        c.add(label::version, value::version, v[0], v[1], v[3], v[4], v[5], v[6], v[7]);
        c.add(label::boot_size, value::size, image.boot_size, image.boot_size);
        c.add(label::boot_cs16, value::check, h.byte(header_offset::boot_cs16),
              h.byte(header_offset::boot_cs16 + 1));
        if (image.main_start != 0) {
            c.add(label::main_start, value::size, image.main_start, image.main_start);
        }
        c.add(label::main_size, value::size, image.main_size, image.main_size);
        c.add(label::main_cs16, value::check, h.byte(header_offset::main_cs16),
              h.byte(header_offset::main_cs16 + 1));
        const std::uint32_t full = image.full_size;
        // With a main start, the stored size is followed by main_end, even if the stored size is
        // 0. Without one, a non-zero size stands alone, and a zero size is followed by the
        // computed length, as in "0 [0x0] (327680 [0x50000])".
        if (image.main_start != 0) {
            c.add(label::full_size, value::size_and, full, full, image.main_end, image.main_end);
        } else if (full != 0) {
            c.add(label::full_size, value::size, full, full);
        } else {
            const std::uint32_t computed = image.computed_length;
            c.add(label::full_size, value::size_and, std::uint32_t{0}, std::uint32_t{0}, computed,
                  computed);
        }
        const date_digits& d = image.date;
        const time_digits& t = image.time;
        c.add(label::date_time, value::date_time, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7],
              t[0], t[1], t[2], t[3], t[4], t[5]);
        // The test uses the stored size, so a stored 0 skips the family fields however large the
        // computed length is. Exactly 1536 skips them too.
        if (full > extended_min_full_size) visit_family_fields(h, c);
    }
    // The text is whole now: views into it stay put.
    std::uint32_t begin = 0;
    // Writing the test as i + 1 avoids subtracting from an unsigned size that may be 0.
    for (std::size_t i = 0; i + 1 < ends_.size(); i += 2) {
        const std::string_view all(text_);
        // Labels and values lie in text_ without gaps, so each begins where the last one ended.
        // Ends 9 and 23 give a label of 9 characters, a value of 14, and a next label starting at
        // 23.
        fields_.push_back(
            {all.substr(begin, ends_[i] - begin), all.substr(ends_[i], ends_[i + 1] - ends_[i])});
        begin = ends_[i + 1];
    }
}

}  // namespace zorvane
