// The catalogue on a real PostgreSQL server that the tests start themselves (a cluster
// in a temporary directory, on a Unix socket only): the same records and rows as a
// SQLite catalogue, unchanged files given from it, and a password that appears nowhere.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "catalog/uri_password.h"
#include "fixture/catalogued_files.h"
#include "fixture/firmware_file.h"
#include "fixture/packed_sample.h"
#include "support/command.h"
#include "support/needs_feature.h"
#include "support/run_tool.h"
#include "support/stream_feed.h"
#include "support/text_lines.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::firmware_file;
using fixture::header_builder;
using fixture::images_file;
using testing::run_command;
using testing::temp_dir;
using lines = std::vector<std::string>;

// Most tests here search the tool's output for this string, so it has to be text that could not
// turn up there by chance. The process title test also expects a mask of nine x's, one for each of
// its nine characters, so a password of another length needs that expectation changed with it.
constexpr const char* password = "Pw-7f3kq9";

// An environment variable set for the runs of one test, and put back after them.
class scoped_environment {
  public:
    // The old value is copied into a string before setenv runs, because the pointer getenv returns
    // may no longer be valid once the variable is changed.
    scoped_environment(std::string name, const std::string& value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        ::setenv(name_.c_str(), value.c_str(), 1);
    }
    ~scoped_environment() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    // A copy would put the variable back a second time when it was destroyed, perhaps in the
    // middle of another run.
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

  private:
    std::string name_;
    // Empty optional means the variable was not set at all, which the destructor restores with
    // unsetenv. A variable that was set to an empty string holds a value here and gets that back.
    std::optional<std::string> old_;
};

// Counts direct entries only, hidden ones included, without going into subdirectories. Tests that
// put just a.bin in the directory expect 1 afterwards, so a catalogue file made by mistake shows
// as 2.
std::size_t entries_in(const std::string& directory) {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

// One cluster serves the whole suite, because starting it is done once in the static set-up. Tests
// stay apart by each making databases under names of their own, so a new test needs a name that no
// other uses.
class PostgresCatalog : public ::testing::Test {
  protected:
    // Runs once, before the first test of the suite. mkdtemp writes the final name into the array
    // it is given, which is why the pattern is a local array and not a pointer to a literal. The
    // directory also holds the server's socket, and Unix socket paths are limited to roughly a
    // hundred bytes, so the pattern should stay short.
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/zorvane-pg-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        // Both static strings are still empty here, and server_up turns that pair into its message
        // about the temporary directory.
        if (made == nullptr) return;
        socket_dir_ = made;
        const auto started = run_command(
            {std::string(ZORVANE_SOURCE_DIR) + "/tests/postgres/cluster", "start", socket_dir_});
        // The script's output is kept as the reason, and clearing socket_dir_ marks the server as
        // absent. The directory is removed before the clearing, since its name is lost afterwards.
        if (started.status != 0) {
            why_ = "no PostgreSQL cluster could be started: " + started.output;
            fs::remove_all(socket_dir_);
            socket_dir_.clear();
        }
    }
    static void TearDownTestSuite() {
        // An empty name means set-up got no server running, so there is nothing to stop.
        if (socket_dir_.empty()) return;
        run_command(
            {std::string(ZORVANE_SOURCE_DIR) + "/tests/postgres/cluster", "stop", socket_dir_});
        socket_dir_.clear();
    }
    // Handed by name to the feature check that opens each test. The reason is filled in even when
    // the server is up, so it means something only when the result is false.
    static bool server_up(std::string& why) {
        why = why_.empty() ? "no temporary directory for the cluster" : why_;
        return !socket_dir_.empty();
    }

    // A database of this test's own on the server.
    static std::string new_database(const std::string& name) {
        // The two statements go in separate psql calls because several statements in one -c run as
        // a single transaction, and PostgreSQL refuses CREATE DATABASE inside one. Both connect to
        // the postgres database, as a database cannot be dropped from a connection to itself. The
        // name is pasted in without quotes, so the server folds it to lower case: a name with
        // capitals would no longer match the one uri() puts in the address.
        psql("postgres", "DROP DATABASE IF EXISTS " + name);
        psql("postgres", "CREATE DATABASE " + name);
        return name;
    }
    // Nothing stands between the @ and the slash, so the host comes from the query part. A host
    // that begins with a slash is taken by libpq as the directory of a Unix socket.
    static std::string uri(const std::string& database) {
        return "postgresql://zorvane:" + std::string(password) + "@/" + database +
               "?host=" + socket_dir_;
    }
    static lines psql(const std::string& database, const std::string& sql) {
        // -X keeps a user's psqlrc from changing the output, and -At gives bare rows with fields
        // joined by a bar. Booleans print as t and f, so a row reads like "f|5012|AAF00001", which
        // is the form the expected lines are written in.
        const auto run = run_command({"psql", "-X", "-q", "-At", "-h", socket_dir_, "-U", "zorvane",
                                      "-d", database, "-c", sql});
        return testing::lines_of(run.output);
    }

    // Serves as the cluster script's argument, as the host in every URI, and as the flag for a
    // running server: it is non-empty only between a successful start and the stop.
    static std::string socket_dir_;
    static std::string why_;
};

