// The tool's command line made runnable by another user: a checkout under a directory
// only its owner can enter (root's home, say) holds a binary no other user may execute.
#pragma once

#include <string>
#include <vector>

namespace zorvane::testing {

// Copies the program of `command` (the tool, or the wrapper's program files it names as
// "--option=FILE") into a fresh directory that every user can enter, removed again when
// this goes. When that cannot be done, ok() is false and reason() says why.
class reachable_tool {
  public:
    // `program_at` is the index of the tool's binary in `command`; the words before it
    // are the wrapper's.
    reachable_tool(std::vector<std::string> command, std::size_t program_at);
    ~reachable_tool();
    reachable_tool(const reachable_tool&) = delete;
    reachable_tool& operator=(const reachable_tool&) = delete;

    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    const std::vector<std::string>& command() const { return command_; }

  private:
    bool copy_in(std::string& path);

    std::vector<std::string> command_;
    std::string directory_;
    std::string reason_;
    int copies_ = 0;
};

}  // namespace zorvane::testing
