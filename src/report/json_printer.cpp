// JSON Lines records through RapidJSON's writer; every key stands in the text namespace
// or, for the family fields, in the layout tables' lines.
#include "report/json_printer.h"

// Runs of characters that need no escaping are copied 16 at a time; every x86 build the
// tool ships has SSE2.
#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/allocators.h>
#include <rapidjson/internal/itoa.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "report/family_fields.h"
#include "report/text_encoding.h"

namespace zorvane {
namespace {

namespace text {
constexpr std::string_view type = "type";
constexpr std::string_view begin = "begin";
constexpr std::string_view image = "image";
constexpr std::string_view error = "error";
constexpr std::string_view end = "end";
constexpr std::string_view summary = "summary";
constexpr std::string_view unchanged = "unchanged";
constexpr std::string_view path = "path";
constexpr std::string_view size = "size";
constexpr std::string_view formats = "formats";
constexpr std::string_view member = "member";
constexpr std::string_view base64_suffix = "_base64";
constexpr std::string_view offset = "offset";
constexpr std::string_view controller = "controller";
constexpr std::string_view version = "version";
constexpr std::string_view date = "date";
constexpr std::string_view time = "time";
constexpr std::string_view boot_size = "boot_size";
constexpr std::string_view boot_cs16 = "boot_cs16";
constexpr std::string_view main_start = "main_start";
constexpr std::string_view main_size = "main_size";
constexpr std::string_view main_cs16 = "main_cs16";
constexpr std::string_view full_size = "full_size";
constexpr std::string_view length = "length";
constexpr std::string_view save_length = "save_length";
constexpr std::string_view complete = "complete";
constexpr std::string_view saveable = "saveable";
constexpr std::string_view save_names = "save_names";
constexpr std::string_view save_s = "s";
constexpr std::string_view save_su = "su";
constexpr std::string_view tail = "tail";
constexpr std::string_view family = "family";
constexpr std::string_view sha256 = "sha256";
constexpr std::string_view kind = "error";
constexpr std::string_view kind_open = "open";
constexpr std::string_view kind_short = "short";
constexpr std::string_view kind_read = "read";
constexpr std::string_view kind_unpack = "unpack";
constexpr std::string_view kind_spill = "spill";
constexpr std::string_view message = "message";
constexpr std::string_view images = "images";
constexpr std::string_view files = "files";
constexpr std::string_view errors = "errors";
// Inside "family".
constexpr std::string_view group = "group";
constexpr std::string_view computed = "computed";
constexpr std::string_view entries = "entries";
constexpr std::string_view fw_type = "fw_type";
constexpr std::string_view group_5008 = "5008";
constexpr std::string_view group_5007 = "5007";
constexpr std::string_view group_project_table = "project_table";
constexpr std::string_view group_fw_type = "fw_type";
// The records of --compare.
constexpr std::string_view pair = "pair";
constexpr std::string_view only = "only";
constexpr std::string_view side = "side";
constexpr std::string_view side_a = "a";
constexpr std::string_view side_b = "b";
constexpr std::string_view fields = "fields";
constexpr std::string_view label = "label";
constexpr std::string_view parts = "parts";
constexpr std::string_view part = "part";
constexpr std::string_view state = "state";
constexpr std::string_view blocks = "blocks";
constexpr std::string_view first = "first";
constexpr std::string_view pairs = "pairs";
constexpr std::string_view same = "same";
constexpr std::string_view differ = "differ";
constexpr std::string_view only_a = "only_a";
constexpr std::string_view only_b = "only_b";
constexpr std::string_view part_names[] = {"header", "boot", "main", "rest"};
constexpr std::string_view state_names[] = {"same", "differs", "cut", "unreadable"};
constexpr std::string_view unreadable = "unreadable";
}  // namespace text

constexpr char upper_hex[] = "0123456789ABCDEF";
constexpr char lower_hex[] = "0123456789abcdef";

using json_pool = rapidjson::MemoryPoolAllocator<>;
// RapidJSON's own buffer, which its writer fills without a check per character (and,
// with SSE2, copies runs that need no escaping in blocks); the record then goes to the
// caller's string in one append.
using json_buffer = rapidjson::GenericStringBuffer<rapidjson::UTF8<>, json_pool>;
using json_writer = rapidjson::Writer<json_buffer, rapidjson::UTF8<>, rapidjson::UTF8<>, json_pool>;

// One record, opened on construction and closed with its line end on destruction. The
// writer's nesting stack lives in a buffer inside this object, so a record costs no
// allocation; records nest at most four levels deep.
class record_writer {
  public:
    explicit record_writer(std::string& out) : out_(out) { writer_.StartObject(); }
    ~record_writer() {
        if (!left_open_) {
            writer_.EndObject();
            buffer_.Put('\n');
        }
        out_.append(buffer_.GetString(), buffer_.GetSize());
    }
    // The record goes out without its closing brace and line end, for a key that only a
    // later step can give (close_image_record).
    void leave_open() { left_open_ = true; }
    record_writer(const record_writer&) = delete;
    record_writer& operator=(const record_writer&) = delete;

