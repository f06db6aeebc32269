// The catalogue (--catalog) through the built binary, on SQLite: records as a plain
// --sha256 run gives them plus "seen", unchanged files given from the catalogue without
// a read, nothing lost to an interrupt, a crash or writers running at once, old
// catalogues migrated and newer ones refused.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fixture/catalogued_files.h"
#include "fixture/firmware_file.h"
#include "support/needs_feature.h"
#include "support/record_checks.h"
#include "support/run_tool.h"
#include "support/sqlite_rows.h"
#include "support/text_lines.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/stream_feed.h"
#include "support/tool_process.h"
#endif

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::firmware_file;
using fixture::header_builder;
using fixture::images_file;
using testing::run_tool;
using testing::temp_dir;
using lines = std::vector<std::string>;

lines query(const std::string& db_path, const std::string& sql) {
    return testing::sqlite_rows(db_path, sql);
}

void execute(const std::string& db_path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
    char* message = nullptr;
    const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string why = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << why;
}

// An image whose length runs past the end of its file: it has no digest of its own.
fixture::file_bytes cut_short_file() {
    firmware_file file(4096, 9);
    file.put(0x400, header_builder().controller(2251).version("CUF00001").full_size(0x10000));
    return file.finish();
}

// Three files, two of them with the same bytes, an image without a digest, and a short
// file between them, which is read again each time while those around it are not.
void write_tree(const temp_dir& dir) {
    fs::create_directories(dir.file("tree/sub"));
    dir.write("tree/a.bin", images_file(1, {"AAF00001", "BBF00002"}));
    dir.write("tree/sub/copy.bin", images_file(1, {"AAF00001", "BBF00002"}));
    dir.write("tree/cut.bin", cut_short_file());
    dir.write("tree/b-tiny.bin", fixture::file_bytes(100, 7));
}

std::string without_catalogue_keys(std::string text) {
    text = std::regex_replace(text, std::regex(R"(,"seen":[0-9]+\})"), "}");
    return std::regex_replace(text, std::regex(R"(,"unchanged":[0-9]+\})"), "}");
}

std::vector<std::string> keys_of(const std::string& out, const std::string& key) {
    std::vector<std::string> found;
    const std::regex pattern("\"" + key + "\":([0-9]+)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), pattern);
         it != std::sregex_iterator(); ++it)
        found.push_back((*it)[1]);
    return found;
}

TEST(Catalog, RecordsAreThoseOfAPlainDigestRunWithSeenAndUnchanged) {
    temp_dir dir;
    write_tree(dir);
    const auto plain = run_tool(dir.path(), {"--json", "--sha256", "tree"});
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    EXPECT_EQ(first.status, plain.status);
    EXPECT_EQ(without_catalogue_keys(first.out), plain.out);
    // In walk order: a.bin's two images are new, cut.bin's too, and the copy holds what
    // a.bin held.
    EXPECT_EQ(keys_of(first.out, "seen"), (lines{"0", "0", "0", "1", "1"}));
    EXPECT_EQ(keys_of(first.out, "unchanged"), (lines{"0"}));
    EXPECT_EQ(
        query(dir.file("c.db"),
              "SELECT header_only, controller, version, path, member IS NULL, \"offset\" "
              "FROM image_sightings ORDER BY path, \"offset\""),
        (lines{"0|5012|AAF00001|tree/a.bin|1|512", "0|5012|BBF00002|tree/a.bin|1|2560",
               "1|2251|CUF00001|tree/cut.bin|1|1024", "0|5012|AAF00001|tree/sub/copy.bin|1|512",
               "0|5012|BBF00002|tree/sub/copy.bin|1|2560"}));
    // The short file is an input read with an error: kept, but not as complete.
    EXPECT_EQ(
        query(dir.file("c.db"), "SELECT path_text, complete FROM inputs ORDER BY path"),
        (lines{"tree/a.bin|1", "tree/b-tiny.bin|0", "tree/cut.bin|1", "tree/sub/copy.bin|1"}));
}

TEST(Catalog, RecordsFitTheSchema) {
    if (!ZORVANE_HOST_TOOLS) GTEST_SKIP() << "jq and python3 run in the native build only";
    ZORVANE_NEED_FEATURE(testing::record_tools_available, "ZORVANE_REQUIRE_TOOLS");
    temp_dir dir;
    write_tree(dir);
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const auto again = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    EXPECT_TRUE(testing::records_pass_jq_and_schema(first.out + again.out));
}

TEST(Catalog, AnUnchangedRunGivesWhatAFreshScanGives) {
    temp_dir dir;
    write_tree(dir);
    run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const auto replayed = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const auto fresh = run_tool(dir.path(), {"--json", "--catalog", "c.db", "--rescan", "tree"});
    EXPECT_EQ(without_catalogue_keys(replayed.out), without_catalogue_keys(fresh.out));
    EXPECT_EQ(replayed.out,
              std::regex_replace(fresh.out, std::regex(R"("unchanged":0)"), "\"unchanged\":3"));
    // Every image is now held by one other input as well; the cut-short one by none.
    EXPECT_EQ(keys_of(replayed.out, "seen"), (lines{"1", "1", "0", "1", "1"}));
}

