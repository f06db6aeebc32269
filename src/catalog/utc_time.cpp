// From the system clock's count, with the civil calendar worked out here, so that both
// platforms format the same way.
#include "catalog/utc_time.h"

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace zorvane::catalog {

namespace {

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string utc_now() {
    return utc_text_of(now_ms());
}

std::string_view utc_clock::now() {
    const std::int64_t ms = now_ms();
    // The empty text marks the first call, whatever the clock reads.
    if (ms != ms_ || text_.empty()) {
        ms_ = ms;
        text_ = utc_text_of(ms);
    }
    return text_;
}

std::string utc_text_of(std::int64_t ms) {
    // Rounds down, since plain division would round towards zero: -1 ms gives day -1 and in_day
    // 86399999, the last millisecond of 1969-12-31.
    const std::int64_t days = ms >= 0 ? ms / 86400000 : (ms - 86399999) / 86400000;
    const std::int64_t in_day = ms - days * 86400000;
    // Days since 1970-01-01 to a civil date (H. Hinnant's algorithm).
    const std::int64_t z = days + 719468;
    // An era is 400 years, 146097 days, again rounded down for negative z.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    // Days count from 1 March, which puts a leap day last in its year and keeps the month
    // arithmetic free of it.
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil one. For
    // ms 0, era is 4, yoe 369, doy 306 and mp 10, which gives 1970-01-01.
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char out[96];
    std::snprintf(
        out, sizeof out, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
        static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
        static_cast<long long>(in_day / 3600000), static_cast<long long>(in_day / 60000 % 60),
        static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
    return out;
}

}  // namespace zorvane::catalog
