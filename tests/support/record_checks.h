// Checks JSON Lines records with the tools their users have: jq, and the records' schema.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace zorvane::testing {

// Whether jq and python3-jsonschema run here.
bool record_tools_available(std::string& why);

// jq reprints every line as it stands (so each is one compact object, keys in order), and
// every line fits doc/zorvane-records.schema.json.
::testing::AssertionResult records_pass_jq_and_schema(const std::string& records);

}  // namespace zorvane::testing
