// The archive library shows a zip member named with backslashes and no slash
// ("dir\name.bin") with slashes, as if a DOS archiver had written it, and on Windows the
// bytes of a name of no declared encoding as Latin-1 letters. This finds the names in the
// zip's own headers, as the library is given the bytes, so that each member keeps the
// name the archive stores.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace zorvane {

// Each byte as the character of that number, as the library shows the bytes of a name of
// no declared encoding on Windows.
std::string latin1_view(const std::string& bytes);

class zip_stored_names {
  public:
    // The next bytes of the zip, in order.
    void see(const std::uint8_t* piece, std::size_t size);
    // The name stored for a member the library shows as `shown`.
    std::string stored(const std::string& shown) const;

  private:
    void look_at(const std::uint8_t* bytes, std::size_t size, std::size_t from, std::size_t to);
    void remember(const std::string& name);

    std::vector<std::uint8_t> seam_;  // the last bytes seen, and the next
    std::map<std::string, std::string> by_shown_;
    std::set<std::string>
        declared_;  // names under the UTF-8 flag  // "dir/name.bin" -> "dir\name.bin"
};

}  // namespace zorvane