std::string PostgresCatalog::socket_dir_;
std::string PostgresCatalog::why_;

// Makes three files. a.bin and sub/copy.bin have the same content, so the same two images are
// sighted under two paths. cut.bin has a header at 0x400, or 1024, declaring a full size of
// 0x10000, or 65536 bytes, far more than the 4096 the file is made with, so it is expected as a
// header-only record.
void write_tree(const temp_dir& dir) {
    fs::create_directories(dir.file("tree/sub"));
    dir.write("tree/a.bin", images_file(1, {"AAF00001", "BBF00002"}));
    dir.write("tree/sub/copy.bin", images_file(1, {"AAF00001", "BBF00002"}));
    firmware_file cut(4096, 9);
    cut.put(0x400, header_builder().controller(2251).version("CUF00001").full_size(0x10000));
    dir.write("tree/cut.bin", cut.finish());
}

TEST_F(PostgresCatalog, GivesWhatASqliteCatalogueGives) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    write_tree(dir);
    const std::string db = new_database("same_as_sqlite");
    const auto on_file = testing::run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const auto on_server = testing::run_tool(dir.path(), {"--json", "--catalog", uri(db), "tree"});
    EXPECT_EQ(on_server.status, 0);
    EXPECT_EQ(on_server.out, on_file.out);
    // Two images in each of the two equal files and one in cut.bin make five rows. Each has t for
    // "member IS NULL" because none of the files lies in a container. The column name offset needs
    // its quotes, as it is a reserved word in PostgreSQL.
    EXPECT_EQ(
        psql(db,
             "SELECT header_only, controller, version, path, member IS NULL, \"offset\" "
             "FROM image_sightings ORDER BY path, \"offset\""),
        (lines{"f|5012|AAF00001|tree/a.bin|t|512", "f|5012|BBF00002|tree/a.bin|t|2560",
               "t|2251|CUF00001|tree/cut.bin|t|1024", "f|5012|AAF00001|tree/sub/copy.bin|t|512",
               "f|5012|BBF00002|tree/sub/copy.bin|t|2560"}));
    // Both catalogues now hold the tree from the first runs, so this compares what each gives back
    // for unchanged files. The closing brace in the text searched for ends the number, so 30 would
    // not pass for 3.
    const auto again = testing::run_tool(dir.path(), {"--json", "--catalog", uri(db), "tree"});
    const auto file_again = testing::run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    EXPECT_EQ(again.out, file_again.out);
    EXPECT_NE(again.out.find("\"unchanged\":3}"), std::string::npos) << again.out;
}