    json_writer& json() { return writer_; }

    // Keys are this program's own names, which need no escaping.
    void key(std::string_view k) { unescaped(k); }
    void string(std::string_view s) {
        if (needs_no_escape(s)) {
            unescaped(s);
            return;
        }
        writer_.String(s.data(), size_of(s));
    }
    void number(std::uint64_t n) {
        char digits[20];
        const char* const end = rapidjson::internal::u64toa(n, digits);
        raw(rapidjson::kNumberType,
            std::string_view(digits, static_cast<std::size_t>(end - digits)));
    }
    void boolean(bool b) {
        raw(b ? rapidjson::kTrueType : rapidjson::kFalseType, b ? "true" : "false");
    }
    void null() { raw(rapidjson::kNullType, "null"); }
    void optional_number(std::optional<std::uint64_t> n) {
        if (n) {
            number(*n);
        } else {
            null();
        }
    }
    void type(std::string_view t) {
        key(text::type);
        string(t);
    }

    // A text key and its string; when the string cannot be the bytes themselves, the
    // key's "_base64" sibling follows with the raw bytes.
    void text(std::string_view k, std::string_view bytes, text_kind kind) {
        key(k);
        if (fits_as_text(kind, bytes)) {
            string(bytes);
            return;
        }
        replaced(bytes, kind);
        base64_key(k);
        base64(bytes);
    }
    // The string with U+FFFD for each byte that does not fit, made in the record's pool.
    void replaced(std::string_view bytes, text_kind kind) {
        char* const start = static_cast<char*>(pool_.Malloc(replaced_text_bound(bytes.size())));
        const char* const end = write_replaced_text(start, kind, bytes);
        string(std::string_view(start, static_cast<std::size_t>(end - start)));
    }
    void base64_key(std::string_view k) {
        char name[64];
        const std::size_t size = std::min(k.size(), sizeof name - text::base64_suffix.size());
        char* const end = std::copy(k.data(), k.data() + size, name);
        std::copy(text::base64_suffix.begin(), text::base64_suffix.end(), end);
        key(std::string_view(name, size + text::base64_suffix.size()));
    }
    void base64(std::string_view raw) {
        // Base64 needs no escaping, so once the writer has placed the separator and the
        // opening quote the text goes straight into the output.
        writer_.RawValue("\"", 1, rapidjson::kStringType);
        write_base64(buffer_.Push(base64_size(raw.size())), raw);
        buffer_.Put('"');
    }
    void hex(const std::uint8_t* bytes, std::size_t count, const char (&digits)[17]) {
        char buffer[64];
        std::size_t n = 0;
        for (std::size_t i = 0; i < count; ++i) {
            buffer[n++] = digits[bytes[i] >> 4];
            buffer[n++] = digits[bytes[i] & 0xF];
        }
        string(std::string_view(buffer, n));
    }
    void hex8(std::uint32_t value) {
        char buffer[8];
        for (std::size_t i = 0; i < 8; ++i) buffer[i] = upper_hex[(value >> (28 - 4 * i)) & 0xF];
        string(std::string_view(buffer, sizeof buffer));
    }

  private:
    bool left_open_ = false;
    // The bytes the writer would copy as they are: all but control characters, the quote
    // and the backslash.
    static bool needs_no_escape(std::string_view s) {
        for (const char c : s) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte < 0x20 || byte == '"' || byte == '\\') return false;
        }
        return true;
    }
    // Once the writer has placed the separator and the opening quote, the bytes go
    // straight into the output: the writer's own loop keeps its place in memory, a load
    // and a store for every character of the short strings a record is made of.
    void unescaped(std::string_view s) {
        writer_.RawValue("\"", 1, rapidjson::kStringType);
        put(s);
        buffer_.Put('"');
    }
    // A value written whole, after the separator the writer places before it: the
    // writer's own number and literal output goes a character at a time too.
    void raw(rapidjson::Type type, std::string_view text) {
        writer_.RawValue("", 0, type);
        put(text);
    }
    void put(std::string_view s) {
        if (!s.empty()) std::memcpy(buffer_.Push(s.size()), s.data(), s.size());
    }
    static rapidjson::SizeType size_of(std::string_view s) {
        return static_cast<rapidjson::SizeType>(s.size());
    }

