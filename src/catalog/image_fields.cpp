// Reads an image record with RapidJSON; the keys that tell where the image lay (path,
// member, offset, end, complete) and its digest stay out of the decoded fields.
#include "catalog/image_fields.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>
#include <cstdint>
#include <functional>

namespace zorvane::catalog {
namespace {

constexpr std::array<std::string_view, 10> placed_keys = {
    "type",   "path", "path_base64", "member", "member_base64",
    "offset", "end",  "complete",    "sha256", "seen"};

bool is_placed(std::string_view key) {
    for (const std::string_view k : placed_keys)
        if (k == key) return true;
    return false;
}

// One pass over the record: the values the table has columns for are taken as they come,
// and every decoded key goes on, event by event, into the JSON of "fields" (and the
// family's into its own), as a copy of the record's tree written out would give them.
class record_reader {
  public:
    using writer = rapidjson::Writer<rapidjson::StringBuffer>;

    record_reader(rapidjson::StringBuffer& fields, rapidjson::StringBuffer& family)
        : fields_(fields), family_(family) {}

    bool Null() {
        if (depth_ == 1) null_at_top_ = true;
        return value([](writer& w) { return w.Null(); });
    }
    bool Bool(bool b) {
        return value([b](writer& w) { return w.Bool(b); });
    }
    bool Int(int n) {
        take_number(n);
        return value([n](writer& w) { return w.Int(n); });
    }
    bool Uint(unsigned n) {
        take_number(n);
        return value([n](writer& w) { return w.Uint(n); });
    }
    bool Int64(std::int64_t n) {
        take_number(n);
        return value([n](writer& w) { return w.Int64(n); });
    }
    bool Uint64(std::uint64_t n) {
        if (n <= static_cast<std::uint64_t>(INT64_MAX)) take_number(static_cast<std::int64_t>(n));
        return value([n](writer& w) { return w.Uint64(n); });
    }
    bool Double(double d) {
        return value([d](writer& w) { return w.Double(d); });
    }
    bool RawNumber(const char*, rapidjson::SizeType, bool) { return false; }
    bool String(const char* text, rapidjson::SizeType length, bool) {
        if (depth_ == 1) top_string = std::string_view(text, length);
        return value([&](writer& w) { return w.String(text, length); });
    }
    bool StartObject() {
        return open([](writer& w) { return w.StartObject(); });
    }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        if (depth_ == 1) {
            // The reader parses the value into the key's place: the key is copied.
            key.assign(text, length);
            placed_ = is_placed(key);
            in_family_ = key == "family";
            has_number = false;
            top_string.reset();
            null_at_top_ = false;
            if (placed_) return true;
        }
        if (placed_) return true;
        return each([&](writer& w) { return w.Key(text, length); }, depth_ > 1);
    }
    bool EndObject(rapidjson::SizeType) {
        return close([](writer& w) { return w.EndObject(); });
    }
    bool StartArray() {
        return open([](writer& w) { return w.StartArray(); });
    }
    bool EndArray(rapidjson::SizeType) {
        return close([](writer& w) { return w.EndArray(); });
    }

    // The top-level key being read, and its value once it is a number or a string (valid
    // while on_value runs).
    std::string key;
    bool has_number = false;
    std::int64_t number = 0;
    std::optional<std::string_view> top_string;
    // Called after each top-level value.
    std::function<void(record_reader&)> on_value;
    bool family_seen = false;

  private:
    template <typename Event>
    bool each(Event&& event, bool nested) {
        if (placed_) return true;
        if (!event(fields_writer_)) return false;
        if (in_family_ && nested) return event(family_writer_);
        return true;
    }
    template <typename Event>
    bool value(Event&& event) {
        if (depth_ == 0) return false;
        const bool ok = each(event, true);
        if (depth_ == 1) ended_value();
        return ok;
    }
    template <typename Event>
    bool open(Event&& event) {
        ++depth_;
        if (depth_ == 1) return fields_writer_.StartObject();
        return each(event, true);
    }
    template <typename Event>
    bool close(Event&& event) {
        --depth_;
        if (depth_ == 0) return fields_writer_.EndObject();
        const bool ok = each(event, true);
        if (depth_ == 1) ended_value();
        return ok;
    }
    void take_number(std::int64_t n) {
        if (depth_ != 1) return;
        has_number = true;
        number = n;
    }
    void ended_value() {
        if (in_family_ && !null_at_top_) family_seen = true;
        if (on_value) on_value(*this);
        in_family_ = false;
        placed_ = false;
    }