// Eight runs write one catalogue on the server at once, each sharing images with the
// others: nothing is lost, no run fails, and each image's holders are its inputs.
TEST_F(PostgresCatalog, EightWritersAtOnceLoseNothing) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    constexpr int writers = 8;
    constexpr int files_each = 12;
    // Each run meets the images in an order of its own, so that two which locked them one
    // by one would wait for each other.
    for (int w = 0; w < writers; ++w) {
        for (int f = 0; f < files_each; ++f) {
            // 5 and 12 share no factor, so each run meets all 12 images exactly once, and w * 7
            // moves the starting point. Run 0 begins 0, 5, 10, 3 and run 1 begins 7, 0, 5, 10. If
            // files_each became a multiple of 5, a run would repeat some images and miss others,
            // and the counts below would no longer hold.
            const int image = (f * 5 + w * 7) % files_each;
            // The content depends on the image number alone and the name on run and file, which
            // gives 96 paths but only 12 different contents, with versions SHF00010 to SHF00021.
            dir.write("f" + std::to_string(w) + "-" + std::to_string(f) + ".bin",
                      images_file(static_cast<std::uint64_t>(image + 1),
                                  {"SHF000" + std::to_string(10 + image)}));
        }
    }
    // The database is still empty when the eight runs start, so they also compete to create the
    // tables.
    const std::string db = new_database("eight_writers");
    std::vector<std::vector<std::string>> runs;
    for (int w = 0; w < writers; ++w) {
        runs.push_back({"--json", "--jobs", "2", "--catalog", uri(db)});
        for (int f = 0; f < files_each; ++f)
            runs.back().push_back("f" + std::to_string(w) + "-" + std::to_string(f) + ".bin");
    }
    for (const testing::tool_streams& run : testing::run_tools_at_once(dir.path(), runs)) {
        EXPECT_EQ(run.status, 0);
        // An empty error stream is required as well as status 0, so a run that recovered from a
        // conflict but complained about it fails too.
        EXPECT_EQ(run.err, "");
    }
    // 8 runs of 12 files make 96 inputs. The sum of complete, cast because PostgreSQL has no sum
    // of booleans, must equal the count, so no input was left half written.
    EXPECT_EQ(psql(db, "SELECT count(*), sum(complete::int) FROM inputs"), (lines{"96|96"}));
    EXPECT_EQ(psql(db, "SELECT count(*) FROM sightings"), (lines{"96"}));
    // Least and greatest are both 8, so every one of the 12 images is held by exactly one file
    // from each run. An update lost between two writers would lower the least.
    EXPECT_EQ(psql(db, "SELECT count(*), min(holders), max(holders) FROM images"),
              (lines{"12|8|8"}));
}