    // Room for the writer's nesting stack and a whole record of the usual size; only a
    // record with a very long path reaches the heap.
    alignas(std::max_align_t) unsigned char pool_memory_[16 * 1024];
    json_pool pool_{pool_memory_, sizeof pool_memory_};
    std::string& out_;
    json_buffer buffer_{&pool_, 8 * 1024};
    json_writer writer_{buffer_, &pool_, 8};
};

std::string_view group_name(family_group group) {
    switch (group) {
        case family_group::flags_5008:
            return text::group_5008;
        case family_group::sections_5007:
            return text::group_5007;
        case family_group::project_table:
            return text::group_project_table;
        case family_group::fw_type:
            return text::group_fw_type;
        case family_group::none:
            break;
    }
    return {};
}

// The family object. Choices made here: check values (CRCs, checksums) are uppercase
// 8-digit hex strings as the text prints them, every other value a number; the 5007
// values the walk computes share labels with stored fields, so they sit in a nested
// "computed" object (as numbers, though the text prints the offsets in hex); tables are
// arrays of objects under "entries", keyed by the column names; "fw_type" is null when
// the text prints no fw-type line.
class json_family_printer final : public family_visitor {
  public:
    explicit json_family_printer(record_writer& w) : w_(w) {}

    void begin_group(family_group group) override {
        w_.json().StartObject();
        w_.key(text::group);
        w_.string(group_name(group));
    }
    void end_group() override { w_.json().EndObject(); }
    void rule() override {}
    void field(std::string_view format, value_kind kind, std::uint32_t value) override {
        w_.key(label_of(format));
        value_of(kind, value);
    }
    void begin_computed() override {
        w_.key(text::computed);
        w_.json().StartObject();
    }
    void end_computed() override { w_.json().EndObject(); }
    void field_pair(std::string_view format, std::uint32_t first, std::uint32_t second) override {
        w_.key(label_of(format));
        w_.json().StartArray();
        w_.number(first);
        w_.number(second);
        w_.json().EndArray();
    }
    void fw_type(std::string_view chars) override {
        if (chars.empty()) {
            w_.key(text::fw_type);
            w_.null();
        } else {
            w_.text(text::fw_type, chars, text_kind::printable_ascii);
        }
    }
    void begin_table(entry_table, std::size_t) override {
        w_.key(text::entries);
        w_.json().StartArray();
    }
    void begin_entry(std::size_t) override { w_.json().StartObject(); }
    void column(const entry_column& column, std::uint32_t number, std::string_view chars) override {
        if (column.how == reading::chars) {
            w_.text(column.name, chars, text_kind::printable_ascii);
        } else {
            w_.key(column.name);
            value_of(kind_of(column.format), number);
        }
    }
    void end_entry() override { w_.json().EndObject(); }
    void end_table() override { w_.json().EndArray(); }

  private:
    void value_of(value_kind kind, std::uint32_t value) {
        if (kind == value_kind::check) {
            w_.hex8(value);
        } else {
            w_.number(value);
        }
    }

    record_writer& w_;
};

// "member" lists every name; when any is not exact, "member_base64" lists the raw bytes
// of every name, so each list holds strings only and the two line up index for index.
void write_member(record_writer& w, const std::vector<std::string>& names) {
    w.key(text::member);
    w.json().StartArray();
    bool exact = true;
    for (const std::string& name : names) {
        if (fits_as_text(text_kind::utf8, name)) {
            w.string(name);
        } else {
            w.replaced(name, text_kind::utf8);
            exact = false;
        }
    }
    w.json().EndArray();
    if (exact) return;
    w.base64_key(text::member);
    w.json().StartArray();
    for (const std::string& name : names) w.base64(name);
    w.json().EndArray();
}

void write_source(record_writer& w, const record_source& source) {
    w.text(text::path, source.path, text_kind::utf8);
    if (source.member != nullptr) write_member(w, *source.member);
}

