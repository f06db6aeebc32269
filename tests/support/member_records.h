// Reads --decompress output back as the members it scanned: each member's names (the
// bytes, whatever "member_base64" had to carry), formats, image records and end record.
#pragma once

#include <rapidjson/document.h>

#include <string>
#include <vector>

#include "support/json_lines.h"

namespace zorvane::testing {

// The bytes of each name of a record's "member" array; "(bad)" entries when the array
// or its "member_base64" sibling is malformed.
std::vector<std::string> member_names(const rapidjson::Value& record);

// The record as compact JSON without the keys that say where the bytes came from (path,
// member, their "_base64" siblings, size and formats), for comparing with a plain run.
std::string without_place(const rapidjson::Value& record);

struct scanned_member {
    std::string path;
    std::vector<std::string> names;
    std::vector<std::string> formats;
    bool size_null = false;           // the begin record's "size"
    std::vector<std::string> images;  // without_place() of each image record
    std::vector<std::string> errors;  // "KIND: MESSAGE" of error records within it
    long long end_images = -1;
    long long end_size = -1;
};

// The members from begin to end records, in output order; error records outside any
// member are left out (errors_outside() has them).
std::vector<scanned_member> scanned_members(const std::vector<json_record>& records);

// An error record as "KIND names/joined/by/slash: MESSAGE", with "-" in place of the
// names when it has no "member" key.
std::string error_line(const rapidjson::Value& record);

// error_line() of every error record outside a member.
std::vector<std::string> errors_outside(const std::vector<json_record>& records);

std::string joined(const std::vector<std::string>& names);

}  // namespace zorvane::testing
