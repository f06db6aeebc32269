/*
 * Finds the passwords in a command-line style argument that holds a PostgreSQL URI, either between
 * the user name and the '@' or in a query parameter, and can return their places, their decoded
 * values or the argument with them taken out. The work rests on offsets into the untouched
 * argument: the scheme is located first, then the authority and the query are searched from there.
 * Percent-decoding is applied to copies, for comparing keys and returning values, so it never
 * shifts an offset. Without a recognised scheme there are no spans and the text comes back
 * unchanged.
 */
#include "catalog/uri_password.h"

#include <optional>

namespace zorvane::catalog {
namespace {

constexpr std::string_view schemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view password_key = "password";

using span = std::pair<std::size_t, std::size_t>;

// ASCII letters only, whatever the locale; other bytes pass through unchanged.
char lower(const char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

int hex_digit(const char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (lower(c) >= 'a' && lower(c) <= 'f') return lower(c) - 'a' + 10;
    return -1;
}

// What libpq makes of a URI's part: each %XX is the byte XX (a malformed one stays).
std::string decoded(std::string_view part) {
    std::string out;
    for (std::size_t i = 0; i < part.size(); ++i) {
        // Both digits must lie inside the part: "%41" becomes "A", while "%4" at the end is copied
        // as it stands.
        if (part[i] == '%' && i + 2 < part.size() && hex_digit(part[i + 1]) >= 0 &&
            hex_digit(part[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(part[i + 1]) * 16 + hex_digit(part[i + 2])));
            i += 2;
            continue;
        }
        out.push_back(part[i]);
    }
    return out;
}

// Just after the scheme of the first server URI in `argument`, in any letter case.
std::optional<std::size_t> after_scheme(std::string_view argument) {
    std::optional<std::size_t> first;
    for (std::size_t at = 0; at < argument.size() && !first; ++at) {
        for (const std::string_view scheme : schemes) {
            // Near the end substr() gives a shorter piece, which same_letters() rejects by its
            // length.
            if (same_letters(argument.substr(at, scheme.size()), scheme)) {
                first = at + scheme.size();
                break;
            }
        }
    }
    return first;
}

// The password after "user:" in the authority that starts at `start`.
std::optional<span> user_password(std::string_view argument, const std::size_t start) {
    const std::size_t authority_end = argument.find_first_of("/?", start);
    const std::string_view authority = argument.substr(start, authority_end - start);
    const std::size_t at_sign = authority.rfind('@');
    if (at_sign == std::string_view::npos) return std::nullopt;
    const std::size_t colon = authority.substr(0, at_sign).find(':');
    // An empty password, as in "u:@h", gives no span.
    if (colon == std::string_view::npos || colon + 1 >= at_sign) return std::nullopt;
    return span{start + colon + 1, start + at_sign};
}

// Each parameter of the query that follows `start`: [its start, its end), and the start
// of its value when it is a password.
struct parameter {
    span whole;
    std::optional<std::size_t> password_value;
};

std::vector<parameter> query_parameters(std::string_view argument, const std::size_t start) {
    std::vector<parameter> out;
    const std::size_t query = argument.find('?', start);
    if (query == std::string_view::npos) return out;
    // from may equal the size, so an empty last parameter (after a closing '&' or a bare '?') is
    // listed too, and without_passwords() can write it back.
    for (std::size_t from = query + 1; from <= argument.size();) {
        std::size_t end = argument.find('&', from);
        if (end == std::string_view::npos) end = argument.size();
        parameter p{{from, end}, std::nullopt};
        const std::string_view text = argument.substr(from, end - from);
        const std::size_t equals = text.find('=');
        // The key is compared decoded and in any letter case, so "%70assword=x" counts as a
        // password.
        if (equals != std::string_view::npos &&
            same_letters(decoded(text.substr(0, equals)), password_key))
            p.password_value = from + equals + 1;
        out.push_back(p);
        from = end + 1;
    }
    return out;
}

}  // namespace

// Spans are half-open, in ascending order and never overlap, since the authority ends before the
// query begins. An empty "password=" gives none.
std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view argument) {
    std::vector<span> spans;
    const std::optional<std::size_t> start = after_scheme(argument);
    if (!start) return spans;
    if (const std::optional<span> user = user_password(argument, *start)) spans.push_back(*user);
    for (const parameter& p : query_parameters(argument, *start)) {
        if (p.password_value && *p.password_value < p.whole.second)
            spans.emplace_back(*p.password_value, p.whole.second);
    }
    return spans;
}

std::vector<std::string> password_values(std::string_view argument) {
    std::vector<std::string> values;
    for (const auto& [from, to] : password_spans(argument))
        values.push_back(decoded(argument.substr(from, to - from)));
    return values;
}

std::string without_passwords(std::string_view argument) {
    const std::optional<std::size_t> start = after_scheme(argument);
    if (!start) return std::string(argument);
    const std::size_t query = argument.find('?', *start);
    const std::string_view before_query = argument.substr(0, query);
    std::string out;
    if (const std::optional<span> user = user_password(argument, *start)) {
        out.append(before_query.substr(0, user->first - 1));  // without the ':' too
        out.append(before_query.substr(user->second));
    } else {
        out.append(before_query);
    }
    if (query == std::string_view::npos) return out;
    // Turns to '&' only once a parameter has been kept, so a query of nothing but passwords leaves
    // no '?' behind.
    char separator = '?';
    for (const parameter& p : query_parameters(argument, *start)) {
        if (p.password_value) continue;
        out.push_back(separator);
        out.append(argument.substr(p.whole.first, p.whole.second - p.whole.first));
        separator = '&';
    }
    return out;
}

}  // namespace zorvane::catalog
