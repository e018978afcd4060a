#pragma once
// The product's parameter definitions (data/parameters.json of the source tree) as text, for
// tests that run components against the definitions the server ships with:
//
//   TestSupport::CsfFixture csf(TestSupport::ProductDefinitions());
#include <string>

namespace TestSupport {

// The file's text; "" when it cannot be read.
std::string ProductDefinitions();

} // namespace TestSupport
