// The records loaded by the programs their users load them with, over one run that mixes
// what trips a reader that guesses: 32,768 alike records of a dense file, then a dense
// file with random fields, archives, a compressed stream on standard input, names that
// are not UTF-8, header text that is not ASCII, and every kind of error; then the
// records of a comparison. Ajv validates them in strict mode; the README's DuckDB and
// pandas recipes load them, each column with the schema's type and each cell with the
// record's value.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "fixture/firmware_file.h"
#include "fixture/header_builder.h"
#include "fixture/packed_sample.h"
#include "support/needs_feature.h"
#include "support/record_checks.h"
#include "support/run_tool.h"
#include "support/tool_process.h"

namespace zorvane {
namespace {

namespace fs = std::filesystem;
using fixture::file_bytes;
using fixture::firmware_file;
using fixture::header_builder;
using testing::temp_dir;

const std::string source = ZORVANE_SOURCE_DIR;
const std::string schema = source + "/doc/zorvane-records.schema.json";

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool host_runs(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

bool pandas_available(std::string& why) {
    if (host_runs(ZORVANE_PYTHON " -c 'import pandas' >/dev/null 2>&1")) return true;
    why = "python3-pandas is not installed: the README's pandas recipe not run";
    return false;
}

bool jq_and_node_available(std::string& why) {
    if (!host_runs("jq --version >/dev/null 2>&1")) {
        why = "jq is not installed: the README's DuckDB recipe not checked";
        return false;
    }
    return testing::node_consumers_available(why);
}

// The one ```LANGUAGE block of the README; the test fails unless there is exactly one.
std::string readme_block(const std::string& language) {
    const std::string readme = read_text(source + "/README.md");
    const std::regex block("\n```" + language + "\n([^`]*)```\n");
    std::vector<std::string> found;
    for (std::sregex_iterator it(readme.begin(), readme.end(), block), end; it != end; ++it)
        found.push_back((*it)[1]);
    EXPECT_EQ(found.size(), 1u) << "```" << language << " blocks in the README";
    return found.empty() ? std::string() : found[0];
}

// Every key of every record type of the schema, a scan's and a comparison's alike.
std::set<std::string> schema_keys() {
    rapidjson::Document doc;
    doc.Parse(read_text(schema).c_str());
    std::set<std::string> keys;
    if (doc.HasParseError() || !doc.HasMember("oneOf") || !doc.HasMember("$defs")) return keys;
    const auto& defs = doc["$defs"];
    for (const auto& alternative : doc["oneOf"].GetArray()) {
        const std::string ref = alternative["$ref"].GetString();
        const auto& record = defs[ref.substr(ref.rfind('/') + 1).c_str()];
        for (const auto& property : record["properties"].GetObject())
            keys.insert(property.name.GetString());
    }
    return keys;
}

// The column names that `name` finds between `open` and `close` in a recipe.
std::set<std::string> declared_columns(const std::string& recipe, const std::string& open,
                                       const std::string& close, const std::regex& name) {
    const std::size_t from = recipe.find(open);
    const std::size_t to = recipe.find(close, from);
    EXPECT_TRUE(from != std::string::npos && to != std::string::npos)
        << open << " ... " << close << " in\n"
        << recipe;
    if (from == std::string::npos || to == std::string::npos) return {};
    const std::string body = recipe.substr(from + open.size(), to - from - open.size());
    std::set<std::string> names;
    for (std::sregex_iterator it(body.begin(), body.end(), name), end; it != end; ++it)
        names.insert((*it)[1]);
    return names;
}

struct mixed_run {
    temp_dir dir;         // all.jsonl, and the files it was made of
    std::string records;  // the scan's, then the comparison's
    int status = -1;
    int compare_status = -1;
};

// Two dumps for --compare: a pair whose extended fields differ, one of them in text that
// is not ASCII, and an image on each side alone; A in a zip, B under a name that is not
// UTF-8.
void write_compared_dumps(const temp_dir& dir) {
    const auto pair_header = [] {
        return header_builder().controller(5012).version("SBF12.50").full_size(0x800).byte(127, 1);
    };
    firmware_file a(0x2000, 11);
    a.put(0x200, pair_header().text(128, "Name0001"));
    a.put(0x1000, header_builder().version("OAF00001"));
    dir.write("pairs-a.zip", fixture::zip_stored({{"a.bin", a.finish()}}));
    firmware_file b(0x2000, 12);
    b.put(0x400, pair_header().text(128, "N\xE4me\x01\x02\x03\x04").date(0x2020, 0x01, 0x02));
    b.put(0x1200, header_builder().controller(3113).version("OBF00002"));
    dir.write("\xFF-pairs-b.bin", b.finish());
}

void make_mixed_run(mixed_run& run) {
    const temp_dir& dir = run.dir;
    dir.write("dense.bin", fixture::dense_file(16u << 20));
    dir.write("random.bin", fixture::dense_random_file(2u << 20));
    dir.write("sample.zip", fixture::sample_zip());
    firmware_file odd(2048, 5);
    odd.put(0x200, header_builder().controller(5007).version("\xC3\xA9"
                                                             "F0001\x01\x7F"));
    dir.write("\xFF-odd.bin", odd.finish());
    dir.write("short.bin", file_bytes(100, 'P'));
    const file_bytes packed = fixture::sample_gzip();
    dir.write("cut.bin.gz", file_bytes(packed.begin(), packed.begin() + 100000));
    testing::tool_input input;
    input.stdin_bytes.assign(packed.begin(), packed.end());
    // One level deep, so that no two images share a path and an offset and the recipe's
    // order is one order.
    const testing::tool_streams r = testing::run_tool_streams(
        dir.path(),
        {"--json", "--sha256", "--decompress", "--max-depth", "1", "dense.bin", "random.bin",
         "sample.zip", "-", "\xFF-odd.bin", "short.bin", "missing.bin", "cut.bin.gz"},
        input);
    write_compared_dumps(dir);
    const testing::tool_streams compared = testing::run_tool_streams(
        dir.path(), {"--compare", "--json", "--decompress", "pairs-a.zip", "\xFF-pairs-b.bin"});
    run.records = r.out + compared.out;
    run.status = r.status;
    run.compare_status = compared.status;
    dir.write("all.jsonl", file_bytes(run.records.begin(), run.records.end()));
}

// One run over it all, made once for every test here.
const mixed_run& the_mixed_run() {
    static mixed_run run;
    static const bool made = (make_mixed_run(run), true);
    (void)made;
    return run;
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(RecordConsumers, TheMixedRunHoldsWhatTripsAGuessingReader) {
    const mixed_run& run = the_mixed_run();
    EXPECT_EQ(run.status, 1);
    EXPECT_GT(count_of(run.records, R"({"type":"image","path":"dense.bin",)"), 32000u);
    for (const char* piece :
         {R"("path":"random.bin")", R"("member":[])", R"("member":["sample.bin"])",
          R"("formats":["zip"])", R"("path":"-")", R"("size":null)", R"("path_base64":")",
          R"("version_base64":")", R"("error":"short")", R"("error":"open")",
          R"("error":"unpack","message":"a container nested deeper)",
          R"("path":"cut.bin.gz","member":[],"error":"unpack")", R"("boot_cs16":"0000")",
          R"("sha256":null)", R"("main_start":null)", R"("family":{)"}) {
        EXPECT_NE(run.records.find(piece), std::string::npos) << piece;
    }
    // And a comparison's records after the scan's, as a file that gathers both holds them.
    EXPECT_EQ(run.compare_status, 1);
    for (const char* piece :
         {R"({"type":"pair","a":{"path":"pairs-a.zip","member":["a.bin"],"offset":512},)",
          "\"b\":{\"path\":\"\xEF\xBF\xBD-pairs-b.bin\",\"path_base64\":\"",
          R"("fields":[{"label":")", R"(","b_base64":")",
          R"("parts":[{"part":"header","state":"differs",)", R"({"type":"only","side":"a",)",
          R"({"type":"only","side":"b",)",
          R"({"type":"summary","pairs":1,"same":0,"differ":1,"only_a":1,"only_b":1})"}) {
        EXPECT_NE(run.records.find(piece), std::string::npos) << piece;
    }
}

