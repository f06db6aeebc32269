/*
 * Finds the byte ranges of passwords in one argument without changing it: first the part between
 * the user's colon and the host's '@', then the values of query parameters. An argument with
 * neither scheme yields an empty list.
 */
#include "catalog/uri_password.h"

namespace zorvane::catalog {
namespace {

constexpr std::string_view schemes[] = {"postgresql://", "postgres://"};
constexpr std::string_view password_parameter = "password=";

}  // namespace

std::vector<std::pair<std::size_t, std::size_t>> password_spans(std::string_view argument) {
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t start = std::string_view::npos;
    for (const std::string_view scheme : schemes) {
        const std::size_t at = argument.find(scheme);
        if (at != std::string_view::npos && at < start) start = at + scheme.size();
    }
    if (start == std::string_view::npos) return spans;
    const std::size_t authority_end = argument.find_first_of("/?", start);
    // With no '/' or '?', authority_end is npos and substr clips the count to the end of the
    // argument.
    const std::string_view authority = argument.substr(start, authority_end - start);
    // The last '@' ends the password, so one containing a raw '@' is covered whole.
    const std::size_t at_sign = authority.rfind('@');
    if (at_sign != std::string_view::npos) {
        const std::size_t colon = authority.substr(0, at_sign).find(':');
        if (colon != std::string_view::npos && colon + 1 < at_sign)
            spans.emplace_back(start + colon + 1, start + at_sign);
    }
    const std::size_t query = argument.find('?', start);
    if (query == std::string_view::npos) return spans;
    for (std::size_t at = argument.find(password_parameter, query); at != std::string_view::npos;
         at = argument.find(password_parameter, at + 1)) {
        // Never reads before the argument: the search starts at the '?', so a match lies at least
        // one past it.
        const char before = argument[at - 1];
        if (before != '?' && before != '&') continue;
        const std::size_t value = at + password_parameter.size();
        std::size_t end = argument.find('&', value);
        if (end == std::string_view::npos) end = argument.size();
        if (end > value) spans.emplace_back(value, end);
    }
    return spans;
}

}  // namespace zorvane::catalog
