/*
 * Collects the passwords that may belong to a catalogue address, from the address itself,
 * PGPASSWORD and a password file, and puts *** in their place in text to be shown. The constructor
 * fills the list through add, which keeps it without empty or repeated entries and longest first.
 * masked depends on that order and on there being no empty entry.
 */
#include "catalog/known_passwords.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "catalog/catalogue_address.h"
#include "catalog/uri_password.h"

namespace zorvane::catalog {
namespace {

constexpr std::string_view hidden = "***";

void replace_all(std::string& text, std::string_view what) {
    // The search resumes after the mask just written; otherwise a password of * would be found in
    // it again without end.
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + hidden.size())) {
        text.replace(at, what.size(), hidden);
    }
}

// The value of the URI's passfile parameter, if it has one.
std::string passfile_of(std::string_view uri) {
    const std::size_t query = uri.find('?');
    if (query == std::string_view::npos) return {};
    constexpr std::string_view key = "passfile=";
    for (std::size_t from = query + 1; from < uri.size();) {
        std::size_t end = uri.find('&', from);
        if (end == std::string_view::npos) end = uri.size();
        const std::string_view parameter = uri.substr(from, end - from);
        if (parameter.substr(0, key.size()) == key)
            return std::string(parameter.substr(key.size()));
        from = end + 1;
    }
    return {};
}

std::string default_password_file() {
    // An empty PGPASSFILE counts as unset, and the file in HOME is taken instead.
    if (const char* named = std::getenv("PGPASSFILE"); named != nullptr && *named != '\0')
        return named;
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {};
    return std::string(home) + "/.pgpass";
}

// The fifth field of a password file's line, its "\:" and "\\" escapes undone.
std::string password_field(std::string_view line) {
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        // A backslash carries the next character past the colon test: in db\:1:5432:cat:me:p\:q
        // the first field is db\:1 and the result is p:q. A line with fewer than four separating
        // colons gives an empty password, which add drops.
        for (; at < line.size() && line[at] != ':'; ++at) {
            if (line[at] == '\\' && at + 1 < line.size()) ++at;
        }
        if (at >= line.size()) return {};
        ++at;
    }
    std::string password;
    for (; at < line.size() && line[at] != ':'; ++at) {
        if (line[at] == '\\' && at + 1 < line.size()) ++at;
        password.push_back(line[at]);
    }
    return password;
}

}  // namespace

known_passwords::known_passwords(std::string_view uri) {
    for (const auto& [from, to] : password_spans(uri)) add(uri.substr(from, to - from));
    for (const std::string& value : password_values(uri)) add(value);
    if (const char* from_environment = std::getenv("PGPASSWORD")) add(from_environment);
    const std::string named = passfile_of(uri);
    // A passfile in the address replaces the default file; the two are never both read.
    add_password_file(named.empty() ? default_password_file() : named);
}

void known_passwords::add(std::string_view password) {
    // An empty string is found at every position, so replace_all would insert masks forever.
    if (password.empty()) return;
    if (std::find(passwords_.begin(), passwords_.end(), password) != passwords_.end()) return;
    passwords_.emplace_back(password);
    // The longest first, so that a password inside another leaves none of the other.
    std::stable_sort(
        passwords_.begin(), passwords_.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void known_passwords::add_password_file(const std::string& path) {
    if (path.empty()) return;
    // A file that cannot be opened yields no lines and so adds nothing. Binary mode may leave a
    // carriage return at the line's end, which would otherwise become part of the password.
    std::ifstream in(path, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        add(password_field(line));
    }
}

std::string known_passwords::masked(std::string text) const {
    // With abc and abcdef both known, abcdef becomes ***; taking abc first would leave ***def.
    for (const std::string& password : passwords_) replace_all(text, password);
    return text;
}

std::string shown_catalogue(std::string_view where) {
    if (!names_server(where)) return std::string(where);
    return known_passwords(where).masked(without_passwords(where));
}

}  // namespace zorvane::catalog
