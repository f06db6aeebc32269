// What a --catalog argument names, and the passwords that no text about a server may show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalogue_address.h"
#include "catalog/known_passwords.h"
#include "catalog/uri_password.h"
#include "support/run_tool.h"

namespace zorvane {
namespace {

using catalog::catalogue_address;

// The near misses carry the rule. A scheme counts as a server only at the very start and with
// "://", in any letter case; behind a space or other text the same URI counts as connection
// settings. A setting name counts as a whole word before "=", with or without spaces, so
// "hostname=x.db" and "./host=x.db" stay files while "c.db password=pw" does not.
TEST(CatalogueAddress, TellsAFileFromAServerFromConnectionSettings) {
    struct address_case {
        const char* argument;
        catalogue_address named;
    };
    const std::vector<address_case> cases = {
        {"c.db", catalogue_address::file},
        {"dir/c.db", catalogue_address::file},
        {"results=2024.db", catalogue_address::file},
        {"hostname=x.db", catalogue_address::file},
        {"./host=x.db", catalogue_address::file},
        {"my host.db", catalogue_address::file},
        {"postgresql:/only-one-slash", catalogue_address::file},
        {"postgresql://u:pw@h/db", catalogue_address::server},
        {"POSTGRESQL://u:pw@h/db", catalogue_address::server},
        {"Postgres://h/db", catalogue_address::server},
        {"postgres:///db?host=/tmp", catalogue_address::server},
        {"host=/tmp password=pw dbname=x", catalogue_address::connection_settings},
        {"dbname=x user=y", catalogue_address::connection_settings},
        {"  user = y", catalogue_address::connection_settings},
        {"SSLMODE=disable", catalogue_address::connection_settings},
        {"c.db password=pw", catalogue_address::connection_settings},
        {"c.db\tservice=team", catalogue_address::connection_settings},
        {" postgresql://u:pw@h/db", catalogue_address::connection_settings},
        {"x/postgresql://u:pw@h/db", catalogue_address::connection_settings},
    };
    for (const address_case& c : cases)
        EXPECT_EQ(catalog::address_of(c.argument), c.named) << c.argument;
}

// libpq matches the URI scheme case-sensitively, so only the scheme may change: user, password,
// host and database must keep their letters, or the login would name something else.
TEST(CatalogueAddress, LibpqIsGivenTheSchemeInLowerCase) {
    EXPECT_EQ(catalog::uri_for_libpq("POSTGRESQL://U:Pw@Host/Db"), "postgresql://U:Pw@Host/Db");
    EXPECT_EQ(catalog::uri_for_libpq("PostGres://h/DB"), "postgres://h/DB");
}

// A password can sit in two places, after the user's colon and in a "password" query parameter,
// and both are cut together with their separator.
TEST(UriPassword, AServerIsShownWithoutItsPassword) {
    struct shown_case {
        const char* uri;
        const char* shown;
    };
    // Cutting a parameter must leave a well-formed query: the first of two keeps the "?" and loses
    // the "&", a lone one takes the "?" with it. Names are compared decoded, as %77 is "w". An
    // unclosed "[" in the host must not let the password through.
    const std::vector<shown_case> cases = {
        {"postgresql://u:Hunter2@h/db", "postgresql://u@h/db"},
        {"POSTGRESQL://u:Hunter2@h:5432/db?sslmode=require",
         "POSTGRESQL://u@h:5432/db?sslmode=require"},
        {"postgresql://u@/db?host=/tmp&password=Hunter2", "postgresql://u@/db?host=/tmp"},
        {"postgresql:///db?password=Hunter2&host=/tmp", "postgresql:///db?host=/tmp"},
        {"postgresql://u@/db?pass%77ord=Hunter2", "postgresql://u@/db"},
        {"postgresql://u:Hunter2@[::1/x", "postgresql://u@[::1/x"},
        {"postgresql://u@h/db", "postgresql://u@h/db"},
        {"postgresql://h/db?host=/tmp", "postgresql://h/db?host=/tmp"},
    };
    for (const shown_case& c : cases)
        EXPECT_EQ(catalog::without_passwords(c.uri), c.shown) << c.uri;
}

// Spans are half-open offsets into the URI as typed, while values are percent-decoded: %74 gives
// "t" and %26 gives "&". Both forms are needed, since a message may quote either.
TEST(UriPassword, PasswordsAreFoundAsWrittenAndAsTheServerIsGivenThem) {
    const std::string uri = "Postgresql://u:Hun%74er2@h/db?host=/tmp&password=a%26b";
    std::vector<std::string> written;
    for (const auto& [from, to] : catalog::password_spans(uri))
        written.push_back(uri.substr(from, to - from));
    EXPECT_EQ(written, (std::vector<std::string>{"Hun%74er2", "a%26b"}));
    EXPECT_EQ(catalog::password_values(uri), (std::vector<std::string>{"Hunter2", "a&b"}));
}

// Five colon-separated fields make an entry, with "\:" standing for a colon inside one. A comment
// line and a line of three fields add nothing, so "commented" and "few" stay readable, and the
// carriage return must not become part of "Hunter2".
TEST(KnownPasswords, EveryPasswordOfThePasswordFileIsMasked) {
    const testing::temp_dir dir;
    const std::string file =
        "h:5432:db:u:pa\\:ss\n"
        "#h:5432:db:u:commented\n"
        "*:*:*:*:Hunter2\r\n"
        "*:*:*:*:Hunter2x\n"
        "too:few:fields\n";
    dir.write("pgpass", fixture::file_bytes(file.begin(), file.end()));
    const catalog::known_passwords passwords("postgresql://u:Uri-pw@h/db?passfile=" +
                                             dir.file("pgpass"));
    // "Hunter2" is a prefix of "Hunter2x": masking the shorter one first would leave "***x" and
    // give away the last letter.
    EXPECT_EQ(passwords.masked("pa:ss, Hunter2, Hunter2x, Uri-pw, commented, few"),
              "***, ***, ***, ***, commented, few");
}

}  // namespace
}  // namespace zorvane
