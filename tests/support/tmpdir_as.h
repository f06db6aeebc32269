// TMPDIR set for a test while it runs, for the process and the tools it starts.
#pragma once

#include <cstdlib>
#include <string>

namespace zorvane::testing {

class tmpdir_as {
  public:
    explicit tmpdir_as(const std::string& value) {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) old_ = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~tmpdir_as() {
        if (had_) {
            ::setenv("TMPDIR", old_.c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }
    tmpdir_as(const tmpdir_as&) = delete;
    tmpdir_as& operator=(const tmpdir_as&) = delete;

  private:
    bool had_ = false;
    std::string old_;
};

}  // namespace zorvane::testing