// Without DuckDB or pandas too: a key that the README's loaders do not declare would be
// dropped from every record that has it, without a word.
TEST(RecordConsumers, EveryKeyOfTheSchemaHasAColumnInBothReadmeLoaders) {
    const std::set<std::string> keys = schema_keys();
    for (const char* key : {"type", "sha256", "seen", "a", "parts", "side", "only_b"})
        ASSERT_EQ(keys.count(key), 1u) << key << " not among the schema's keys";
    const struct {
        const char* loader;
        std::set<std::string> columns;
    } loaders[] = {
        {"the DuckDB view", declared_columns(readme_block("sql"), "columns = {", "});",
                                             std::regex(R"re("?([a-z0-9_]+)"?: ')re"))},
        {"the pandas loader", declared_columns(readme_block("python"), "RECORD_COLUMNS = {", "\n}",
                                               std::regex(R"re("([a-z0-9_]+)": )re"))},
    };
    for (const auto& l : loaders) {
        for (const std::string& key : keys)
            EXPECT_EQ(l.columns.count(key), 1u) << l.loader << " has no column for " << key;
        for (const std::string& column : l.columns)
            EXPECT_EQ(keys.count(column), 1u) << l.loader << ": " << column << " is no key";
    }
}

TEST(RecordConsumers, AjvInStrictModeCompilesTheSchemaAndAcceptsEveryRecord) {
    ZORVANE_NEED_FEATURE(testing::node_consumers_available, "ZORVANE_REQUIRE_TOOLS");
    const mixed_run& run = the_mixed_run();
    EXPECT_TRUE(testing::records_pass_ajv(run.dir.file("all.jsonl"), run.dir.file("ajv.log")))
        << run.dir.read("ajv.log");
    // And it does look: a checksum written as the number it reads as is refused.
    std::string bent = run.records.substr(0, run.records.find('\n', 1000) + 1);
    const std::size_t cs16 = bent.find(R"("boot_cs16":"0000")");
    ASSERT_NE(cs16, std::string::npos);
    bent.replace(cs16, 18, R"("boot_cs16":0)");
    run.dir.write("bent.jsonl", file_bytes(bent.begin(), bent.end()));
    EXPECT_FALSE(testing::records_pass_ajv(run.dir.file("bent.jsonl"), run.dir.file("bent.log")));
    EXPECT_NE(run.dir.read("bent.log").find("/boot_cs16 must be string"), std::string::npos)
        << run.dir.read("bent.log");
}