std::string_view kind_name(error_kind kind) {
    switch (kind) {
        case error_kind::open:
            return text::kind_open;
        case error_kind::short_file:
            return text::kind_short;
        case error_kind::read:
            return text::kind_read;
        case error_kind::unpack:
            return text::kind_unpack;
        case error_kind::spill:
            return text::kind_spill;
    }
    return {};
}

void write_family(record_writer& w, const image_record& r) {
    w.key(text::family);
    if (r.group == family_group::none) {
        w.null();
        return;
    }
    json_family_printer printer(w);
    visit_family_fields(r.header, printer);
}

void write_header_fields(record_writer& w, const image_record& r) {
    w.key(text::controller);
    w.number(r.controller);
    w.text(text::version, std::string_view(r.version.data(), r.version.size()),
           text_kind::printable_ascii);
    const date_digits& d = r.date;
    const char date[] = {d[0], d[1], d[2], d[3], '-', d[4], d[5], '-', d[6], d[7]};
    w.text(text::date, std::string_view(date, sizeof date), text_kind::printable_ascii);
    const time_digits& t = r.time;
    const char time[] = {t[0], t[1], ':', t[2], t[3], ':', t[4], t[5]};
    w.text(text::time, std::string_view(time, sizeof time), text_kind::printable_ascii);
    w.key(text::boot_size);
    w.number(r.boot_size);
    w.key(text::boot_cs16);
    w.hex(r.header.data() + header_offset::boot_cs16, 2, upper_hex);
    w.key(text::main_start);
    w.optional_number(r.main_start != 0 ? std::optional<std::uint64_t>(r.main_start)
                                        : std::nullopt);
    w.key(text::main_size);
    w.number(r.main_size);
    w.key(text::main_cs16);
    w.hex(r.header.data() + header_offset::main_cs16, 2, upper_hex);
    w.key(text::full_size);
    w.number(r.full_size);
}

void write_lengths(record_writer& w, const image_record& r) {
    w.key(text::length);
    w.number(r.report_length);
    w.key(text::save_length);
    w.number(r.save_length);
    w.key(text::end);
    w.number(r.end);
    w.key(text::complete);
    w.boolean(r.complete);
    w.key(text::saveable);
    w.boolean(r.saveable);
    w.key(text::save_names);
    w.json().StartObject();
    w.text(text::save_s, std::string_view(r.name_s.text, r.name_s.size),
           text_kind::printable_ascii);
    w.text(text::save_su, std::string_view(r.name_su.text, r.name_su.size),
           text_kind::printable_ascii);
    w.json().EndObject();
}

}  // namespace

void append_begin_record(std::string& out, const record_source& source,
                         std::optional<std::uint64_t> size,
                         const std::vector<std::string_view>* formats) {
    record_writer w(out);
    w.type(text::begin);
    write_source(w, source);
    w.key(text::size);
    w.optional_number(size);
    if (formats == nullptr) return;
    w.key(text::formats);
    w.json().StartArray();
    for (const std::string_view format : *formats) w.string(format);
    w.json().EndArray();
}

namespace {

void write_image_record(record_writer& w, const record_source& source, const image_record& r,
                        const std::optional<sha256_bytes>* sha256) {
    w.type(text::image);
    write_source(w, source);
    w.key(text::offset);
    w.number(r.offset);
    write_header_fields(w, r);
    write_lengths(w, r);
    w.key(text::tail);
    if (r.tail) {
        w.hex(r.tail->data(), r.tail->size(), upper_hex);
    } else {
        w.null();
    }
    write_family(w, r);
    if (sha256 == nullptr) return;
    w.key(text::sha256);
    if (*sha256) {
        w.hex((*sha256)->data(), (*sha256)->size(), lower_hex);
    } else {
        w.null();
    }
}

}  // namespace

void append_image_record(std::string& out, const record_source& source, const image_record& r,
                         const std::optional<sha256_bytes>* sha256) {
    record_writer w(out);
    write_image_record(w, source, r, sha256);
}

void append_open_image_record(std::string& out, const record_source& source, const image_record& r,
                              const sha256_bytes* sha256) {
    record_writer w(out);
    w.leave_open();
    const std::optional<sha256_bytes> digest =
        sha256 != nullptr ? std::optional(*sha256) : std::nullopt;
    write_image_record(w, source, r, &digest);
}

