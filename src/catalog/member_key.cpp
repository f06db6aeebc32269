/*
 * Packs lists of byte strings into one string and takes them apart again, using a four-byte length
 * before each piece, so no byte needs escaping. A member key is the byte 0x01 and then such a
 * list.
 */
#include "catalog/member_key.h"

#include <cstdint>

namespace zorvane::catalog {
namespace {

// Big-endian: a size of 258 becomes 00 00 01 02.
void append_length(std::string& out, std::size_t size) {
    const auto n = static_cast<std::uint32_t>(size);
    out.push_back(static_cast<char>(n >> 24));
    out.push_back(static_cast<char>(n >> 16));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
}

bool take_length(std::string_view& in, std::size_t& size) {
    if (in.size() < 4) return false;
    const auto byte = [&](std::size_t i) {
        // Through unsigned char, since a signed char of 0x80 or more would spread its sign over
        // the higher bytes.
        return std::uint32_t{static_cast<unsigned char>(in[i])};
    };
    size = (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
    in.remove_prefix(4);
    return size <= in.size();
}

}  // namespace

// The names "a" and "bc" give 01, 00 00 00 01, a, 00 00 00 02, bc.
std::string member_key_of(const std::vector<std::string>& names) {
    std::string key(1, '\x01');
    for (const std::string& name : names) append_keyed(key, name);
    return key;
}

bool names_of_key(std::string_view key, std::vector<std::string>& names) {
    names.clear();
    if (key.empty() || key[0] != '\x01') return false;
    key.remove_prefix(1);
    // Split into a local list, so that names stays empty when a later piece is cut short.
    std::vector<std::string> keys;
    if (!split_keyed(key, keys)) return false;
    names = std::move(keys);
    return true;
}

void append_keyed(std::string& list, std::string_view key) {
    append_length(list, key.size());
    list.append(key);
}

bool split_keyed(std::string_view list, std::vector<std::string>& keys) {
    keys.clear();
    while (!list.empty()) {
        std::size_t size = 0;
        if (!take_length(list, size)) return false;
        keys.emplace_back(list.substr(0, size));
        list.remove_prefix(size);
    }
    return true;
}

}  // namespace zorvane::catalog