TEST(RecordConsumers, TheReadmeDuckDbRecipeKeepsEveryColumnsType) {
    ZORVANE_NEED_FEATURE(jq_and_node_available, "ZORVANE_REQUIRE_TOOLS");
    const mixed_run& run = the_mixed_run();
    const std::string recipe = readme_block("sql");
    ASSERT_NE(recipe.find("read_json('all.jsonl'"), std::string::npos) << recipe;
    run.dir.write("recipe.sql", file_bytes(recipe.begin(), recipe.end()));
    const std::string in = "cd '" + run.dir.path() + "' && ";
    EXPECT_TRUE(host_runs(in + "node '" + source + "/tests/consumers/query_records.mjs' '" +
                          schema + "' recipe.sql >rows.jsonl 2>faults.log"))
        << run.dir.read("faults.log");
    EXPECT_EQ(run.dir.read("faults.log"), "");
    // The recipe's query: the PS5007 images, by path and offset, as jq finds them.
    ASSERT_TRUE(host_runs(in + "jq -c -s 'map(select(.type==\"image\" and .controller==5007)) | "
                               "sort_by(.path, .offset) | .[] | "
                               "{path, offset, controller, version, date, length}' all.jsonl "
                               ">expected.jsonl"));
    const std::string expected = run.dir.read("expected.jsonl");
    EXPECT_GT(expected.size(), 16u << 10);
    EXPECT_TRUE(run.dir.read("rows.jsonl") == expected)
        << "the query's rows differ from jq's; see " << run.dir.file("rows.jsonl");
}

TEST(RecordConsumers, TheReadmePandasRecipeKeepsEveryColumnsType) {
    ZORVANE_NEED_FEATURE(pandas_available, "ZORVANE_REQUIRE_TOOLS");
    const mixed_run& run = the_mixed_run();
    EXPECT_TRUE(host_runs(ZORVANE_PYTHON " '" + source + "/tests/load_records.py' '" + source +
                          "/README.md' '" + schema + "' '" + run.dir.path() + "' >'" +
                          run.dir.file("pandas.log") + "' 2>&1"))
        << run.dir.read("pandas.log");
}

}  // namespace
}  // namespace zorvane
