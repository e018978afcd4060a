#pragma once
// Whether the engine describes a group of that name at any instance: how a test sees that a
// component registered its parameters, or that a unit mode left them out.
//
//   EXPECT_FALSE(TestSupport::HasGroup(csf.Engine(), "VideoDecode"));
#include <string>

namespace CSF {
class CServerDataEngine;
}

namespace TestSupport {

bool HasGroup(CSF::CServerDataEngine& engine, const std::string& name);

} // namespace TestSupport
