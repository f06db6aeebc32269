// Long options up to the first path or "--"; everything after that is a path.
#include "driver/scripting_options.h"

#include <algorithm>

#include "driver/compare_run.h"

namespace zorvane {
namespace {

namespace text {
constexpr const char* unknown = "unknown option: ";
constexpr const char* hint_open = " (did you mean ";
constexpr const char* hint_close = "?)";
constexpr const char* needs_value = "option needs a value: ";
constexpr const char* bad_jobs = "--jobs needs a whole number from 1 to 1024, not: ";
constexpr const char* bad_depth = "--max-depth needs a whole number from 1 to 99, not: ";
constexpr const char* no_json = "the scripting options need --json";
constexpr const char* json_and_html = "--json and --html cannot be used together";
constexpr const char* html_catalog = "--catalog cannot be used with --html";
constexpr const char* depth_alone = "--max-depth needs --decompress";
constexpr const char* no_paths = "no paths given";
constexpr const char* paths_and_list = "paths cannot be given together with --files0-from";
constexpr const char* empty_catalog = "--catalog needs the path or URI of a database";
constexpr const char* rescan_alone = "--rescan needs --catalog";
}  // namespace text

constexpr std::size_t most_jobs = 1024;
constexpr std::size_t deepest = 99;

// A whole number from 1 to `most`, in decimal digits only.
std::optional<std::size_t> parse_count(std::string_view text, std::size_t most) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    std::size_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    if (n == 0 || n > most) return std::nullopt;
    return n;
}

// A value given as "--name=value" or as the next argument.
std::optional<std::string> value_of(std::string_view name, const std::vector<std::string>& args,
                                    std::size_t& i) {
    const std::string_view arg = args[i];
    if (arg.size() > name.size() && arg[name.size()] == '=') {
        return std::string(arg.substr(name.size() + 1));
    }
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
}

bool is_named(std::string_view arg, std::string_view name) {
    return arg == name || (arg.size() > name.size() && arg.substr(0, name.size()) == name &&
                           arg[name.size()] == '=');
}

// The long options that choose the scripting interface in the path's place.
struct long_option {
    std::string_view name;
    bool takes_value;  // "--name=value", or the value as the next argument
};
constexpr long_option scripting_long_options[] = {
    {"--json", false},       {"--html", false},       {"--sha256", false},   {"--jobs", true},
    {"--files0-from", true}, {"--decompress", false}, {"--max-depth", true}, {"--compare", false},
    {"--catalog", true},     {"--rescan", false},
};

// A hint from the first letters alone only when there are enough of them to point one way.
constexpr std::size_t shortest_hinted_start = 3;

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Letters inserted, removed, replaced, or two neighbours swapped: the slips of a typist.
std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replaced = d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, replaced});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

}  // namespace

bool is_scripting_option(std::string_view argument) {
    for (const long_option& option : scripting_long_options) {
        if (option.takes_value ? is_named(argument, option.name) : argument == option.name)
            return true;
    }
    return false;
}

std::string nearest_long_option(std::string_view argument) {
    if (argument.substr(0, 2) != "--") return {};
    const std::string_view written = argument.substr(2);
    const std::string typed = lowered(written.substr(0, written.find('=')));
    if (typed.empty()) return {};
    std::string_view best;
    std::size_t best_distance = 0;
    const auto consider = [&](std::string_view option) {
        const std::string_view name = option.substr(2);
        const std::size_t distance = edit_distance(typed, name);
        const bool started =
            typed.size() >= shortest_hinted_start && name.substr(0, typed.size()) == typed;
        // Near enough: a third of the letters wrong at most, or the name's start.
        if (!started && distance * 3 > std::max(typed.size(), name.size())) return;
        if (best.empty() || distance < best_distance) {
            best = option;
            best_distance = distance;
        }
    };
    for (const long_option& option : scripting_long_options) consider(option.name);
    for (const std::string_view option : {"--help", "--version"}) consider(option);
    return std::string(best);
}

std::string unknown_option_message(std::string_view argument) {
    const std::string hint = nearest_long_option(argument);
    std::string message = text::unknown + std::string(argument);
    if (!hint.empty()) message += text::hint_open + hint + text::hint_close;
    return message;
}

parsed_options parse_scripting_options(const std::vector<std::string>& args) {
    parsed_options parsed;
    scripting_options& o = parsed.options;
    o.compare = asks_for_compare(args);
    if (o.compare) {
        const auto in_order = options_before_dumps(args);
        if (in_order) return parse_scripting_options(*in_order);
        parsed.error = compare_option_conflict(args);
    }
    if (!parsed.error.empty()) return parsed;
    bool depth_given = false;
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (arg.empty() || arg[0] != '-' || arg == "-") break;
        if (arg == "--json") {
            o.json = true;
        } else if (arg == "--html") {
            o.html = true;
        } else if (arg == "--sha256") {
            o.sha256 = true;
        } else if (arg == "-h" || arg == "--help") {
            o.help = true;
        } else if (arg == "-V" || arg == "--version") {
            o.version = true;
        } else if (is_named(arg, "--jobs")) {
            const auto value = value_of("--jobs", args, i);
            if (!value) return {o, text::needs_value + std::string(arg)};
            const auto jobs = parse_count(*value, most_jobs);
            if (!jobs) return {o, text::bad_jobs + *value};
            o.jobs = *jobs;
        } else if (arg == "--compare") {
            o.compare = true;
        } else if (arg == "--decompress") {
            o.decompress = true;
        } else if (is_named(arg, "--max-depth")) {
            const auto value = value_of("--max-depth", args, i);
            if (!value) return {o, text::needs_value + std::string(arg)};
            const auto depth = parse_count(*value, deepest);
            if (!depth) return {o, text::bad_depth + *value};
            o.max_depth = *depth;
            depth_given = true;
        } else if (is_named(arg, "--catalog")) {
            const auto value = value_of("--catalog", args, i);
            if (!value) return {o, text::needs_value + std::string(arg)};
            if (value->empty()) return {o, text::empty_catalog};
            o.catalog = *value;
            o.sha256 = true;
        } else if (arg == "--rescan") {
            o.rescan = true;
        } else if (is_named(arg, "--files0-from")) {
            const auto value = value_of("--files0-from", args, i);
            if (!value) return {o, text::needs_value + std::string(arg)};
            o.files0_from = *value;
        } else {
            return {o, unknown_option_message(arg)};
        }
    }
    o.paths.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    const bool lone_depth = depth_given && !o.decompress && !o.help && !o.version;
    if (o.json && o.html && !o.help && !o.version) return {o, text::json_and_html};
    if (o.compare) return {o, lone_depth ? text::depth_alone : compare_usage_problem(o)};
    if (o.help || o.version) return parsed;
    if (!o.json && !o.html) return {o, text::no_json};
    if (o.html && o.catalog) return {o, text::html_catalog};
    // Without --decompress no container is opened, so a depth would silently do nothing.
    if (depth_given && !o.decompress) return {o, text::depth_alone};
    if (o.files0_from && !o.paths.empty()) return {o, text::paths_and_list};
    if (o.rescan && !o.catalog) return {o, text::rescan_alone};
    if (!o.files0_from && o.paths.empty()) return {o, text::no_paths};
    return parsed;
}

}  // namespace zorvane