// A catalogue of each earlier version on the server is migrated in place, as on SQLite:
// what it held stays, and the run's own inputs are given from it the time after.
TEST_F(PostgresCatalog, AnOlderCatalogueIsMigratedInPlace) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    // These statements are the old layouts written out, and stand for catalogues that already
    // exist. They should stay as they are when the tool's own schema changes. The rows describe
    // old.bin, which the test never creates on disk, so whatever is later read about it can only
    // have come from the old catalogue.
    const std::string version_1 =
        "CREATE TABLE schema_version (version INTEGER NOT NULL);"
        "CREATE TABLE inputs (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
        "path BYTEA NOT NULL, path_text TEXT NOT NULL, member TEXT NOT NULL, size BIGINT, "
        "mtime_ns BIGINT, device BIGINT, inode BIGINT, catalogued_at TEXT NOT NULL, "
        "complete BOOLEAN NOT NULL, records TEXT NOT NULL, UNIQUE (path, member));"
        "CREATE TABLE images (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
        "sha256 TEXT NOT NULL UNIQUE, header_only BOOLEAN NOT NULL, controller INTEGER NOT NULL, "
        "version TEXT NOT NULL, \"date\" TEXT NOT NULL, \"time\" TEXT NOT NULL, "
        "boot_size BIGINT NOT NULL, boot_cs16 TEXT NOT NULL, main_start BIGINT, "
        "main_size BIGINT NOT NULL, main_cs16 TEXT NOT NULL, full_size BIGINT NOT NULL, "
        "length BIGINT NOT NULL, save_length BIGINT NOT NULL, tail TEXT, fields TEXT NOT NULL, "
        "first_catalogued TEXT NOT NULL);"
        "CREATE TABLE sightings (image_id BIGINT NOT NULL REFERENCES images (id), "
        "input_id BIGINT NOT NULL REFERENCES inputs (id) ON DELETE CASCADE, "
        "\"offset\" BIGINT NOT NULL, PRIMARY KEY (input_id, \"offset\"));"
        "CREATE INDEX sightings_by_image ON sightings (image_id, input_id);"
        "CREATE VIEW image_sightings AS SELECT im.sha256, im.header_only, im.controller, "
        "im.version, im.\"date\", im.\"time\", im.save_length, i.path_text AS path, "
        "NULLIF(i.member, '') AS member, s.\"offset\" FROM sightings s "
        "JOIN images im ON im.id = s.image_id JOIN inputs i ON i.id = s.input_id;"
        "INSERT INTO schema_version VALUES (1);"
        "INSERT INTO inputs VALUES (1, 'old.bin', 'old.bin', '', 4096, 1, 1, 1, "
        "'2026-01-01T00:00:00.000Z', true, '');"
        "INSERT INTO images VALUES (1, 'ab', false, 5007, 'OLF00001', '2020-01-01', "
        "'00:00:00', 0, '0000', NULL, 0, '0000', 0, 0, 0, NULL, '{}', "
        "'2026-01-01T00:00:00.000Z');"
        "INSERT INTO sightings VALUES (1, 1, 512);";
    const std::string to_2 =
        "ALTER TABLE inputs ADD COLUMN containers_checked BOOLEAN NOT NULL DEFAULT FALSE;"
        "ALTER TABLE images ADD COLUMN family TEXT; UPDATE schema_version SET version = 2;";
    const std::string to_3 =
        "CREATE TABLE containers (path BYTEA NOT NULL UNIQUE, path_text TEXT NOT NULL, "
        "size BIGINT NOT NULL, mtime_ns BIGINT NOT NULL, device BIGINT NOT NULL, "
        "inode BIGINT NOT NULL, max_depth INTEGER NOT NULL, catalogued_at TEXT NOT NULL, "
        "members TEXT NOT NULL); CREATE INDEX inputs_by_path_text ON inputs (path_text);"
        "UPDATE schema_version SET version = 3;";
    // Each entry repeats the steps before it, so the third is version 1 taken through 2 to 3. A
    // further version adds one more step string and one more entry, and raises the version number
    // expected below.
    const std::vector<std::string> versions = {version_1, version_1 + to_2,
                                               version_1 + to_2 + to_3};
    int n = 0;
    for (const std::string& version : versions) {
        // The counter equals the schema version the round starts from, so a failure's trace names
        // it. It also gives each round its own database, from migrated_1 to migrated_3.
        SCOPED_TRACE(++n);
        temp_dir dir;
        dir.write("a.bin", images_file(1, {"AAF00001"}));
        const std::string db = new_database("migrated_" + std::to_string(n));
        psql(db, version);
        // Opening the catalogue for an ordinary run is all that sets off the migration; there is
        // no separate command for it.
        const auto run = testing::run_tool(dir.path(), {"--json", "--catalog", uri(db), "a.bin"});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(psql(db, "SELECT version FROM schema_version"), (lines{"4"}));
        // The old layouts have no replayable column. The row carried over must come out false,
        // while the input this run wrote itself is true and can be given back by the next run.
        EXPECT_EQ(psql(db, "SELECT path_text, replayable FROM inputs ORDER BY id"),
                  (lines{"old.bin|f", "a.bin|t"}));
        // The old layouts have no holders column either, so the 1 for OLF00001 has to be worked
        // out from its existing sighting during the migration.
        EXPECT_EQ(psql(db, "SELECT version, holders FROM images ORDER BY id"),
                  (lines{"OLF00001|1", "AAF00001|1"}));
        // Reads through the view, which shows that it still joins the old image, input and
        // sighting after the tables have changed.
        EXPECT_EQ(
            psql(db, "SELECT path, \"offset\" FROM image_sightings WHERE version = 'OLF00001'"),
            (lines{"old.bin|512"}));
        const auto again = testing::run_tool(dir.path(), {"--json", "--catalog", uri(db), "a.bin"});
        EXPECT_NE(again.out.find("\"unchanged\":1"), std::string::npos) << again.out;
    }
}

