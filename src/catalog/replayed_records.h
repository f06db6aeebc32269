// An unchanged input's records printed again from its rows, by the printer that prints a
// scan: the same bytes by construction. Used by the walk's look-ups, which print a small
// input's records ahead, and by the catalogue's writer, which prints a large one's as
// they go out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/sql_connection.h"
#include "record/record_frames.h"
#include "report/json_printer.h"

namespace zorvane::catalog {

// What the begin and end records of an input say, from its row.
struct input_row {
    std::int64_t id = -1;
    std::uint64_t size = 0;
    std::uint64_t images = 0;
    bool streamed = false;
    std::optional<std::string> formats;  // comma-separated
};

// The columns of a sighting a replay prints, in this order, from `sightings s JOIN images
// im ON im.id = s.image_id`.
inline constexpr const char* replayed_sighting_columns =
    "s.\"offset\", s.after_header, s.tail, s.image_id, im.sha256, im.header_only, im.header, "
    "im.holders";

void append_replayed_begin(const record_source& source, const input_row& input, std::string& into);

// Row `row` of a query of replayed_sighting_columns as what the catalogue keeps of its
// image; false when the row cannot give it.
bool read_replayed_image(const sql_connection& db, const sql_rows& rows, std::size_t row,
                         frames::image_fact& fact, std::string& bytes);
// Its image record, without its closing, in an input of `size` bytes.
void append_replayed_image(const frames::image_fact& fact, const record_source& source,
                           std::uint64_t size, std::string& into);

// What a replayed input's begin frame carries for the image records printed after it:
// the input's size, then its member key.
void append_replayed_begin_values(std::uint64_t size, std::string_view member_key,
                                  std::string& into);
bool read_replayed_begin_values(std::string_view values, std::uint64_t& size,
                                std::string_view& member_key);

// A frame that stands for the input's records, to be printed as they go out.
void append_replay_frame(const input_row& input, std::string_view path, std::string_view member_key,
                         std::string& into);
// Its parts again; false for values that are no such frame's.
bool read_replay_frame(std::string_view values, input_row& input, std::string_view& path,
                       std::string_view& member_key);

}  // namespace zorvane::catalog
