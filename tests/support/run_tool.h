// Runs the built tool as a user would: in a directory, with arguments; captures stdout.
#pragma once

#include <string>
#include <vector>

#include "fixture/firmware_file.h"

namespace zorvane::testing {

struct tool_result {
    std::string out;
    int status = -1;
};

tool_result run_tool(const std::string& directory, const std::vector<std::string>& args);

#ifndef _WIN32
// The command line that runs the tool with `args`, under ZORVANE_TEST_WRAPPER when set.
std::vector<std::string> tool_command(const std::vector<std::string>& args);
#endif

// A fresh empty directory under the system's temporary directory, removed on exit.
class temp_dir {
  public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const fixture::file_bytes& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;

  private:
    std::string path_;
};

// The host's console line end; the Windows build writes CR LF.
std::string host_lines(std::string text);

}  // namespace zorvane::testing