// A server's files are asked for one by one: in a tree of several directories every
// unchanged file is given from it too.
TEST_F(PostgresCatalog, EveryUnchangedFileOfEveryDirectoryIsGivenFromTheServer) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    fs::create_directories(dir.file("z/a"));
    fs::create_directories(dir.file("z/b"));
    dir.write("z/a/f1.bin", images_file(1, {"AAF00001"}));
    // Files 2 to 7 go into z/b, six of them, which with f1 in z/a makes the 7 expected below. All
    // have the same content, so they can be told apart only by path.
    for (int f = 2; f <= 7; ++f)
        dir.write("z/b/f" + std::to_string(f) + ".bin", images_file(1, {"AAF00001"}));
    const std::string db = new_database("many_directories");
    testing::run_tool(dir.path(), {"--json", "--catalog", uri(db), "z"});
    const auto again = testing::run_tool(dir.path(), {"--json", "--catalog", uri(db), "z"});
    EXPECT_NE(again.out.find("\"unchanged\":7}"), std::string::npos) << again.out;
}

// A zip's members are given from the server as from a file, once it holds them whole.
TEST_F(PostgresCatalog, GivesAnUnchangedContainerAsASqliteCatalogueDoes) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    dir.write("b.zip", fixture::zip_stored({{"one.bin", images_file(2, {"ZAF00001"})},
                                            {"two.bin", images_file(1, {"AAF00001"})}}));
    const std::string db = new_database("containers");
    // The first round compares freshly scanned output. In the second both catalogues already hold
    // the zip, so it compares what they give back. c.db and the database must both outlive the
    // loop body for that.
    for (const char* run : {"first", "again"}) {
        SCOPED_TRACE(run);
        const auto on_file =
            testing::run_tool(dir.path(), {"--json", "--catalog", "c.db", "--decompress", "b.zip"});
        const auto on_server = testing::run_tool(
            dir.path(), {"--json", "--catalog", uri(db), "--decompress", "b.zip"});
        EXPECT_EQ(on_server.status, 0);
        EXPECT_EQ(on_server.out, on_file.out);
    }
    const auto last =
        testing::run_tool(dir.path(), {"--json", "--catalog", uri(db), "--decompress", "b.zip"});
    // The count is of members, not containers: one zip with two files in it gives 2.
    EXPECT_NE(last.out.find("\"unchanged\":2}"), std::string::npos) << last.out;
    // No depth is passed to the runs, so the 3 is the tool's default. The members column is
    // compared exactly, so a change in how the list is stored shows up here. The raw string keeps
    // its backslash as it is.
    EXPECT_EQ(
        psql(db, "SELECT path_text, max_depth, members FROM containers"),
        (lines{R"(b.zip|3|\x0000000c01000000076f6e652e62696e0000000c010000000774776f2e62696e)"}));
}

