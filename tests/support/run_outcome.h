// What a run leaves behind, in a form two runs can be compared by: the console without
// the line naming the input, every file the run wrote in its directory, and its status;
// records with the input's name and begin size taken out.
#pragma once

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/json_lines.h"

namespace zorvane::testing {

inline std::map<std::string, std::string> files_in(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

inline std::string without_input_line(const std::string& console) {
    static const std::string input_line = "Firmware file : ";
    const std::size_t at = console.find(input_line);
    if (at == std::string::npos) return console;
    const std::size_t end = console.find('\n', at);
    return console.substr(0, at) + (end == std::string::npos ? "" : console.substr(end + 1));
}

struct classic_outcome {
    std::string console;
    std::map<std::string, std::string> files;
    int status = -1;

    bool operator==(const classic_outcome& o) const {
        return console == o.console && files == o.files && status == o.status;
    }
};

inline std::ostream& operator<<(std::ostream& os, const classic_outcome& o) {
    os << "status " << o.status << ", files:";
    for (const auto& [name, bytes] : o.files) os << " " << name << " (" << bytes.size() << ")";
    return os << "\n" << o.console.substr(0, 4000);
}

// Each record as text, "path" (and "path_base64") blanked, a begin record's "size" null.
inline std::vector<std::string> records_apart_from_input(const std::string& out) {
    std::vector<std::string> texts;
    for (const json_record& r : parse_records(out)) {
        for (const char* key : {"path", "path_base64"}) {
            if (r->HasMember(key)) (*r)[key].SetString("");
        }
        if (type_of(*r) == "begin" && r->HasMember("size")) (*r)["size"].SetNull();
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        r->Accept(writer);
        texts.emplace_back(text.GetString(), text.GetSize());
    }
    return texts;
}

}  // namespace zorvane::testing
