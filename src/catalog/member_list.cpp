/*
 * Joins the members' JSON texts into one array by hand and splits it back through RapidJSON.
 */
#include "catalog/member_list.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

namespace zorvane::catalog {

std::string member_list_text(const std::vector<std::string>& members) {
    std::string text = "[";
    for (const std::string& member : members) {
        // A length above 1 means a member is already in: ["a"] and ["b"] give [["a"],["b"]], no
        // members give [].
        if (text.size() > 1) text.push_back(',');
        text += member;
    }
    text.push_back(']');
    return text;
}

// The member column was written by the same writer, so each element written again gives
// its bytes back.
bool member_list_of(std::string_view text, std::vector<std::string>& members) {
    rapidjson::Document list;
    list.Parse(text.data(), text.size());
    if (list.HasParseError() || !list.IsArray()) return false;
    // Text that is no array leaves members untouched; an element that is no array, met later,
    // returns false with the earlier ones already in it.
    members.clear();
    for (const rapidjson::Value& names : list.GetArray()) {
        if (!names.IsArray()) return false;
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        names.Accept(writer);
        members.emplace_back(buffer.GetString(), buffer.GetSize());
    }
    return true;
}

}  // namespace zorvane::catalog
