// Reads an image record with RapidJSON; the keys that tell where the image lay (path,
// member, offset, end, complete) and its digest stay out of the decoded fields.
#include "catalog/image_fields.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <array>

namespace zorvane::catalog {
namespace {

constexpr std::array<std::string_view, 10> placed_keys = {
    "type",   "path", "path_base64", "member", "member_base64",
    "offset", "end",  "complete",    "sha256", "seen"};

bool is_placed(std::string_view key) {
    for (const std::string_view k : placed_keys)
        if (k == key) return true;
    return false;
}

std::string json_of(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

std::string string_of(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsString()) return {};
    return std::string(it->value.GetString(), it->value.GetStringLength());
}

std::int64_t number_of(const rapidjson::Value& object, const char* key) {
    const auto it = object.FindMember(key);
    if (it == object.MemberEnd() || !it->value.IsInt64()) return 0;
    return it->value.GetInt64();
}

}  // namespace

bool image_fields::parse(std::string_view line) {
    rapidjson::Document record;
    record.Parse(line.data(), line.size());
    if (record.HasParseError() || !record.IsObject()) return false;
    if (string_of(record, "type") != "image") return false;
    controller_ = number_of(record, "controller");
    version_ = string_of(record, "version");
    date_ = string_of(record, "date");
    time_ = string_of(record, "time");
    boot_size_ = number_of(record, "boot_size");
    boot_cs16_ = string_of(record, "boot_cs16");
    main_size_ = number_of(record, "main_size");
    main_cs16_ = string_of(record, "main_cs16");
    full_size_ = number_of(record, "full_size");
    length_ = number_of(record, "length");
    save_length_ = number_of(record, "save_length");
    const auto start = record.FindMember("main_start");
    main_start_.reset();
    if (start != record.MemberEnd() && start->value.IsInt64())
        main_start_ = start->value.GetInt64();
    const auto tail = record.FindMember("tail");
    tail_.reset();
    if (tail != record.MemberEnd() && tail->value.IsString()) tail_ = tail->value.GetString();
    const auto family = record.FindMember("family");
    family_.reset();
    if (family != record.MemberEnd() && !family->value.IsNull()) family_ = json_of(family->value);
    rapidjson::Value decoded(rapidjson::kObjectType);
    for (auto it = record.MemberBegin(); it != record.MemberEnd(); ++it) {
        const std::string_view key(it->name.GetString(), it->name.GetStringLength());
        if (is_placed(key)) continue;
        decoded.AddMember(rapidjson::Value(it->name, record.GetAllocator()),
                          rapidjson::Value(it->value, record.GetAllocator()),
                          record.GetAllocator());
    }
    fields_ = json_of(decoded);
    return true;
}

void image_fields::append_values(std::vector<sql_value>& values) const {
    const auto text_or_null = [](const std::optional<std::string>& s) {
        return s ? sql_value::string(*s) : sql_value::none();
    };
    values.push_back(sql_value::number(controller_));
    values.push_back(sql_value::string(version_));
    values.push_back(sql_value::string(date_));
    values.push_back(sql_value::string(time_));
    values.push_back(sql_value::number(boot_size_));
    values.push_back(sql_value::string(boot_cs16_));
    values.push_back(main_start_ ? sql_value::number(*main_start_) : sql_value::none());
    values.push_back(sql_value::number(main_size_));
    values.push_back(sql_value::string(main_cs16_));
    values.push_back(sql_value::number(full_size_));
    values.push_back(sql_value::number(length_));
    values.push_back(sql_value::number(save_length_));
    values.push_back(text_or_null(tail_));
    values.push_back(text_or_null(family_));
    values.push_back(sql_value::string(fields_));
}

}  // namespace zorvane::catalog
