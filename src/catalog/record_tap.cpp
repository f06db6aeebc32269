// Lines as the run writes them; the records' own text says what each is, since "type"
// always comes first.
#include "catalog/record_tap.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstring>

#include "platform/interrupt.h"

namespace zorvane::catalog {
namespace {

constexpr std::string_view begin_prefix = "{\"type\":\"begin\"";
constexpr std::string_view image_prefix = "{\"type\":\"image\"";
constexpr std::string_view error_prefix = "{\"type\":\"error\"";
constexpr std::string_view end_prefix = "{\"type\":\"end\"";
constexpr std::string_view summary_prefix = "{\"type\":\"summary\"";
constexpr std::string_view digest_key = "\"sha256\":\"";
constexpr std::size_t digest_digits = 64;
// An input's records are kept for replay up to this size; a larger one (a dump full of
// false headers) is read again each run rather than held in memory and in one row.
constexpr std::size_t most_kept_records = 16 * 1024 * 1024;
// The images of an input with more than this many go into the catalogue as they come,
// ahead of its transaction, so that memory stays flat; their sightings still wait for it.
constexpr std::size_t images_held = 4096;

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// A key's whole-number value; quotes are escaped inside strings, so the first place the
// key appears with its quotes is the key itself.
std::uint64_t number_after(std::string_view line, std::string_view key) {
    std::size_t at = line.find(key);
    if (at == std::string_view::npos) return 0;
    std::uint64_t n = 0;
    for (at += key.size(); at < line.size() && line[at] >= '0' && line[at] <= '9'; ++at)
        n = n * 10 + static_cast<std::uint64_t>(line[at] - '0');
    return n;
}

std::string json_of(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace

std::string_view image_digest_of(std::string_view line) {
    // "sha256" is an image record's last key.
    const std::size_t at = line.rfind(digest_key);
    if (at == std::string_view::npos) return {};
    const std::string_view digits = line.substr(at + digest_key.size(), digest_digits);
    return digits.size() == digest_digits ? digits : std::string_view();
}

bool starts_as_image(std::string_view line) {
    return starts_with(line, image_prefix);
}

std::size_t line_reader_ahead::read(std::string_view bytes, std::vector<read_ahead>& into) {
    std::size_t decoded = 0;
    const auto take = [&](std::string_view line) {
        if (!starts_as_image(line)) return;
        into.emplace_back();
        into.back().decoded = into.back().fields.parse(line);
        decoded += line.size();
    };
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(bytes);
            return decoded;
        }
        if (partial_.empty()) {
            take(bytes.substr(0, end + 1));
        } else {
            partial_.append(bytes.substr(0, end + 1));
            take(partial_);
            partial_.clear();
        }
        bytes.remove_prefix(end + 1);
    }
    return decoded;
}

// Copied rather than moved: the fields' buffers were made on the writer's thread, and
// go back to it with their item to be filled again, instead of being freed here.
void record_tap::take_read_ahead(const std::vector<read_ahead>& ahead) {
    for (const read_ahead& one : ahead) ahead_.push_back(one);
}

void record_tap::write_replayed(const void* bytes, std::size_t size) {
    replaying_ = true;
    write(bytes, size);
    replaying_ = false;
}

bool record_tap::write(const void* bytes, std::size_t size) {
    std::string_view text(static_cast<const char*>(bytes), size);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(text);
            break;
        }
        if (partial_.empty()) {
            take_line(text.substr(0, end + 1));
        } else {
            partial_.append(text.substr(0, end + 1));
            take_line(partial_);
            partial_.clear();
        }
        text.remove_prefix(end + 1);
    }
    return !out_.failed();
}

void record_tap::input_starts(input_note note) {
    store_container(
        containers_.part_starts(note.container, note.path, note.identity, note.max_depth));
    note_ = std::move(note);
}

void record_tap::commit() {
    if (!catalogue_.flush() && !failure_) failure_ = catalogue_.error();
}

void record_tap::take_line(std::string_view line) {
    if (!line.empty() && line[0] == '#') {
        key_.assign(line.substr(1, digest_digits));
        if (in_input_ && !note_.replayed) keep(line);
        return;
    }
    if (starts_with(line, begin_prefix)) start_input(line);
    std::optional<read_ahead> ahead;
    if (!replaying_ && starts_with(line, image_prefix) && !ahead_.empty()) {
        ahead.emplace(std::move(ahead_.front()));
        ahead_.pop_front();
    }
    if (in_input_ && starts_with(line, image_prefix)) {
        take_image(line, ahead ? &*ahead : nullptr);
        return;
    }
    if (starts_with(line, error_prefix)) containers_.error_seen();
    if (starts_with(line, summary_prefix)) store_container(containers_.run_ends());
    out_.put(line);
    if (!in_input_) return;
    if (!note_.replayed) keep(line);
    if (starts_with(line, error_prefix)) input_.complete = false;
    if (starts_with(line, end_prefix)) {
        input_.size = number_after(line, "\"size\":");
        end_input();
    }
}

