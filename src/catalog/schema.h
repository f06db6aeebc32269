// The catalogue's schema: the text that creates it, and the steps that bring an older
// catalogue to it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sql_connection.h"

namespace zorvane::catalog {

inline constexpr int schema_version = 4;

// src/catalog/schema.sql, built in.
std::string_view schema_text();

// The schema's words for the engine's own types, put in.
using dialect = std::function<std::string(std::string_view)>;

// What takes a catalogue of version `from` to `from + 1`, for every version before this
// one, oldest first; run inside the transaction that sets the catalogue up.
struct migration {
    int from;
    std::function<sql_status(sql_connection&, const dialect&)> run;
};
const std::vector<migration>& migrations();

}  // namespace zorvane::catalog