void close_image_record(std::string& out, std::uint64_t seen) {
    out += ",\"seen\":";
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + seen % 10);
        seen /= 10;
    } while (seen != 0);
    while (n != 0) out.push_back(digits[--n]);
    out += "}\n";
}

void append_error_record(std::string& out, const record_source& source, error_kind kind,
                         std::string_view message, std::optional<std::uint64_t> offset,
                         std::optional<std::uint64_t> length) {
    record_writer w(out);
    w.type(text::error);
    write_source(w, source);
    w.key(text::kind);
    w.string(kind_name(kind));
    w.text(text::message, message, text_kind::utf8);
    if (offset) {
        w.key(text::offset);
        w.number(*offset);
    }
    if (length) {
        w.key(text::length);
        w.number(*length);
    }
}

void append_end_record(std::string& out, const record_source& source, std::uint64_t images,
                       std::uint64_t size) {
    record_writer w(out);
    w.type(text::end);
    write_source(w, source);
    w.key(text::images);
    w.number(images);
    w.key(text::size);
    w.number(size);
}

void append_summary_record(std::string& out, std::uint64_t files, std::uint64_t images,
                           std::uint64_t errors, std::optional<std::uint64_t> unchanged) {
    record_writer w(out);
    w.type(text::summary);
    w.key(text::files);
    w.number(files);
    w.key(text::images);
    w.number(images);
    w.key(text::errors);
    w.number(errors);
    if (!unchanged) return;
    w.key(text::unchanged);
    w.number(*unchanged);
}

namespace {

void write_image_place(record_writer& w, const compared_image& image) {
    write_source(w, record_source{image.path, image.member});
    w.key(text::offset);
    w.number(image.image->offset);
}

void write_identity(record_writer& w, const image_record& r) {
    w.key(text::controller);
    w.number(r.controller);
    w.text(text::version, std::string_view(r.version.data(), r.version.size()),
           text_kind::printable_ascii);
}

// A field's value on one side: its text as the description prints it, or null where
// that image has no such line.
void write_field_value(record_writer& w, std::string_view key,
                       const std::optional<std::string_view>& value) {
    if (value) {
        w.text(key, *value, text_kind::printable_ascii);
        return;
    }
    w.key(key);
    w.json().Null();
}

}  // namespace

void append_pair_record(std::string& out, const pair_comparison& pair) {
    record_writer w(out);
    w.type(text::pair);
    w.key(text::side_a);
    w.json().StartObject();
    write_image_place(w, pair.a);
    w.json().EndObject();
    w.key(text::side_b);
    w.json().StartObject();
    write_image_place(w, pair.b);
    w.json().EndObject();
    write_identity(w, *pair.a.image);
    w.key(text::fields);
    w.json().StartArray();
    for (const field_change& f : *pair.fields) {
        w.json().StartObject();
        w.key(text::label);
        w.string(f.label);
        write_field_value(w, text::side_a, f.a);
        write_field_value(w, text::side_b, f.b);
        w.json().EndObject();
    }
    w.json().EndArray();
    w.key(text::parts);
    w.json().StartArray();
    for (std::size_t i = 0; i < part_count; ++i) {
        const part_result& p = pair.parts[i];
        w.json().StartObject();
        w.key(text::part);
        w.string(text::part_names[i]);
        w.key(text::state);
        w.string(text::state_names[static_cast<std::size_t>(p.state)]);
        w.key(text::blocks);
        w.number(p.blocks);
        w.key(text::first);
        w.optional_number(p.first);
        w.json().EndObject();
    }
    w.json().EndArray();
}

void append_only_record(std::string& out, dump_side side, const compared_image& image) {
    record_writer w(out);
    w.type(text::only);
    w.key(text::side);
    w.string(side == dump_side::a ? text::side_a : text::side_b);
    write_image_place(w, image);
    write_identity(w, *image.image);
}

void append_comparison_summary(std::string& out, const comparison_counts& counts) {
    record_writer w(out);
    w.type(text::summary);
    w.key(text::pairs);
    w.number(counts.pairs);
    w.key(text::same);
    w.number(counts.same);
    w.key(text::differ);
    w.number(counts.differ);
    w.key(text::only_a);
    w.number(counts.only_a);
    w.key(text::only_b);
    w.number(counts.only_b);
    // Only a comparison that met unreadable parts has pairs that are neither.
    if (counts.unreadable == 0) return;
    w.key(text::unreadable);
    w.number(counts.unreadable);
}

}  // namespace zorvane
