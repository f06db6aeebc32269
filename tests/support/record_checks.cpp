// jq and the schema validator, run as a shell would run them.
#include "support/record_checks.h"

#include <cstdlib>

#include "fixture/firmware_file.h"
#include "support/run_tool.h"

namespace zorvane::testing {
namespace {

bool host_has(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

}  // namespace

bool record_tools_available(std::string& why) {
    if (host_has("jq --version >/dev/null 2>&1") &&
        host_has(ZORVANE_PYTHON " -c 'import jsonschema' >/dev/null 2>&1")) {
        return true;
    }
    why = "jq or python3-jsonschema is not installed: records not checked";
    return false;
}

::testing::AssertionResult records_pass_jq_and_schema(const std::string& records) {
    const temp_dir dir;
    dir.write("records.jsonl", fixture::file_bytes(records.begin(), records.end()));
    const std::string in = dir.file("records.jsonl");
    if (!host_has("jq -c . '" + in + "' >'" + dir.file("jq.jsonl") + "'")) {
        return ::testing::AssertionFailure() << "jq could not parse the records";
    }
    if (dir.read("jq.jsonl") != records) {
        return ::testing::AssertionFailure() << "jq reprinted the records otherwise:\n"
                                             << dir.read("jq.jsonl");
    }
    const std::string source = ZORVANE_SOURCE_DIR;
    const std::string log = dir.file("schema.log");
    if (!host_has(ZORVANE_PYTHON " '" + source + "/tests/validate_records.py' '" + source +
                  "/doc/zorvane-records.schema.json' '" + in + "' >'" + log + "' 2>&1")) {
        return ::testing::AssertionFailure() << dir.read("schema.log");
    }
    return ::testing::AssertionSuccess();
}

}  // namespace zorvane::testing
