// The decoded values of one image record, as the catalogue's images table holds them:
// read back from the record line itself, so the table and the records always agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/sql_connection.h"

namespace zorvane::catalog {

class image_fields {
  public:
    // False when `line` is not an image record.
    bool parse(std::string_view line);
    // controller, version, date, time, boot_size, boot_cs16, main_start, main_size,
    // main_cs16, full_size, length, save_length, tail, family and every decoded key as
    // JSON, in that order; valid while this object is.
    void append_values(std::vector<sql_value>& values) const;

  private:
    void clear();
    std::optional<bool> parse_plain(std::string_view line);
    bool take_plain(std::string_view key, std::string_view value, bool& is_image);
    bool parse_any(std::string_view line);

    std::int64_t controller_ = 0;
    std::string version_, date_, time_, boot_cs16_, main_cs16_;
    std::int64_t boot_size_ = 0, main_size_ = 0, full_size_ = 0, length_ = 0, save_length_ = 0;
    std::optional<std::int64_t> main_start_;
    std::optional<std::string> tail_, family_;
    std::string fields_;
};

}  // namespace zorvane::catalog
