// Checks JSON Lines records with the tools their users have: jq, and the records' schema
// under Python's validator and under Ajv's strict mode.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zorvane::testing {

// Whether jq and python3-jsonschema run here.
bool record_tools_available(std::string& why);

// Whether node runs here and scripts/install-node-modules has put Ajv and DuckDB in
// tests/consumers.
bool node_consumers_available(std::string& why);

// jq reprints every line as it stands (so each is one compact object, keys in order), and
// every line fits doc/zorvane-records.schema.json, for Python's validator and, where
// node_consumers_available(), for Ajv in strict mode. Where ZORVANE_REQUIRE_TOOLS=1 asks
// for every consumer, the records fail without Ajv.
::testing::AssertionResult records_pass_jq_and_schema(const std::string& records);

// Only Ajv, strict: the schema compiles and every line is valid. `log` holds its faults.
bool records_pass_ajv(const std::string& records_path, const std::string& log_path);

}  // namespace zorvane::testing
