// Member names are the names the archive stores, whatever the locale: UTF-16 names (7z,
// Joliet, cab), a zip's UTF-8 flag and pax paths as their exact UTF-8, and names in no
// declared encoding as their bytes, backslashes included.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/archive_fixtures.h"
#include "support/command.h"
#include "support/json_lines.h"
#include "support/member_records.h"
#include "support/needs_feature.h"
#include "support/run_tool.h"
#include "support/zip_builder.h"

namespace zorvane::testing {
namespace {

#define ZORVANE_NEED_TOOLS(tools)                                                          \
    const auto tools_here = [&](std::string& why) { return tools_installed(tools, why); }; \
    ZORVANE_NEED_FEATURE(tools_here, "ZORVANE_REQUIRE_TOOLS")

// Latin letters, which a one-byte code page has, and Japanese, which none has.
const std::string name = "caf\xC3\xA9-\xE3\x83\x95\xE3\x82\xA1\xE3\x83\xBC\xE3\x83\xA0.bin";

struct named_archive {
    std::string what;
    std::vector<std::string> tools;
    std::string script;  // run with NAME set to the file's name, in a UTF-8 locale
    std::string archive;
};

void PrintTo(const named_archive& a, std::ostream* os) {
    *os << a.what;
}

class StoredName : public ::testing::TestWithParam<named_archive> {};

// The tool's output on `archive` with the locale `locale`.
std::string run_in_locale(const temp_dir& dir, const std::string& locale,
                          const std::string& archive) {
    const command_result r =
        run_command({"sh", "-c", "cd \"$1\" && LC_ALL=$2 \"$0\" --json --decompress \"$3\"",
                     ZORVANE_BINARY, dir.path(), locale, archive});
    EXPECT_EQ(r.status, 0) << r.output.substr(0, 2000);
    return r.output;
}

TEST_P(StoredName, IsItsExactUtf8InEveryLocale) {
    const named_archive& a = GetParam();
    ZORVANE_NEED_TOOLS(a.tools);
    const temp_dir dir;
    dir.write(name, fixture::sample_file());
    ASSERT_EQ(run_script(dir.path(), "export LC_ALL=C.UTF-8 NAME='" + name + "' && " + a.script),
              "");
    const std::string in_c = run_in_locale(dir, "C", a.archive);
    EXPECT_EQ(run_in_locale(dir, "C.UTF-8", a.archive), in_c);
    const std::vector<scanned_member> members = scanned_members(parse_records(in_c));
    ASSERT_EQ(members.size(), 1u) << in_c.substr(0, 2000);
    EXPECT_EQ(members[0].names, std::vector<std::string>{name});
    EXPECT_EQ(members[0].end_images, 5);
    EXPECT_EQ(in_c.find("member_base64"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, StoredName,
    ::testing::Values(
        named_archive{"7z", {"7z"}, "7z a -bd -bso0 n.7z \"$NAME\"", "n.7z"},
        named_archive{"zip_with_the_utf8_flag",
                      {"python3"},
                      "python3 -c 'import sys, zipfile; zipfile.ZipFile(\"n.zip\", "
                      "\"w\").write(sys.argv[1])' \"$NAME\"",
                      "n.zip"},
        named_archive{"pax_tar", {"tar"}, "tar --format=pax -cf n.tar \"$NAME\"", "n.tar"},
        named_archive{
            "pax_tar_by_bsdtar", {"bsdtar"}, "bsdtar --format pax -cf n.tar \"$NAME\"", "n.tar"},
        named_archive{"joliet_iso",
                      {"genisoimage"},
                      "mkdir iso && cp \"$NAME\" iso/ && "
                      "genisoimage -quiet -J -input-charset utf-8 -o n.iso iso",
                      "n.iso"},
        named_archive{"cab", {"gcab"}, "gcab -c n.cab \"$NAME\"", "n.cab"}),
    [](const auto& tested) { return tested.param.what; });

TEST(StoredNames, AZipNameOfNoDeclaredEncodingIsItsBytes) {
    const temp_dir dir;
    const std::string latin1 = "caf\xE9.bin";  // no UTF-8 flag: bytes of some code page
    const std::string backslash = "dir\\name.bin";
    stored_zip zip;
    zip.add_member(latin1, fixture::sample_file());
    zip.add_member(backslash, fixture::sample_file());
    dir.write("n.zip", zip.finish());
    for (const std::string locale : {"C", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        const std::string out = run_in_locale(dir, locale, "n.zip");
        std::vector<std::vector<std::string>> names;
        for (const scanned_member& m : scanned_members(parse_records(out)))
            names.push_back(m.names);
        EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{latin1}, {backslash}}));
        EXPECT_NE(
            out.find("\"member\":[\"caf\xEF\xBF\xBD.bin\"],\"member_base64\":[\"Y2Fm6S5iaW4=\"]"),
            std::string::npos)
            << out.substr(0, 600);
        EXPECT_NE(out.find("\"member\":[\"dir\\\\name.bin\"],\"size\""), std::string::npos);
    }
}

}  // namespace
}  // namespace zorvane::testing
