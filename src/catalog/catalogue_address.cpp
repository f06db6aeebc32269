/*
 * Decides from an argument's text alone, touching neither disk nor network, whether it is a
 * server, connection settings or a file. A leading scheme settles it first; otherwise each
 * position is tried for a keyword with its '=' or for a scheme further in, and what matches
 * neither is a file. Comparisons fold ASCII letters only, on the argument's side, so both tables
 * must stay in lower case.
 */
#include "catalog/catalogue_address.h"

#include <cstddef>

namespace zorvane::catalog {
namespace {

constexpr std::string_view schemes[] = {"postgresql://", "postgres://"};

// libpq's connection keywords: any one of them before '=' makes the argument settings.
constexpr std::string_view keywords[] = {
    "application_name",
    "channel_binding",
    "client_encoding",
    "connect_timeout",
    "dbname",
    "fallback_application_name",
    "gssdelegation",
    "gssencmode",
    "gsslib",
    "host",
    "hostaddr",
    "keepalives",
    "keepalives_count",
    "keepalives_idle",
    "keepalives_interval",
    "krbsrvname",
    "load_balance_hosts",
    "options",
    "passfile",
    "password",
    "port",
    "replication",
    "require_auth",
    "requirepeer",
    "requiressl",
    "service",
    "ssl_max_protocol_version",
    "ssl_min_protocol_version",
    "sslcert",
    "sslcertmode",
    "sslcompression",
    "sslcrl",
    "sslcrldir",
    "sslkey",
    "sslmode",
    "sslpassword",
    "sslrootcert",
    "sslsni",
    "target_session_attrs",
    "tcp_user_timeout",
    "user",
};

char lower(const char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_space(const char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// No digit counts, as no keyword holds one: in "host2=x" the word ends at "host", and the '2'
// where '=' should be makes it no setting.
bool is_word(const char c) {
    return lower(c) == '_' || (lower(c) >= 'a' && lower(c) <= 'z');
}

// The scheme that `text` starts with, in any letter case; empty when none.
std::string_view scheme_of(std::string_view text) {
    for (const std::string_view scheme : schemes) {
        if (text.size() < scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i) same = lower(text[i]) == scheme[i];
        if (same) return text.substr(0, scheme.size());
    }
    return {};
}

bool is_keyword(std::string_view word) {
    for (const std::string_view keyword : keywords) {
        if (keyword.size() != word.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < word.size() && same; ++i) same = lower(word[i]) == keyword[i];
        if (same) return true;
    }
    return false;
}

// A keyword of libpq's, then spaces, then '=' at `at`.
bool setting_at(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_word(text[end])) ++end;
    if (!is_keyword(text.substr(at, end - at))) return false;
    while (end < text.size() && is_space(text[end])) ++end;
    return end < text.size() && text[end] == '=';
}

}  // namespace

catalogue_address address_of(std::string_view argument) {
    if (!scheme_of(argument).empty()) return catalogue_address::server;
    // "my host = x" matches at 3, after a space. "./host=x" stays a file, since its "host" follows
    // '/', which starts no word.
    for (std::size_t at = 0; at < argument.size(); ++at) {
        const bool word_starts = at == 0 || is_space(argument[at - 1]);
        if (word_starts && setting_at(argument, at)) return catalogue_address::connection_settings;
        if (!scheme_of(argument.substr(at)).empty()) return catalogue_address::connection_settings;
    }
    return catalogue_address::file;
}

// False for connection settings too, so false alone does not mean a file.
bool names_server(std::string_view where) {
    return address_of(where) == catalogue_address::server;
}

std::string uri_for_libpq(std::string_view uri) {
    std::string out(uri);
    const std::size_t scheme = scheme_of(uri).size();
    for (std::size_t i = 0; i < scheme; ++i) out[i] = lower(out[i]);
    return out;
}

}  // namespace zorvane::catalog