    rapidjson::StringBuffer& fields_;
    rapidjson::StringBuffer& family_;
    writer fields_writer_{fields_};
    writer family_writer_{family_};
    int depth_ = 0;
    bool placed_ = false;
    bool in_family_ = false;
    bool null_at_top_ = false;
};

// The end of the JSON value that starts at `at` in a record without a backslash: its
// strings then hold no escape, and a quote always ends one. npos for anything but the
// compact form the records are written in (a space, a fraction, an exponent, a number too
// long to be sure of), which the full reader then takes.
std::size_t plain_value_end(std::string_view line, std::size_t at) {
    if (at >= line.size()) return std::string_view::npos;
    const char first = line[at];
    if (first == '"') {
        const std::size_t close = line.find('"', at + 1);
        return close == std::string_view::npos ? close : close + 1;
    }
    if (first == '{' || first == '[') {
        int depth = 0;
        std::size_t digits = 0;  // of the number being passed
        for (std::size_t i = at; i < line.size(); ++i) {
            const char c = line[i];
            const bool digit = c >= '0' && c <= '9';
            if (c == '"') {
                i = line.find('"', i + 1);
                if (i == std::string_view::npos) return i;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return i + 1;
            } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.' ||
                       ((c == 'e' || c == 'E') && digits > 0) || (digit && digits == 18)) {
                return std::string_view::npos;
            }
            digits = digit ? digits + 1 : 0;
        }
        return std::string_view::npos;
    }
    for (const std::string_view word : {"true", "false", "null"})
        if (line.substr(at, word.size()) == word) return at + word.size();
    std::size_t end = at + (first == '-' ? 1 : 0);
    const std::size_t digits_from = end;
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
    if (end == digits_from || end - digits_from > 18) return std::string_view::npos;
    return end;
}

std::int64_t plain_integer(std::string_view text) {
    const bool negative = !text.empty() && text[0] == '-';
    std::int64_t n = 0;
    for (std::size_t i = negative ? 1 : 0; i < text.size(); ++i) n = n * 10 + (text[i] - '0');
    return negative ? -n : n;
}

bool is_integer(std::string_view value) {
    return !value.empty() && (value[0] == '-' || (value[0] >= '0' && value[0] <= '9'));
}

bool is_string(std::string_view value) {
    return !value.empty() && value[0] == '"';
}

std::string_view unquoted(std::string_view value) {
    return value.substr(1, value.size() - 2);
}

}  // namespace

// A record as the tool writes it (compact, no escape in it) is read by slicing it: its
// decoded keys are its own text less the keys that place it, which is what writing out a
// parse of it gives, at a fraction of the cost, on the thread every record passes.
std::optional<bool> image_fields::parse_plain(std::string_view line) {
    if (line.find('\\') != std::string_view::npos) return std::nullopt;
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (line.size() < 2 || line.front() != '{' || line.back() != '}') return std::nullopt;
    bool is_image = false;
    fields_.reserve(line.size());
    fields_.assign("{");
    std::size_t at = 1;
    while (at < line.size() - 1) {
        if (line[at] != '"') return std::nullopt;
        const std::size_t key_end = line.find('"', at + 1);
        if (key_end == std::string_view::npos || key_end + 1 >= line.size() ||
            line[key_end + 1] != ':')
            return std::nullopt;
        const std::string_view key = line.substr(at + 1, key_end - at - 1);
        const std::size_t value_at = key_end + 2;
        const std::size_t value_end = plain_value_end(line, value_at);
        if (value_end == std::string_view::npos || value_end >= line.size()) return std::nullopt;
        const std::string_view value = line.substr(value_at, value_end - value_at);
        if (!take_plain(key, value, is_image)) return std::nullopt;
        if (!is_placed(key)) {
            if (fields_.size() > 1) fields_.push_back(',');
            fields_.append(line.substr(at, value_end - at));
        }
        at = value_end;
        if (line[at] == ',') {
            ++at;
        } else if (at != line.size() - 1) {
            return std::nullopt;
        }
    }
    fields_.push_back('}');
    return is_image;
}

