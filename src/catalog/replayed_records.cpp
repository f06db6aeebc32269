#include "catalog/replayed_records.h"

#include <cstring>
#include <vector>

#include "record/image_record.h"

namespace zorvane::catalog {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool bytes_of_hex(std::string_view hex, std::uint8_t* out, std::size_t size) {
    if (hex.size() != 2 * size) return false;
    for (std::size_t i = 0; i < size; ++i) {
        const int high = hex_digit(hex[2 * i]);
        const int low = hex_digit(hex[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return true;
}

void append_sized(std::string& into, std::string_view bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    into.append(reinterpret_cast<const char*>(&size), sizeof size);
    into.append(bytes);
}

}  // namespace

void append_replayed_begin(const record_source& source, const input_row& input, std::string& into) {
    std::vector<std::string_view> formats;
    if (input.formats) {
        std::string_view rest(*input.formats);
        while (!rest.empty()) {
            const std::size_t comma = rest.find(',');
            formats.push_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    append_begin_record(into, source,
                        input.streamed ? std::nullopt : std::optional<std::uint64_t>(input.size),
                        input.formats ? &formats : nullptr);
}

bool read_replayed_image(const sql_connection& db, const sql_rows& rows, std::size_t r,
                         frames::image_fact& fact, std::string& bytes) {
    if (rows.is_null(r, 6) || rows.is_null(r, 4)) return false;
    // A catalogue changed by hand may hold anything: a row that is not what this tool
    // wrote gives no record, and its input is read again.
    for (const std::size_t column :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{7}})
        if (!rows.integer(r, column)) return false;
    db.bytes_of(*rows.at(r, 6), bytes);
    if (bytes.size() != header_block::size) return false;
    fact = frames::image_fact{};
    fact.offset = static_cast<std::uint64_t>(rows.number(r, 0));
    std::memcpy(fact.header, bytes.data(), header_block::size);
    fact.header[header_block::size] = static_cast<std::uint8_t>(rows.number(r, 1));
    if (!bytes_of_hex(*rows.at(r, 4), fact.key, sizeof fact.key)) return false;
    fact.header_only = rows.flag(r, 5) ? 1 : 0;
    if (!rows.is_null(r, 2)) {
        db.bytes_of(*rows.at(r, 2), bytes);
        if (bytes.size() != sizeof fact.tail) return false;
        fact.has_tail = 1;
        std::memcpy(fact.tail, bytes.data(), sizeof fact.tail);
    }
    fact.image_id = rows.number(r, 3);
    const std::int64_t holders = rows.number(r, 7);
    fact.seen_before = holders > 0 ? static_cast<std::uint64_t>(holders - 1) : 0;
    return true;
}

void append_replayed_image(const frames::image_fact& fact, const record_source& source,
                           std::uint64_t size, std::string& into) {
    image_record image = decode_image(header_block(fact.header), fact.offset, size);
    if (fact.has_tail) {
        tail_bytes tail;
        std::memcpy(tail.data(), fact.tail, tail.size());
        image.tail = tail;
    }
    sha256_bytes digest{};
    std::memcpy(digest.data(), fact.key, digest.size());
    append_open_image_record(into, source, image, fact.header_only ? nullptr : &digest);
}

void append_replayed_begin_values(std::uint64_t size, std::string_view member_key,
                                  std::string& into) {
    into.append(reinterpret_cast<const char*>(&size), sizeof size);
    into.append(member_key);
}

bool read_replayed_begin_values(std::string_view values, std::uint64_t& size,
                                std::string_view& member_key) {
    if (values.size() < sizeof size) return false;
    std::memcpy(&size, values.data(), sizeof size);
    member_key = values.substr(sizeof size);
    return true;
}

void append_replay_frame(const input_row& input, std::string_view path, std::string_view member_key,
                         std::string& into) {
    frames::replay_head head;
    head.input_id = input.id;
    head.size = input.size;
    head.images = input.images;
    head.streamed = input.streamed ? 1 : 0;
    head.has_formats = input.formats ? 1 : 0;
    std::string values(reinterpret_cast<const char*>(&head), sizeof head);
    append_sized(values, path);
    append_sized(values, member_key);
    append_sized(values, input.formats ? std::string_view(*input.formats) : std::string_view());
    frames::append_frame(into, frames::kind::replay, values.data(),
                         static_cast<std::uint32_t>(values.size()), {});
}

bool read_replay_frame(std::string_view values, input_row& input, std::string_view& path,
                       std::string_view& member_key) {
    frames::replay_head head;
    if (values.size() < sizeof head) return false;
    std::memcpy(&head, values.data(), sizeof head);
    values.remove_prefix(sizeof head);
    const auto take = [&values](std::string_view& part) {
        std::uint32_t size = 0;
        if (values.size() < sizeof size) return false;
        std::memcpy(&size, values.data(), sizeof size);
        values.remove_prefix(sizeof size);
        if (values.size() < size) return false;
        part = values.substr(0, size);
        values.remove_prefix(size);
        return true;
    };
    std::string_view formats;
    if (!take(path) || !take(member_key) || !take(formats)) return false;
    input.id = head.input_id;
    input.size = head.size;
    input.images = head.images;
    input.streamed = head.streamed != 0;
    input.formats.reset();
    if (head.has_formats != 0) input.formats = std::string(formats);
    return true;
}

}  // namespace zorvane::catalog