void record_tap::start_input(std::string_view line) {
    in_input_ = true;
    input_.path = note_.path;
    input_.identity = note_.identity;
    input_.containers_checked = note_.containers_checked;
    input_.complete = true;
    input_.records.clear();
    records_too_large_ = false;
    input_.images.clear();
    input_.sightings.clear();
    input_.path_text.clear();
    input_.member.clear();
    // Only a file is given from the catalogue, never a member, and its rows stay as they
    // are: its begin record tells nothing needed.
    if (note_.replayed) {
        input_id_ = note_.input_id >= 0 ? note_.input_id
                                        : catalogue_.known_input(input_.path, input_.member);
        catalogue_.seen_in(input_id_, replayed_seen_);
        next_replayed_ = 0;
        return;
    }
    // A file's begin record names its path alone, most often without an escape in it:
    // its text is then the bytes between the quotes, which a parse of the whole record
    // would take as long to find as the rest of the input's catalogue.
    if (line.find("\"member\"") == std::string_view::npos) {
        constexpr std::string_view path_key = "\"path\":\"";
        const std::size_t from = line.find(path_key);
        const std::size_t to =
            from == std::string_view::npos ? from : line.find('"', from + path_key.size());
        if (to != std::string_view::npos) {
            const std::string_view text =
                line.substr(from + path_key.size(), to - from - path_key.size());
            if (text.find('\\') == std::string_view::npos) {
                input_.path_text.assign(text);
                input_id_ = catalogue_.known_input(input_.path, input_.member);
                return;
            }
        }
    }
    rapidjson::Document begin;
    begin.Parse(line.data(), line.size());
    if (!begin.HasParseError() && begin.IsObject()) {
        const auto path = begin.FindMember("path");
        if (path != begin.MemberEnd() && path->value.IsString())
            input_.path_text.assign(path->value.GetString(), path->value.GetStringLength());
        const auto member = begin.FindMember("member");
        if (member != begin.MemberEnd()) input_.member = json_of(member->value);
    }
    input_id_ = catalogue_.known_input(input_.path, input_.member);
    containers_.member_begins(input_.path_text, input_.member);
}

void record_tap::take_image(std::string_view line, read_ahead* ahead) {
    const std::string_view own = image_digest_of(line);
    const bool header_only = own.empty();
    const std::string_view key = header_only ? std::string_view(key_) : own;
    const std::uint64_t seen =
        note_.replayed ? replayed_seen(line, key) : catalogue_.seen(key, input_id_);
    // The record without its "}\n", then the count.
    out_.put(line.substr(0, line.size() - 2));
    out_.put(",\"seen\":");
    out_.put_decimal(seen);
    out_.put("}\n");
    if (note_.replayed) return;
    keep(line);
    image_sighting sighting;
    if (key.size() == sighting.key.size()) std::memcpy(sighting.key.data(), key.data(), key.size());
    sighting.header_only = header_only;
    sighting.offset = number_after(line, "\"offset\":");
    input_.sightings.push_back(sighting);
    image_row row;
    row.key = sighting.key;
    row.header_only = header_only;
    if (ahead != nullptr) {
        if (!ahead->decoded) return;
        row.fields = std::move(ahead->fields);
    } else if (!row.fields.parse(line)) {
        return;
    }
    input_.images.push_back(std::move(row));
    if (input_.images.size() < images_held) return;
    if (!catalogue_.store_images(input_.images) && !failure_) failure_ = catalogue_.error();
}

// A replayed input's records and its sightings are in the same order of offsets, so its
// counts are taken one after another; a record without its count asks for it.
std::uint64_t record_tap::replayed_seen(std::string_view line, std::string_view key) {
    const std::uint64_t offset = number_after(line, "\"offset\":");
    while (next_replayed_ < replayed_seen_.size() && replayed_seen_[next_replayed_].first < offset)
        ++next_replayed_;
    if (next_replayed_ < replayed_seen_.size() && replayed_seen_[next_replayed_].first == offset)
        return replayed_seen_[next_replayed_].second;
    return catalogue_.seen(key, input_id_);
}

void record_tap::keep(std::string_view line) {
    if (records_too_large_) return;
    if (input_.records.size() + line.size() <= most_kept_records) {
        input_.records.append(line);
        return;
    }
    records_too_large_ = true;
    input_.records.clear();
    input_.records.shrink_to_fit();
}

void record_tap::end_input() {
    in_input_ = false;
    // A stream cut off by a request to stop has not been read to its end.
    if (note_.replayed || platform::interrupted()) return;
    const std::size_t records = input_.records.size();
    const bool stored = catalogue_.store(input_);
    if (!stored && !failure_) failure_ = catalogue_.error();
    containers_.member_ends(records_too_large_ ? std::nullopt : std::optional(records), stored);
}

// Only once its last part has gone by, and never after a stop: an archive cut short by
// the stop might have said more.
void record_tap::store_container(const std::optional<container_rows>& ended) {
    if (!ended || platform::interrupted()) return;
    if (!catalogue_.store_container(*ended) && !failure_) failure_ = catalogue_.error();
}

}  // namespace zorvane::catalog