// One top-level value of a plain record into its column; false for a value of a kind the
// full reader would take otherwise.
bool image_fields::take_plain(std::string_view key, std::string_view value, bool& is_image) {
    const auto text = [&](std::string& into) {
        if (is_string(value)) into.assign(unquoted(value));
        return true;
    };
    const auto number = [&](std::int64_t& into) {
        if (is_integer(value)) into = plain_integer(value);
        return true;
    };
    if (key == "type") {
        is_image = value == "\"image\"";
        return true;
    }
    if (key == "controller") return number(controller_);
    if (key == "version") return text(version_);
    if (key == "date") return text(date_);
    if (key == "time") return text(time_);
    if (key == "boot_size") return number(boot_size_);
    if (key == "boot_cs16") return text(boot_cs16_);
    if (key == "main_size") return number(main_size_);
    if (key == "main_cs16") return text(main_cs16_);
    if (key == "full_size") return number(full_size_);
    if (key == "length") return number(length_);
    if (key == "save_length") return number(save_length_);
    if (key == "main_start") {
        if (is_integer(value)) main_start_ = plain_integer(value);
        return true;
    }
    if (key == "tail") {
        if (is_string(value)) tail_ = std::string(unquoted(value));
        return true;
    }
    if (key == "family") {
        if (value != "null") family_ = std::string(value);
        return true;
    }
    return true;
}

void image_fields::clear() {
    controller_ = boot_size_ = main_size_ = full_size_ = length_ = save_length_ = 0;
    version_.clear();
    date_.clear();
    time_.clear();
    boot_cs16_.clear();
    main_cs16_.clear();
    main_start_.reset();
    tail_.reset();
    family_.reset();
}

bool image_fields::parse(std::string_view line) {
    clear();
    if (const std::optional<bool> plain = parse_plain(line)) return *plain;
    return parse_any(line);
}

bool image_fields::parse_any(std::string_view line) {
    rapidjson::StringBuffer fields;
    rapidjson::StringBuffer family;
    record_reader reader(fields, family);
    bool is_image = false;
    // The quick reading may have taken some fields before it gave up on the line.
    clear();
    const auto text = [](const record_reader& r, std::string& into) {
        if (r.top_string) into.assign(*r.top_string);
    };
    const auto number = [](const record_reader& r, std::int64_t& into) {
        if (r.has_number) into = r.number;
    };
    reader.on_value = [&](record_reader& r) {
        const std::string_view key = r.key;
        if (key == "type")
            is_image = r.top_string && *r.top_string == "image";
        else if (key == "controller")
            number(r, controller_);
        else if (key == "version")
            text(r, version_);
        else if (key == "date")
            text(r, date_);
        else if (key == "time")
            text(r, time_);
        else if (key == "boot_size")
            number(r, boot_size_);
        else if (key == "boot_cs16")
            text(r, boot_cs16_);
        else if (key == "main_size")
            number(r, main_size_);
        else if (key == "main_cs16")
            text(r, main_cs16_);
        else if (key == "full_size")
            number(r, full_size_);
        else if (key == "length")
            number(r, length_);
        else if (key == "save_length")
            number(r, save_length_);
        else if (key == "main_start" && r.has_number)
            main_start_ = r.number;
        else if (key == "tail" && r.top_string)
            tail_ = std::string(*r.top_string);
    };
    rapidjson::Reader parser;
    rapidjson::MemoryStream bytes(line.data(), line.size());
    if (parser.Parse(bytes, reader).IsError() || !is_image) return false;
    if (reader.family_seen) family_ = std::string(family.GetString(), family.GetSize());
    fields_.assign(fields.GetString(), fields.GetSize());
    return true;
}

void image_fields::append_values(std::vector<sql_value>& values) const {
    const auto text_or_null = [](const std::optional<std::string>& s) {
        return s ? sql_value::string(*s) : sql_value::none();
    };
    values.push_back(sql_value::number(controller_));
    values.push_back(sql_value::string(version_));
    values.push_back(sql_value::string(date_));
    values.push_back(sql_value::string(time_));
    values.push_back(sql_value::number(boot_size_));
    values.push_back(sql_value::string(boot_cs16_));
    values.push_back(main_start_ ? sql_value::number(*main_start_) : sql_value::none());
    values.push_back(sql_value::number(main_size_));
    values.push_back(sql_value::string(main_cs16_));
    values.push_back(sql_value::number(full_size_));
    values.push_back(sql_value::number(length_));
    values.push_back(sql_value::number(save_length_));
    values.push_back(text_or_null(tail_));
    values.push_back(text_or_null(family_));
    values.push_back(sql_value::string(fields_));
}

}  // namespace zorvane::catalog
