// jq and the schema validator, run as a shell would run them.
#include "support/record_checks.h"

#include <cstdlib>
#include <filesystem>

#include "fixture/firmware_file.h"
#include "support/needs_feature.h"
#include "support/run_tool.h"

namespace zorvane::testing {
namespace {

// Passes records through outside programs started by the shell, and takes exit status 0 as the
// only sign of success. The combined check writes the records to a scratch directory, then runs
// jq, the Python validator and Ajv in that order, stopping at the first failure. Each validator's
// output goes to a log there, which becomes the failure message before the directory is removed.
bool host_has(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

const std::string consumers = std::string(ZORVANE_SOURCE_DIR) + "/tests/consumers";
const std::string schema = std::string(ZORVANE_SOURCE_DIR) + "/doc/zorvane-records.schema.json";

}  // namespace

bool node_consumers_available(std::string& why) {
    if (!host_has("node --version >/dev/null 2>&1")) {
        why = "node is not installed: the records not loaded with Ajv and DuckDB";
        return false;
    }
    // Looks only for each package's manifest, and names the first one missing; no module is loaded
    // here.
    for (const char* module : {"ajv", "ajv-formats", "@duckdb/node-api"}) {
        if (!std::filesystem::is_regular_file(consumers + "/node_modules/" + module +
                                              "/package.json")) {
            why = std::string(module) +
                  " is not in tests/consumers/node_modules: run scripts/install-node-modules";
            return false;
        }
    }
    return true;
}

bool records_pass_ajv(const std::string& records_path, const std::string& log_path) {
    // Standard output is redirected first, so 2>&1 sends the errors to the same log. The single
    // quotes keep paths with spaces whole.
    return host_has("node '" + consumers + "/validate_records.mjs' '" + schema + "' '" +
                    records_path + "' >'" + log_path + "' 2>&1");
}

bool record_tools_available(std::string& why) {
    if (host_has("jq --version >/dev/null 2>&1") &&
        host_has(ZORVANE_PYTHON " -c 'import jsonschema' >/dev/null 2>&1")) {
        return true;
    }
    why = "jq or python3-jsonschema is not installed: records not checked";
    return false;
}

::testing::AssertionResult records_pass_jq_and_schema(const std::string& records) {
    // Removed on return, so each log is read into the result before that.
    const temp_dir dir;
    dir.write("records.jsonl", fixture::file_bytes(records.begin(), records.end()));
    const std::string in = dir.file("records.jsonl");
    if (!host_has("jq -c . '" + in + "' >'" + dir.file("jq.jsonl") + "'")) {
        return ::testing::AssertionFailure() << "jq could not parse the records";
    }
    // Compares byte for byte, so spacing counts: a line {"a": 1} comes back as {"a":1} and fails,
    // as does a last line without its newline.
    if (dir.read("jq.jsonl") != records) {
        return ::testing::AssertionFailure() << "jq reprinted the records otherwise:\n"
                                             << dir.read("jq.jsonl");
    }
    const std::string log = dir.file("schema.log");
    if (!host_has(ZORVANE_PYTHON " '" ZORVANE_SOURCE_DIR "/tests/validate_records.py' '" + schema +
                  "' '" + in + "' >'" + log + "' 2>&1")) {
        return ::testing::AssertionFailure() << dir.read("schema.log");
    }
    std::string why;
    if (!node_consumers_available(why)) {
        // Without Ajv the records pass on the two earlier checks alone, unless the variable is
        // exactly 1.
        if (!feature_required("ZORVANE_REQUIRE_TOOLS")) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << why << " (required by ZORVANE_REQUIRE_TOOLS=1)";
    }
    if (!records_pass_ajv(in, dir.file("ajv.log"))) {
        return ::testing::AssertionFailure() << "Ajv: " << dir.read("ajv.log");
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zorvane::testing
