// A member's names as one key of bytes: names that differ in any byte, UTF-8 or not, are
// different members. A file's key is empty; a member's starts with 0x01, so that the
// content of a compressed stream (no names) is a member too.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zorvane::catalog {

std::string member_key_of(const std::vector<std::string>& names);
// False for bytes that are no such key.
bool names_of_key(std::string_view key, std::vector<std::string>& names);

// Keys one after another, each with its length first: a container's members.
void append_keyed(std::string& list, std::string_view key);
bool split_keyed(std::string_view list, std::vector<std::string>& keys);

}  // namespace zorvane::catalog
