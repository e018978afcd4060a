#pragma once
// Checks a JSON document against one of the public NMOS schemas beside the project
// (../shared/nmos-schemas), with python3-jsonschema run through tests/support/nmos/schema_check.py:
//
//   std::string why;
//   if (!TestSupport::NmosSchema::Available(&why)) GTEST_SKIP() << why;
//   EXPECT_EQ(TestSupport::NmosSchema::Check("is-04/sender.json", body), "");
#include <string>
#include <utility>
#include <vector>

namespace TestSupport::NmosSchema {

// False, with the reason, when the schemas, python3 or its jsonschema module are missing.
bool Available(std::string* why);
// Empty when the document is valid; otherwise the validator's errors (or why it could not run).
std::string Check(const std::string& schema, const std::string& document);
// The same for many (schema, document) pairs in one run of the validator.
std::string CheckAll(const std::vector<std::pair<std::string, std::string>>& pairs);

} // namespace TestSupport::NmosSchema
