// The names a zip stores, found in its headers as its bytes pass, for the members the
// archive library shows otherwise: with slashes for backslashes, or on Windows with the
// bytes of a name of no declared encoding as Latin-1 letters.
#include <gtest/gtest.h>

#include <string>

#include "unpack/zip_stored_names.h"

namespace zorvane {
namespace {

// A local header for `name`, with the UTF-8 flag or without, and no data.
std::string local_header(const std::string& name, bool utf8_flag) {
    std::string header = "PK\x03\x04";
    header += std::string("\x14\x00", 2);                                     // version
    header += utf8_flag ? std::string("\x00\x08", 2) : std::string(2, '\0');  // flags
    header += std::string(18, '\0');  // method, time, date, CRC, sizes
    header += static_cast<char>(name.size() & 0xFF);
    header += static_cast<char>(name.size() >> 8);
    header += std::string(2, '\0');  // no extra field
    return header + name;
}

void see(zip_stored_names& names, const std::string& bytes) {
    names.see(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

TEST(ZipStoredNames, GivesBackTheNameTheHeaderStores) {
    const std::string latin1 = "caf\xE9.bin";
    const std::string zip = std::string(100, 'x') + local_header("dir\\name.bin", false) +
                            std::string(3000, 'y') + local_header(latin1, false) +
                            local_header("caf\xC3\xA9-declared.bin", true);
    // Whole, and split in two at every place: a header may end in the next piece.
    for (std::size_t cut = 0; cut <= zip.size(); cut += 7) {
        SCOPED_TRACE(cut);
        zip_stored_names names;
        see(names, zip.substr(0, cut));
        see(names, zip.substr(cut));
        EXPECT_EQ(names.stored("dir/name.bin"), "dir\\name.bin");
        EXPECT_EQ(names.stored(latin1), latin1);             // shown as its bytes
        EXPECT_EQ(names.stored("caf\xC3\xA9.bin"), latin1);  // shown as Latin-1 letters
        EXPECT_EQ(names.stored("caf\xC3\xA9-declared.bin"), "caf\xC3\xA9-declared.bin");
        EXPECT_EQ(names.stored("other/name.bin"), "other/name.bin");
    }
}

TEST(ZipStoredNames, ADeclaredNameIsNeverTakenForAnotherMembersBytes) {
    zip_stored_names names;
    see(names, local_header("caf\xE9.bin", false) + local_header("caf\xC3\xA9.bin", true) +
                   local_header("dir/name.bin", true) + local_header("dir\\name.bin", false));
    EXPECT_EQ(names.stored("caf\xC3\xA9.bin"), "caf\xC3\xA9.bin");
    EXPECT_EQ(names.stored("dir/name.bin"), "dir/name.bin");
}

}  // namespace
}  // namespace zorvane