// A file of more images than are printed ahead is given from the catalogue a piece at a
// time: the same records, whatever its size. The smaller is written along with other
// inputs, the larger in a transaction of its own.
TEST(Catalog, AFileOfManyImagesIsGivenFromTheCatalogueAsAScanGivesIt) {
    for (const std::size_t mib : {std::size_t{3}, std::size_t{6}}) {
        SCOPED_TRACE(mib);
        temp_dir dir;
        dir.write("dense.bin", fixture::dense_file(mib << 20));
        dir.write("a.bin", images_file(1, {"AAF00001"}));
        const auto first =
            run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin", "dense.bin"});
        const auto again =
            run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin", "dense.bin"});
        EXPECT_EQ(keys_of(again.out, "unchanged"), (lines{"2"}));
        EXPECT_GT(keys_of(again.out, "seen").size(), 6000u);
        EXPECT_EQ(std::regex_replace(again.out, std::regex(R"("unchanged":2)"), "\"unchanged\":0"),
                  first.out);
        EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM images WHERE holders <> 1"),
                  (lines{"0"}));
    }
}

// An image's row holds what its record says, and its header block; its sighting holds
// where it lay, the byte after its header and its tail.
TEST(Catalog, AnImageRowHoldsTheValuesOfItsRecord) {
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_EQ(
        query(dir.file("c.db"),
              "SELECT controller, version, \"date\", \"time\", boot_size, boot_cs16, "
              "main_start, main_size, main_cs16, full_size, length, save_length, "
              "length(header), substr(header, 1, 2), holders FROM images"),
        (lines{"5012|AAF00001|2010-06-25|14:33:12|0|0000|NULL|0|0000|2048|2048|2048|512|PS|1"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT \"offset\", after_header, hex(tail) FROM sightings"),
              (lines{"512|221|AD21D07ACA413D67335C2BB28B9470BA"}));
}

#ifndef _WIN32
// A path is kept as its records show it, whether its record had to escape it or not.
TEST(Catalog, APathIsKeptAsItsRecordsShowIt) {
    struct named {
        std::string file;
        std::string path_text;
    };
    const std::vector<named> cases = {
        {"plain.bin", "names/plain.bin"},
        {"q\"uote.bin", "names/q\"uote.bin"},
        {"back\\slash.bin", "names/back\\slash.bin"},
        {"tab\tname.bin", "names/tab\tname.bin"},
        {"\xc3\xa9t\xc3\xa9.bin", "names/\xc3\xa9t\xc3\xa9.bin"},
        {"byte-\xff.bin", "names/byte-\xef\xbf\xbd.bin"},
    };
    temp_dir dir;
    fs::create_directories(dir.file("names"));
    for (const named& c : cases) dir.write("names/" + c.file, images_file(1, {"AAF00001"}));
    const auto run = run_tool(dir.path(), {"--json", "--catalog", "c.db", "names"});
    ASSERT_EQ(run.status, 0) << run.out;
    for (const named& c : cases) {
        SCOPED_TRACE(c.path_text);
        EXPECT_EQ(query(dir.file("c.db"),
                        "SELECT count(*) FROM inputs WHERE path_text = '" + c.path_text + "'"),
                  (lines{"1"}));
    }
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM inputs"),
              (lines{std::to_string(cases.size())}));
}
#endif

// One image twice in a file: noise of zeros makes both the same bytes.
fixture::file_bytes twice_file() {
    firmware_file file(8192, 0);
    for (const std::uint64_t at : {std::uint64_t{512}, std::uint64_t{4608}})
        file.put(at, header_builder().controller(5012).version("TWF00001").full_size(1024));
    return file.finish();
}

// A file given from the catalogue counts, for each of its images, the other inputs that
// hold it, as a fresh scan of every file does: an image no other input holds, one another
// holds, one the same file holds twice, and one known by its header block alone.
TEST(Catalog, AReplayedFileCountsTheOtherInputsOfEachImageAsAFreshScanDoes) {
    temp_dir dir;
    fs::create_directories(dir.file("tree"));
    dir.write("tree/a-alone.bin", images_file(11, {"ALF00001"}));
    dir.write("tree/b-shared.bin", images_file(12, {"SHF00001"}));
    dir.write("tree/c-shared.bin", images_file(12, {"SHF00001"}));
    dir.write("tree/d-twice.bin", twice_file());
    dir.write("tree/e-cut.bin", cut_short_file());
    dir.write("tree/f-cut.bin", cut_short_file());
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const auto replayed = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    const auto fresh = run_tool(dir.path(), {"--json", "--catalog", "c.db", "--rescan", "tree"});
    EXPECT_EQ(keys_of(replayed.out, "unchanged"), (lines{"6"}));
    const lines seen = {"0", "1", "1", "0", "0", "1", "1"};
    EXPECT_EQ(keys_of(replayed.out, "seen"), seen);
    EXPECT_EQ(keys_of(fresh.out, "seen"), seen);
    EXPECT_EQ(without_catalogue_keys(replayed.out), without_catalogue_keys(first.out));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM images WHERE header_only"),
              (lines{"1"}));
}

