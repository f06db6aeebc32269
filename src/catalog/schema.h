// The catalogue's schema: the text that creates it, and the steps that bring an older
// catalogue to it.
#pragma once

#include <string_view>
#include <vector>

namespace zorvane::catalog {

inline constexpr int schema_version = 3;

// src/catalog/schema.sql, built in.
std::string_view schema_text();

// The statements that take a catalogue of version `from` to `from + 1`, for every
// version before this one, oldest first.
struct migration {
    int from;
    std::string_view statements;
};
const std::vector<migration>& migrations();

}  // namespace zorvane::catalog
