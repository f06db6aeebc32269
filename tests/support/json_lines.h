// Reads the scripting interface's output back: one parsed record per line, and the text
// or bytes a text key and its "_base64" sibling stand for.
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

// The bytes a text key stands for: those of its "KEY_base64" sibling when it has one (its
// string then holds U+FFFD where they did not fit), else the string's; "(bad)" when the
// key is not a string or the sibling not base64.
inline std::string text_of(const rapidjson::Value& object, const std::string& key) {
    if (!object.IsObject() || !object.HasMember(key.c_str())) return "(bad)";
    const rapidjson::Value& v = object[key.c_str()];
    if (!v.IsString()) return "(bad)";
    const std::string text(v.GetString(), v.GetStringLength());
    const std::string sibling = key + "_base64";
    if (!object.HasMember(sibling.c_str())) return text;
    const rapidjson::Value& raw = object[sibling.c_str()];
    EXPECT_NE(text.find("\xEF\xBF\xBD"), std::string::npos) << key << ": " << text;
    if (!raw.IsString()) return "(bad)";
    return decode_base64(raw.GetString()).value_or("(bad)");
}

}  // namespace zorvane::testing
