// The member view of the records, for the container tests.
#include "support/member_records.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace zorvane::testing {

// Turns parsed scan records into plain values that tests can compare. scanned_members gathers what
// lies between a begin and its end into one member, while errors_outside lists the errors that
// fall outside such a stretch. Member names are decoded in one place, and a malformed name list
// yields "(bad)" so that a comparison shows it.
std::vector<std::string> member_names(const rapidjson::Value& record) {
    std::vector<std::string> names;
    if (!record.HasMember("member") || !record["member"].IsArray()) return {"(bad)"};
    const rapidjson::Value& text = record["member"];
    const bool inexact = record.HasMember("member_base64");
    if (inexact &&
        (!record["member_base64"].IsArray() || record["member_base64"].Size() != text.Size())) {
        return {"(bad)"};
    }
    for (rapidjson::SizeType i = 0; i < text.Size(); ++i) {
        if (!text[i].IsString()) return {"(bad)"};
        if (!inexact) {
            names.emplace_back(text[i].GetString(), text[i].GetStringLength());
            continue;
        }
        const rapidjson::Value& raw = record["member_base64"][i];
        names.push_back(raw.IsString() ? decode_base64(raw.GetString()).value_or("(bad)")
                                       : "(bad)");
    }
    return names;
}

std::string without_place(const rapidjson::Value& record) {
    rapidjson::Document copy;
    // The copy is deep and uses its own allocator, so erasing keys leaves the caller's record as
    // it was.
    copy.CopyFrom(record, copy.GetAllocator());
    for (const char* key : {"path", "path_base64", "member", "member_base64", "size", "formats"}) {
        // Erasing keeps the order of the keys left; removing would move the last one up.
        if (copy.HasMember(key)) copy.EraseMember(key);
    }
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    copy.Accept(writer);
    return text.GetString();
}

namespace {

std::string error_text(const rapidjson::Value& record) {
    const std::string kind = record.HasMember("error") ? record["error"].GetString() : "?";
    const std::string message = record.HasMember("message") ? record["message"].GetString() : "";
    return kind + ": " + message;
}

}  // namespace

// Records are taken in order, with open telling whether a member is under way. Image, error and
// end records that come before a begin or after an end are passed over.
std::vector<scanned_member> scanned_members(const std::vector<json_record>& records) {
    std::vector<scanned_member> members;
    bool open = false;
    for (const json_record& r : records) {
        const std::string type = type_of(*r);
        if (type == "begin") {
            scanned_member m;
            m.path = (*r)["path"].GetString();
            m.names = member_names(*r);
            if (r->HasMember("formats") && (*r)["formats"].IsArray()) {
                for (const auto& f : (*r)["formats"].GetArray()) m.formats.push_back(f.GetString());
            }
            // True only for a size that is present and null; a record without the key gives false.
            m.size_null = r->HasMember("size") && (*r)["size"].IsNull();
            members.push_back(std::move(m));
            open = true;
        } else if (open && type == "image") {
            members.back().images.push_back(without_place(*r));
        } else if (open && type == "error") {
            members.back().errors.push_back(error_text(*r));
        } else if (open && type == "end") {
            members.back().end_images = (*r)["images"].GetInt64();
            // -2 stands for a size that is not a 64-bit integer, null included.
            members.back().end_size = (*r)["size"].IsInt64() ? (*r)["size"].GetInt64() : -2;
            open = false;
        }
    }
    return members;
}

std::vector<std::string> errors_outside(const std::vector<json_record>& records) {
    std::vector<std::string> errors;
    bool open = false;
    for (const json_record& r : records) {
        const std::string type = type_of(*r);
        if (type == "begin") open = true;
        if (type == "end") open = false;
        // open follows the same begin and end records as in scanned_members, so an error is
        // reported by one of the two functions and not by both.
        if (open || type != "error") continue;
        errors.push_back(error_line(*r));
    }
    return errors;
}

// Members "a.tar" and "b.bin" with error "read" and message "short" give "read a.tar/b.bin:
// short"; without a member key, "-" takes the place of the names.
std::string error_line(const rapidjson::Value& record) {
    const std::string names = record.HasMember("member") ? joined(member_names(record)) : "-";
    return std::string(record["error"].GetString()) + " " + names + ": " +
           record["message"].GetString();
}

// The slash is added once text is non-empty, so "a" and "b" give "a/b", while an empty first name
// leaves no leading slash.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : "/") + name;
    return text;
}

}  // namespace zorvane::testing