// An unchanged file counts the inputs of the same run before it that hold its images,
// though they are not yet committed.
TEST(Catalog, AnUnchangedFileCountsTheNewInputsBeforeIt) {
    temp_dir dir;
    fs::create_directories(dir.file("tree"));
    dir.write("tree/b.bin", images_file(1, {"AAF00001", "BBF00002"}));
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    EXPECT_EQ(keys_of(first.out, "seen"), (lines{"0", "0"}));
    dir.write("tree/a.bin", images_file(1, {"AAF00001", "BBF00002"}));
    const auto again = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    // a.bin is new and finds b.bin's images; b.bin, given from the catalogue, finds a.bin's.
    EXPECT_EQ(keys_of(again.out, "seen"), (lines{"1", "1", "1", "1"}));
    EXPECT_EQ(keys_of(again.out, "unchanged"), (lines{"1"}));
}

// Inside one run into a new catalogue, an input counts the other inputs before it that
// hold its images, and never itself: not when it is named twice, nor when a copy of it
// came between.
TEST(Catalog, ARunIntoANewCatalogueCountsEachOtherInputOnce) {
    struct seen_case {
        lines names;
        lines seen;
    };
    const seen_case cases[] = {
        {{"a.bin", "a.bin"}, {"0", "0"}},
        {{"a.bin", "copy.bin"}, {"0", "1"}},
        {{"a.bin", "copy.bin", "a.bin"}, {"0", "1", "1"}},
        {{"a.bin", "other.bin", "copy.bin"}, {"0", "0", "1"}},
    };
    for (const seen_case& c : cases) {
        temp_dir dir;
        dir.write("a.bin", images_file(1, {"AAF00001"}));
        dir.write("copy.bin", images_file(1, {"AAF00001"}));
        dir.write("other.bin", images_file(2, {"OTF00001"}));
        std::vector<std::string> args = {"--json", "--catalog", "c.db"};
        args.insert(args.end(), c.names.begin(), c.names.end());
        const auto run = run_tool(dir.path(), args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(keys_of(run.out, "seen"), c.seen) << c.names.size();
    }
}

// A catalogue made by a run that found nothing holds no input: the next run reads every
// file, and the one after gives them all from the catalogue.
TEST(Catalog, ACatalogueThatHeldNoInputGivesFilesFromTheRunAfterTheyWereRead) {
    temp_dir dir;
    write_tree(dir);
    run_tool(dir.path(), {"--json", "--catalog", "c.db", "--files0-from", "/dev/null"});
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM inputs"), (lines{"0"}));
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    EXPECT_EQ(keys_of(first.out, "unchanged"), (lines{"0"}));
    EXPECT_EQ(keys_of(first.out, "seen"), (lines{"0", "0", "0", "1", "1"}));
    const auto again = run_tool(dir.path(), {"--json", "--catalog", "c.db", "tree"});
    EXPECT_EQ(keys_of(again.out, "unchanged"), (lines{"3"}));
    EXPECT_EQ(without_catalogue_keys(again.out), without_catalogue_keys(first.out));
}

// The catalogue is asked until the walk has given its last named path, not only its first.
TEST(Catalog, EveryNamedPathIsGivenFromTheCatalogue) {
    temp_dir dir;
    write_tree(dir);
    fs::create_directories(dir.file("more/deep"));
    dir.write("more/deep/m.bin", images_file(4, {"MMF00001"}));
    dir.write("last.bin", images_file(5, {"LLF00001"}));
    const std::vector<std::string> args = {"--json", "--catalog", "c.db",    "tree",
                                           "more",   "last.bin",  "tree/sub"};
    const auto first = run_tool(dir.path(), args);
    const auto again = run_tool(dir.path(), args);
    // The tiny file is read each time; tree/sub's copy is named twice.
    EXPECT_EQ(keys_of(again.out, "unchanged"), (lines{"6"}));
    EXPECT_EQ(without_catalogue_keys(again.out), without_catalogue_keys(first.out));
}

TEST(Catalog, ADirectoryIsNoCatalogue) {
    temp_dir dir;
    fs::create_directories(dir.file("db"));
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    const auto run = run_tool(dir.path(), {"--json", "--catalog", "db", "a.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}

TEST(Catalog, RescanNeedsACatalogue) {
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    const auto run = run_tool(dir.path(), {"--json", "--rescan", "a.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}

TEST(Catalog, TheCatalogueInsideTheTreeIsPassedOver) {
    temp_dir dir;
    fs::create_directories(dir.file("tree"));
    dir.write("tree/a.bin", images_file(1, {"AAF00001"}));
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "tree/c.db", "tree"});
    const auto again =
        run_tool(dir.path(), {"--json", "--catalog", "tree/c.db", "--rescan", "tree"});
    for (const auto* run : {&first, &again}) {
        EXPECT_EQ(run->status, 0);
        EXPECT_EQ(run->out.find("c.db"), std::string::npos) << run->out;
        EXPECT_NE(run->out.find("\"files\":1,"), std::string::npos) << run->out;
    }
    // Another file that only shares the name's start is scanned.
    dir.write("tree/c.db-old", images_file(2, {"OLF00001"}));
    const auto other = run_tool(dir.path(), {"--json", "--catalog", "tree/c.db", "tree"});
    EXPECT_NE(other.out.find("tree/c.db-old"), std::string::npos) << other.out;
}

// The first layout: no record of whether containers were looked into, no family.
constexpr const char* version_1 = R"sql(
CREATE TABLE schema_version (version INTEGER NOT NULL);
CREATE TABLE inputs (id INTEGER PRIMARY KEY, path BLOB NOT NULL, path_text TEXT NOT NULL,
  member TEXT NOT NULL, size BIGINT, mtime_ns BIGINT, device BIGINT, inode BIGINT,
  catalogued_at TEXT NOT NULL, complete BOOLEAN NOT NULL, records TEXT NOT NULL,
  UNIQUE (path, member));
CREATE TABLE images (id INTEGER PRIMARY KEY, sha256 TEXT NOT NULL UNIQUE,
  header_only BOOLEAN NOT NULL, controller INTEGER NOT NULL, version TEXT NOT NULL,
  "date" TEXT NOT NULL, "time" TEXT NOT NULL, boot_size BIGINT NOT NULL,
  boot_cs16 TEXT NOT NULL, main_start BIGINT, main_size BIGINT NOT NULL,
  main_cs16 TEXT NOT NULL, full_size BIGINT NOT NULL, length BIGINT NOT NULL,
  save_length BIGINT NOT NULL, tail TEXT, fields TEXT NOT NULL,
  first_catalogued TEXT NOT NULL);
CREATE TABLE sightings (image_id BIGINT NOT NULL REFERENCES images (id),
  input_id BIGINT NOT NULL REFERENCES inputs (id) ON DELETE CASCADE,
  "offset" BIGINT NOT NULL, PRIMARY KEY (input_id, "offset"));
CREATE INDEX sightings_by_image ON sightings (image_id, input_id);
CREATE VIEW image_sightings AS
SELECT im.sha256, im.header_only, im.controller, im.version, im."date", im."time",
       im.save_length, i.path_text AS path, NULLIF(i.member, '') AS member, s."offset"
FROM sightings s JOIN images im ON im.id = s.image_id JOIN inputs i ON i.id = s.input_id;
INSERT INTO schema_version VALUES (1);
INSERT INTO inputs VALUES (1, 'old.bin', 'old.bin', '', 4096, 1, 1, 1,
  '2026-01-01T00:00:00.000Z', 1, '');
INSERT INTO images VALUES (1, 'ab', 0, 5007, 'OLF00001', '2020-01-01', '00:00:00', 0, '0000',
  NULL, 0, '0000', 0, 0, 0, NULL, '{}', '2026-01-01T00:00:00.000Z');
INSERT INTO sightings VALUES (1, 1, 512);
)sql";

// The second and third layouts, made from the first as their migrations made them.
constexpr const char* to_version_2 =
    "ALTER TABLE inputs ADD COLUMN containers_checked BOOLEAN NOT NULL DEFAULT FALSE;"
    "ALTER TABLE images ADD COLUMN family TEXT;"
    "UPDATE schema_version SET version = 2;";
constexpr const char* to_version_3 =
    "CREATE TABLE containers (path BLOB NOT NULL UNIQUE, path_text TEXT NOT NULL, "
    "size BIGINT NOT NULL, mtime_ns BIGINT NOT NULL, device BIGINT NOT NULL, "
    "inode BIGINT NOT NULL, max_depth INTEGER NOT NULL, catalogued_at TEXT NOT NULL, "
    "members TEXT NOT NULL);"
    "CREATE INDEX inputs_by_path_text ON inputs (path_text);"
    "UPDATE schema_version SET version = 3;";

// From every earlier version, in either journal mode: what it held stays, its inputs are
// read again the next time they are met (no earlier version kept their headers), and the
// run's own inputs are given from the catalogue the time after.
TEST(Catalog, AnOlderCatalogueIsMigratedInPlace) {
    const std::vector<std::string> versions = {
        version_1, std::string(version_1) + to_version_2,
        std::string(version_1) + to_version_2 + to_version_3};
    for (const std::string& version : versions) {
        for (const std::string mode : {"", "PRAGMA journal_mode=WAL;"}) {
            SCOPED_TRACE(mode + version.substr(version.size() - 40));
            temp_dir dir;
            execute(dir.file("c.db"), mode + version);
            dir.write("a.bin", images_file(1, {"AAF00001"}));
            const auto run = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
            EXPECT_EQ(run.status, 0);
            EXPECT_EQ(query(dir.file("c.db"), "SELECT version FROM schema_version"), (lines{"4"}));
            EXPECT_EQ(query(dir.file("c.db"),
                            "SELECT path_text, containers_checked, replayable FROM inputs "
                            "ORDER BY id"),
                      (lines{"old.bin|0|0", "a.bin|0|1"}));
            EXPECT_EQ(query(dir.file("c.db"),
                            "SELECT version, holders, header IS NULL FROM images ORDER BY id"),
                      (lines{"OLF00001|1|1", "AAF00001|1|0"}));
            EXPECT_EQ(query(dir.file("c.db"),
                            "SELECT path, \"offset\" FROM image_sightings "
                            "WHERE version = 'OLF00001'"),
                      (lines{"old.bin|512"}));
            const auto again = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
            EXPECT_NE(again.out.find("\"unchanged\":1"), std::string::npos) << again.out;
        }
    }
}

#ifndef _WIN32
// A run killed while it migrates a large catalogue leaves it as it was or migrated
// whole, never between: the next run finds every old row and migrates what is left.
TEST(Catalog, AKillInAMigrationLeavesTheCatalogueWhole) {
    temp_dir dir;
    execute(dir.file("c.db"),
            std::string("PRAGMA journal_mode=WAL;") + version_1 + to_version_2 + to_version_3 +
                "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                "INSERT INTO inputs SELECT i, CAST('old/' || i AS BLOB), 'old/' || i, '', 4096, "
                "1, 1, i, '2026-01-01T00:00:00.000Z', 1, '', 0 FROM n;"
                "WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
                "INSERT INTO sightings SELECT 1, i, 512 FROM n;");
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        testing::exec_tool_in(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(query(dir.file("c.db"), "PRAGMA integrity_check"), (lines{"ok"}));
    const lines version = query(dir.file("c.db"), "SELECT version FROM schema_version");
    EXPECT_TRUE(version == lines{"3"} || version == lines{"4"}) << version.front();
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM inputs WHERE path_text LIKE 'old%'"),
              (lines{"60000"}));
    const auto next = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(query(dir.file("c.db"), "SELECT version FROM schema_version"), (lines{"4"}));
    EXPECT_EQ(query(dir.file("c.db"),
                    "SELECT count(*) FROM holdings h JOIN inputs i ON "
                    "i.id = h.input_id WHERE i.path_text LIKE 'old%'"),
              (lines{"60000"}));
}
#endif

TEST(Catalog, ANewerCatalogueIsRefused) {
    temp_dir dir;
    execute(dir.file("c.db"), std::string(version_1) + "UPDATE schema_version SET version = 7;");
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    const auto run = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(query(dir.file("c.db"), "SELECT version FROM schema_version"), (lines{"7"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM inputs"), (lines{"1"}));
}

#ifndef _WIN32
// A file's bytes change while its size, change time and place stay: the catalogue still
// gives its old records, which shows that it was not read. A new change time is read.
TEST(Catalog, AFileIsNotReadAgainUntilItChanges) {
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("a.bin").c_str(), &before), 0);
    {
        const fixture::file_bytes other = images_file(1, {"ZZF00009"});
        const int fd = ::open(dir.file("a.bin").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(fd);
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a.bin").c_str(), times, 0), 0);
    const auto kept = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_NE(kept.out.find("AAF00001"), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("\"unchanged\":1"), std::string::npos) << kept.out;
    const struct timespec later[2] = {before.st_atim,
                                      {before.st_mtim.tv_sec, before.st_mtim.tv_nsec ^ 1}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a.bin").c_str(), later, 0), 0);
    const auto read = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_NE(read.out.find("ZZF00009"), std::string::npos) << read.out;
    EXPECT_NE(read.out.find("\"unchanged\":0"), std::string::npos) << read.out;
    EXPECT_EQ(query(dir.file("c.db"), "SELECT version FROM image_sightings"), (lines{"ZZF00009"}));
}

// Waits until the catalogue holds `inputs` inputs, for at most ten seconds.
bool wait_for_inputs(const std::string& db, const std::string& inputs) {
    for (int i = 0; i < 1000; ++i) {
        if (fs::exists(db) && query(db, "SELECT count(*) FROM inputs") == lines{inputs})
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// A stream still arriving when the run stops: the file before it is catalogued, the
// stream is not, and the catalogue is whole. A later run catalogues the stream.
TEST(Catalog, AStopOrACrashLeavesTheCatalogueAsBeforeTheInput) {
    const fixture::file_bytes stream = images_file(3, {"STF00001", "STF00002"});
    const std::string bytes(stream.begin(), stream.end());
    for (const int signal : {SIGINT, SIGKILL}) {
        temp_dir dir;
        dir.write("a.bin", images_file(1, {"AAF00001"}));
        testing::feed_plan plan;
        plan.way = testing::feed_way::named_fifo;
        plan.stop_at = 4096;
        const std::string db = dir.file("c.db");
        plan.at_stop = [&](pid_t tool) {
            EXPECT_TRUE(wait_for_inputs(db, "1"));
            ::kill(tool, signal);
            return false;
        };
        const auto run = testing::run_tool_fed(
            dir.path(), {"--json", "--jobs", "1", "--catalog", "c.db", "a.bin", "{in}"}, bytes,
            plan);
        EXPECT_EQ(run.status, 128 + signal) << run.err;
        EXPECT_EQ(query(db, "PRAGMA integrity_check"), (lines{"ok"}));
        EXPECT_EQ(query(db, "SELECT path_text FROM inputs"), (lines{"a.bin"})) << signal;
        EXPECT_EQ(query(db, "SELECT count(*) FROM sightings"), (lines{"1"})) << signal;
        const auto next = testing::run_tool_fed(
            dir.path(), {"--json", "--catalog", "c.db", "a.bin", "{in}"}, bytes);
        EXPECT_EQ(next.status, 0) << next.err;
        EXPECT_EQ(query(db, "SELECT count(*), sum(complete) FROM inputs"), (lines{"2|2"}));
        EXPECT_EQ(query(db, "SELECT version FROM image_sightings ORDER BY version"),
                  (lines{"AAF00001", "STF00001", "STF00002"}));
    }
}

// Another process that catalogues an image while a run waits for its stream is counted in
// the stream's records, though the run's catalogue held nothing when it began.
TEST(Catalog, AnInputAnotherRunAddsMeanwhileIsSeen) {
    const fixture::file_bytes stream = images_file(3, {"STF00001", "STF00002"});
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    dir.write("b.bin", stream);
    testing::feed_plan plan;
    plan.way = testing::feed_way::named_fifo;
    plan.stop_at = 256;  // before the stream's first header
    const std::string db = dir.file("c.db");
    plan.at_stop = [&](pid_t) {
        EXPECT_TRUE(wait_for_inputs(db, "1"));
        const auto other = run_tool(dir.path(), {"--json", "--catalog", "c.db", "b.bin"});
        EXPECT_EQ(other.status, 0);
        // Longer than a look-up is ever held.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return true;
    };
    const auto run = testing::run_tool_fed(
        dir.path(), {"--json", "--jobs", "1", "--catalog", "c.db", "a.bin", "{in}"},
        std::string(stream.begin(), stream.end()), plan);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(keys_of(run.out, "seen"), (lines{"0", "1", "1"}));
    EXPECT_EQ(query(db, "SELECT count(*) FROM inputs"), (lines{"3"}));
}

// Runs the tool in `dir` with `args`, no file it writes allowed past `most_bytes` (a disk
// that is full); its standard error in `err`.
// Its standard output goes to the file `out_name` when one is named.
int run_with_file_limit(const temp_dir& dir, const std::vector<std::string>& args,
                        rlim_t most_bytes, std::string& err, const std::string& out_name = "") {
    const pid_t child = ::fork();
    if (child < 0) return -1;
    if (child == 0) {
        const int fd = ::open(dir.file("limited.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 2);
        const std::string out = out_name.empty() ? "/dev/null" : dir.file(out_name);
        const int null = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 1);
        ::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        const struct rlimit limit = {most_bytes, most_bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        testing::exec_tool_in(dir.path(), args);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    err = dir.read("limited.err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The disk fills while files are catalogued: the records are all written, the catalogue
// keeps whole inputs only and says it did not take every one, and the next run with room
// catalogues the rest.
TEST(Catalog, AFullDiskLeavesWholeInputsAndTheNextRunAddsTheRest) {
    temp_dir dir;
    run_tool(dir.path(),
             {"--json", "--catalog", "c.db", "--files0-from", "/dev/null"});  // the schema
    const std::uint64_t empty = fs::file_size(dir.file("c.db"));
    std::vector<std::string> args = {"--json", "--jobs", "1", "--catalog", "c.db"};
    for (int f = 0; f < 60; ++f) {
        const std::string name = "f" + std::to_string(100 + f) + ".bin";
        std::vector<std::string> versions;
        for (int v = 0; v < 3; ++v)
            versions.push_back("F" + std::to_string(100 + f) + "F0000" + std::to_string(v));
        dir.write(name, images_file(static_cast<std::uint64_t>(f + 1), versions));
        args.push_back(name);
    }
    std::string err;
    const int status = run_with_file_limit(dir, args, empty + 64 * 1024, err);
    EXPECT_EQ(status, 1) << err;
    EXPECT_NE(err.find("zorvane: the catalogue did not take every input"), std::string::npos)
        << err;
    EXPECT_EQ(query(dir.file("c.db"), "PRAGMA integrity_check"), (lines{"ok"}));
    const lines kept = query(dir.file("c.db"), "SELECT count(*) FROM inputs");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_LT(std::stoi(kept[0]), 60);
    // Whole inputs only: three sightings for each input kept.
    EXPECT_EQ(query(dir.file("c.db"),
                    "SELECT count(*) FROM inputs i WHERE (SELECT count(*) "
                    "FROM sightings s WHERE s.input_id = i.id) <> 3"),
              (lines{"0"}));
    const auto next = run_tool(dir.path(), args);
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*), sum(complete) FROM inputs"),
              (lines{"60|60"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM sightings"), (lines{"180"}));
}

// A new catalogue that cannot be made (a disk that takes less than its first page, or
// that page and not its schema) is a usage error before any record, whichever part of
// its opening fails.
TEST(Catalog, ANewCatalogueThatCannotBeMadeStopsTheRunBeforeAnyRecord) {
    for (const rlim_t room : {rlim_t{4096}, rlim_t{20000}}) {
        temp_dir dir;
        dir.write("a.bin", images_file(1, {"AAF00001"}));
        std::string err;
        const int status = run_with_file_limit(dir, {"--json", "--catalog", "c.db", "a.bin"}, room,
                                               err, "records");
        EXPECT_EQ(status, 2) << room;
        EXPECT_EQ(dir.read("records"), "") << room;
        EXPECT_EQ(err.rfind("zorvane: cannot use the catalogue c.db: ", 0), 0u) << err;
    }
}

// A catalogue in WAL mode is opened while the walk starts: one that cannot be used is
// still a usage error before any record, with the reason; a file that is no database is
// not written to.
TEST(Catalog, AnExistingFileThatIsNoCatalogueStopsTheRunBeforeAnyRecord) {
    struct refusal {
        const char* what;
        std::string reason;
    };
    const std::vector<refusal> cases = {
        {"bytes", "file is not a database"},
        {"tables", "holds tables but no schema version: not a zorvane catalogue"},
        {"newer",
         "was written by a newer zorvane (schema version 7; this one reads up to "
         "version 4)"},
    };
    for (const refusal& one : cases) {
        temp_dir dir;
        fs::create_directories(dir.file("tree"));
        for (std::uint64_t f = 0; f < 40; ++f)
            dir.write("tree/f" + std::to_string(10 + f) + ".bin", images_file(f, {"AAF00001"}));
        const std::string what = one.what;
        if (what == "bytes") dir.write("c.db", fixture::file_bytes(64 * 1024, 3));
        if (what == "tables")
            execute(dir.file("c.db"), "PRAGMA journal_mode=WAL; CREATE TABLE inputs (id INTEGER);");
        if (what == "newer")
            execute(dir.file("c.db"), "PRAGMA journal_mode=WAL;" + std::string(version_1) +
                                          "UPDATE schema_version SET version = 7;");
        const std::string before = dir.read("c.db");
        std::string err;
        const int status = run_with_file_limit(dir, {"--json", "--catalog", "c.db", "tree"},
                                               RLIM_INFINITY, err, "records");
        EXPECT_EQ(status, 2) << what;
        EXPECT_EQ(dir.read("records"), "") << what;
        EXPECT_EQ(err.rfind("zorvane: cannot use the catalogue c.db: " + one.reason + "\n", 0), 0u)
            << err;
        // A file that SQLite cannot read is not written to.
        if (what == "bytes") {
            EXPECT_TRUE(dir.read("c.db") == before);
        }
    }
}

// An input the catalogue refuses (here a trigger that fails its insert) is left out
// alone: the input before it in the same transaction, and the one after it, are kept
// whole, and the refused one is counted by none of them.
TEST(Catalog, ARefusedInputTakesNoOtherWithIt) {
    temp_dir dir;
    run_tool(dir.path(), {"--json", "--catalog", "c.db", "--files0-from", "/dev/null"});
    execute(dir.file("c.db"),
            "CREATE TRIGGER refuse AFTER INSERT ON inputs WHEN NEW.path_text = 'b.bin' "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    for (const char* name : {"a.bin", "b.bin", "c.bin"})
        dir.write(name, images_file(1, {"AAF00001"}));
    const auto run = testing::run_tool_streams(
        dir.path(), {"--json", "--jobs", "1", "--catalog", "c.db", "a.bin", "b.bin", "c.bin"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("zorvane: the catalogue did not take every input"), std::string::npos)
        << run.err;
    EXPECT_EQ(keys_of(run.out, "seen"), (lines{"0", "1", "1"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT path, \"offset\" FROM image_sightings ORDER BY path"),
              (lines{"a.bin|512", "c.bin|512"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM images"), (lines{"1"}));
}

// Many sightings of one image in one input: each counts the other inputs that hold it,
// not its own other sightings.
TEST(Catalog, AnImageSeenManyTimesInOneInputCountsOtherInputsOnly) {
    temp_dir dir;
    firmware_file many(600 * 512, 4);
    for (std::uint64_t k = 0; k < 512; ++k)
        many.put(512 * (k + 1), header_builder().version("MNF00001").full_size(0x200));
    dir.write("a.bin", many.finish());
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_EQ(lines(512, "0"), keys_of(first.out, "seen"));
    fs::copy_file(dir.file("a.bin"), dir.file("b.bin"));
    const auto second = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin", "b.bin"});
    // a.bin, given from the catalogue, comes before b.bin holds the image too.
    lines expected(512, "0");
    expected.insert(expected.end(), 512, "1");
    EXPECT_EQ(keys_of(second.out, "seen"), expected);
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*), sum(holders) FROM images"), (lines{"1|2"}));
}

// Values of the wrong type in a catalogue are no reason to abort: a schema version that
// is no version refuses the catalogue, and a sighting whose offset is no number has its
// input read again rather than given wrong.
TEST(Catalog, AValueOfTheWrongTypeRefusesTheCatalogueOrReadsTheInputAgain) {
    for (const char* version : {"'abc'", "4294967299", "-5", "0"}) {
        SCOPED_TRACE(version);
        temp_dir dir;
        dir.write("a.bin", images_file(1, {"AAF00001"}));
        run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
        execute(dir.file("c.db"), std::string("UPDATE schema_version SET version = ") + version);
        const auto run =
            testing::run_tool_streams(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.rfind("zorvane: cannot use the catalogue c.db: ", 0), 0u) << run.err;
    }
    temp_dir dir;
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    const auto first = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    execute(dir.file("c.db"), "UPDATE sightings SET \"offset\" = 'x'");
    const auto again = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(keys_of(again.out, "unchanged"), (lines{"0"}));
    EXPECT_EQ(again.out, first.out);
}

// Another program's database is refused and left exactly as it was, journal mode and all.
TEST(Catalog, AnotherProgramsDatabaseIsLeftAsItWas) {
    temp_dir dir;
    execute(dir.file("c.db"), "CREATE TABLE users (name TEXT); INSERT INTO users VALUES ('ann');");
    dir.write("a.bin", images_file(1, {"AAF00001"}));
    const std::string before = dir.read("c.db");
    const auto run =
        testing::run_tool_streams(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("not a zorvane catalogue"), std::string::npos) << run.err;
    EXPECT_TRUE(dir.read("c.db") == before);
    EXPECT_FALSE(fs::exists(dir.file("c.db-wal")));
    EXPECT_EQ(query(dir.file("c.db"), "PRAGMA journal_mode"), (lines{"delete"}));
}

// Every input whose end record went out before a stop is in the catalogue.
TEST(Catalog, AStopKeepsEveryInputWhoseEndRecordWentOut) {
    const fixture::file_bytes stream = images_file(3, {"STF00001", "STF00002"});
    const std::string bytes(stream.begin(), stream.end());
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        temp_dir dir;
        std::vector<std::string> args = {"--json", "--jobs", "1", "--catalog", "c.db"};
        for (int f = 0; f < 10; ++f) {
            const std::string name = "f" + std::to_string(f) + ".bin";
            dir.write(name, images_file(static_cast<std::uint64_t>(f), {"AAF00001"}));
            args.push_back(name);
        }
        args.push_back("{in}");
        testing::feed_plan plan;
        plan.way = testing::feed_way::named_fifo;
        plan.stop_at = 4096;
        const std::string db = dir.file("c.db");
        plan.at_stop = [&](pid_t tool) {
            ::kill(tool, signal);
            return false;
        };
        const auto run = testing::run_tool_fed(dir.path(), args, bytes, plan);
        std::size_t ends = 0;
        for (std::size_t at = run.out.find("{\"type\":\"end\""); at != std::string::npos;
             at = run.out.find("{\"type\":\"end\"", at + 1))
            ++ends;
        EXPECT_EQ(query(db, "SELECT count(*) FROM inputs WHERE complete"),
                  (lines{std::to_string(ends)}));
        EXPECT_EQ(query(db, "PRAGMA integrity_check"), (lines{"ok"}));
    }
}

// A catalogue made by this run takes pages of 16 KiB; one that exists keeps its own, and
// its rows, whatever they were made with.
TEST(Catalog, OnlyANewCatalogueTakesLargerPages) {
    struct page_case {
        const char* made_by;
        const char* pages;
    };
    for (const page_case& c : {page_case{"zorvane", "16384"}, page_case{"sqlite3", "4096"}}) {
        temp_dir dir;
        if (std::string(c.made_by) == "sqlite3")
            execute(dir.file("c.db"),
                    "PRAGMA page_size=4096; PRAGMA journal_mode=WAL;" + std::string(version_1));
        dir.write("a.bin", images_file(1, {"AAF00001"}));
        const auto run = run_tool(dir.path(), {"--json", "--catalog", "c.db", "a.bin"});
        EXPECT_EQ(run.status, 0) << c.made_by;
        EXPECT_EQ(query(dir.file("c.db"), "PRAGMA page_size"), (lines{c.pages})) << c.made_by;
        EXPECT_EQ(query(dir.file("c.db"), "PRAGMA integrity_check"), (lines{"ok"})) << c.made_by;
        EXPECT_EQ(
            query(dir.file("c.db"), "SELECT path FROM image_sightings WHERE version = 'AAF00001'"),
            (lines{"a.bin"}))
            << c.made_by;
    }
}

// Eight runs at once into one catalogue, each over files of its own that hold the same
// images as the others': every input and sighting arrives, each image once, and none of
// them says the database was locked.
TEST(Catalog, EightWritersAtOnceLoseNothing) {
    temp_dir dir;
    constexpr int writers = 8;
    constexpr int files_each = 12;
    for (int w = 0; w < writers; ++w) {
        for (int f = 0; f < files_each; ++f) {
            const std::string name = "f" + std::to_string(w) + "-" + std::to_string(f) + ".bin";
            dir.write(name, images_file(static_cast<std::uint64_t>(f + 1),
                                        {"SHF000" + std::to_string(10 + f)}));
        }
    }
    std::vector<std::vector<std::string>> runs;
    for (int w = 0; w < writers; ++w) {
        runs.push_back({"--json", "--jobs", "2", "--catalog", "c.db"});
        for (int f = 0; f < files_each; ++f)
            runs.back().push_back("f" + std::to_string(w) + "-" + std::to_string(f) + ".bin");
    }
    for (const testing::tool_streams& run : testing::run_tools_at_once(dir.path(), runs)) {
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
    }
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*), sum(complete) FROM inputs"),
              (lines{"96|96"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM sightings"), (lines{"96"}));
    EXPECT_EQ(query(dir.file("c.db"), "SELECT count(*) FROM images"), (lines{"12"}));
    EXPECT_EQ(query(dir.file("c.db"),
                    "SELECT count(DISTINCT version), min(n), max(n) FROM "
                    "(SELECT version, count(*) AS n FROM image_sightings "
                    "GROUP BY version)"),
              (lines{"12|8|8"}));
}
#endif

}  // namespace
}  // namespace zorvane
