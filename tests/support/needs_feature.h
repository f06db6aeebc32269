// Skips a test whose machine lacks a kernel feature, or fails it where the run demands one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace zorvane::testing {

// CI sets the variable to 1, so a missing feature there is an error rather than a skip.
inline bool feature_required(const char* variable) {
    const char* const value = std::getenv(variable);
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace zorvane::testing

// `available` is a bool(std::string& why) function; `variable` a string literal.
#define ZORVANE_NEED_FEATURE(available, variable)                                       \
    do {                                                                                \
        std::string why_unavailable;                                                    \
        if (!(available)(why_unavailable)) {                                            \
            if (::zorvane::testing::feature_required(variable))                         \
                FAIL() << why_unavailable << " (required by " variable "=1)";           \
            GTEST_SKIP() << why_unavailable << " (set " variable "=1 to fail instead)"; \
        }                                                                               \
    } while (false)