TEST_F(PostgresCatalog, APasswordAppearsInNoErrorAndNoProcessTitle) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    // A URI libpq cannot read, which it quotes; a database that does not exist.
    const std::string refused[] = {
        "postgresql://zorvane:" + std::string(password) + "@[::1/x",
        uri("no_such_database"),
    };
    for (const std::string& where : refused) {
        const auto run =
            testing::run_tool_streams(dir.path(), {"--json", "--catalog", where, "a.bin"});
        EXPECT_EQ(run.status, 2) << run.err;
        EXPECT_EQ(run.out, "");
        // rfind with position 0 can match only at the very start, so this is a test for a prefix.
        // The expected address is built with without_passwords, the catalogue's own function, so a
        // mistake in it could hide here; the search for the password itself does not depend on it.
        EXPECT_EQ(
            run.err.rfind(
                "zorvane: cannot use the catalogue " + catalog::without_passwords(where) + ": ", 0),
            0u)
            << run.err;
        EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
    }
    // While a run reads a stream, what others see of its command line.
    const std::string db = new_database("process_title");
    std::string command_line;
    // The tool is given a named pipe, so it is still running and waiting for input when the
    // callback looks at it. A regular file could be finished before its command line was read.
    testing::feed_plan plan;
    plan.way = testing::feed_way::named_fifo;
    plan.stop_at = 1024;
    plan.at_stop = [&](pid_t tool) {
        // Linux keeps the arguments here separated by zero bytes. Reading through stream buffer
        // iterators keeps those bytes, and the searches below work across them because std::string
        // carries its length.
        std::ifstream in("/proc/" + std::to_string(tool) + "/cmdline", std::ios::binary);
        command_line.assign(std::istreambuf_iterator<char>(in), {});
        ::kill(tool, SIGTERM);
        // The tool has just been told to terminate, so the run's exit status is not checked
        // afterwards.
        return false;
    };
    const fixture::file_bytes bytes = images_file(2, {"STF00001"});
    const auto run = testing::run_tool_fed(dir.path(), {"--json", "--catalog", uri(db), "{in}"},
                                           std::string(bytes.begin(), bytes.end()), plan);
    // Comes first for a reason: if the command line could not be read it would be empty, and the
    // check that it lacks the password would then pass without showing anything.
    EXPECT_NE(command_line.find("--catalog"), std::string::npos) << command_line;
    EXPECT_NE(command_line.find("zorvane:xxxxxxxxx@/process_title"), std::string::npos)
        << command_line;
    EXPECT_EQ(command_line.find(password), std::string::npos) << command_line;
    EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
}

// A server that is down, a login it refuses, a database it lacks: each an error that names
// the server without its password, status 2, and no usage text, since the command line
// was right.
TEST_F(PostgresCatalog, AServerThatCannotBeUsedIsNamedWithoutItsPasswordAndNoUsage) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    // An empty directory has no socket in it, so connecting fails with "No such file or
    // directory", just as with a server that is not running.
    temp_dir no_server;
    // The address expected in the message is written out by hand instead of being computed with
    // without_passwords, so these cases also pin down what that function gives.
    struct refusal {
        std::string uri;
        std::string shown;
        std::string reason;
    };
    const std::string pw = password;
    // A password after the user name goes together with its colon. One in the query part goes
    // together with its ampersand, so "?password=...&host=" becomes "?host=". The last case also
    // keeps its upper-case scheme, since the address is shown as it was typed apart from the
    // password.
    const std::vector<refusal> cases = {
        {"postgresql://zorvane:" + pw + "@/postgres?host=" + no_server.path(),
         "postgresql://zorvane@/postgres?host=" + no_server.path(), "No such file or directory"},
        {"postgresql://no_such_role:" + pw + "@/postgres?host=" + socket_dir_,
         "postgresql://no_such_role@/postgres?host=" + socket_dir_,
         "role \"no_such_role\" does not exist"},
        {uri("no_such_database"), "postgresql://zorvane@/no_such_database?host=" + socket_dir_,
         "database \"no_such_database\" does not exist"},
        {"POSTGRESQL://zorvane@/no_such_database?password=" + pw + "&host=" + socket_dir_,
         "POSTGRESQL://zorvane@/no_such_database?host=" + socket_dir_,
         "database \"no_such_database\" does not exist"},
    };
    for (const refusal& c : cases) {
        const auto run =
            testing::run_tool_streams(dir.path(), {"--json", "--catalog", c.uri, "a.bin"});
        EXPECT_EQ(run.status, 2) << c.uri << "\n" << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("zorvane: cannot use the catalogue " + c.shown + ": ", 0), 0u)
            << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("use: Zorvane"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(password), std::string::npos) << run.err;
        // The cases share one directory, which must still hold a.bin alone after each. An address
        // mistaken for a file name would leave a second entry.
        EXPECT_EQ(entries_in(dir.path()), 1u) << "a file was made for " << c.shown;
    }
}

