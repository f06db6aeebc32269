// Reads the scripting interface's output back: one parsed record per line, and the text
// or bytes a string-or-{"bytes"} value stands for.
#pragma once

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/base64_decode.h"

namespace zorvane::testing {

using json_record = std::unique_ptr<rapidjson::Document>;

// Each line must be one JSON object with "type" as its first key; a line that is not
// fails the test and is left out. CR before LF (the Windows console) is dropped.
inline std::vector<json_record> parse_records(const std::string& text) {
    std::vector<json_record> records;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "last line without a line end";
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        auto d = std::make_unique<rapidjson::Document>();
        d->Parse<rapidjson::kParseValidateEncodingFlag>(line.c_str(), line.size());
        const bool typed = !d->HasParseError() && d->IsObject() && d->MemberCount() > 0 &&
                           std::string_view(d->MemberBegin()->name.GetString()) == "type";
        EXPECT_TRUE(typed) << "not a record: " << line;
        if (typed) records.push_back(std::move(d));
    }
    return records;
}

inline std::string type_of(const rapidjson::Value& record) {
    return record["type"].GetString();
}

// A string's bytes, or those of {"bytes": base64}; "(bad)" for anything else.
inline std::string text_of(const rapidjson::Value& v) {
    if (v.IsString()) return std::string(v.GetString(), v.GetStringLength());
    if (v.IsObject() && v.HasMember("bytes") && v["bytes"].IsString())
        return decode_base64(v["bytes"].GetString()).value_or("(bad)");
    return "(bad)";
}

}  // namespace zorvane::testing