// libpq reads only a lower-case scheme; the tool takes any, as a server and never a file.
TEST_F(PostgresCatalog, AServerUriInAnyLetterCaseReachesTheServer) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    for (const std::string scheme : {"POSTGRESQL", "Postgres"}) {
        // The database names are spelled in lower case instead of being made from the scheme,
        // because new_database leaves them unquoted.
        const std::string db = new_database(scheme == "Postgres" ? "scheme_mixed" : "scheme_upper");
        // Built by hand because uri() writes the scheme in lower case.
        const std::string where =
            scheme + "://zorvane:" + password + "@/" + db + "?host=" + socket_dir_;
        const auto run =
            testing::run_tool_streams(dir.path(), {"--json", "--catalog", where, "a.bin"});
        EXPECT_EQ(run.status, 0) << run.err;
        // Asks the server directly, since status 0 alone would not show where the record went.
        EXPECT_EQ(psql(db, "SELECT path_text FROM inputs"), (lines{"a.bin"})) << scheme;
        EXPECT_EQ(entries_in(dir.path()), 1u) << "a file was made for " << scheme;
    }
}

// A password the URI does not hold, from PGPASSWORD or a password file, is masked in the
// server's words as the URI's is: here the database's name holds it.
TEST_F(PostgresCatalog, APasswordFromTheEnvironmentOrThePasswordFileIsMaskedInTheServersWords) {
    ZORVANE_NEED_FEATURE(server_up, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    temp_dir home;
    const std::string secret = "Hunter2";
    // The four stars match any host, port, database and user, so the password is found whatever
    // the connection looks like.
    const std::string line = "*:*:*:*:" + secret + "\n";
    home.write(".pgpass", fixture::file_bytes(line.begin(), line.end()));
    home.write("other-pgpass", fixture::file_bytes(line.begin(), line.end()));
    // libpq ignores a password file that group or others can access, so without these permissions
    // the two file cases would run with no password and find nothing to mask.
    fs::permissions(home.file(".pgpass"), fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(home.file("other-pgpass"), fs::perms::owner_read | fs::perms::owner_write);
    // The secret sits inside the database name with other characters on both sides, so masking
    // only whole words would miss it. No such database exists, which makes the server repeat the
    // name in its error.
    const std::string where = "postgresql://zorvane@/x_" + secret + "q?host=" + socket_dir_;
    struct source {
        const char* variable;
        std::string value;
    };
    // One source for each round. The .pgpass file is found through HOME, while other-pgpass does
    // not have the default name and is reached only through PGPASSFILE.
    const std::vector<source> sources = {
        {"PGPASSWORD", secret},
        {"HOME", home.path()},
        {"PGPASSFILE", home.file("other-pgpass")},
    };
    for (const source& from : sources) {
        // Lives for one round, so the variable is put back before the next source is tried. If
        // PGPASSWORD stayed set, libpq would take it before any file and the later rounds would
        // not test the files. The object needs its name: an unnamed one would be destroyed at the
        // end of this statement.
        const scoped_environment set(from.variable, from.value);
        const auto run =
            testing::run_tool_streams(dir.path(), {"--json", "--catalog", where, "a.bin"});
        EXPECT_EQ(run.status, 2) << from.variable;
        // The secret becomes three stars wherever it stands, even in the address, where it was not
        // given as a password.
        EXPECT_EQ(run.err.rfind(
                      "zorvane: cannot use the catalogue postgresql://zorvane@/x_***q?host=", 0),
                  0u)
            << run.err;
        EXPECT_NE(run.err.find("database \"x_***q\" does not exist"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << from.variable << ": " << run.err;
    }
}

}  // namespace
}  // namespace zorvane
