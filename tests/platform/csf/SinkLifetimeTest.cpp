#include "csf/CServerDataEngine.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class CountingSink : public CSF::IManagedEventSink {
public:
    void HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string&,
                     const CSF::CParam&) override
    {
        ++m_Events;
    }
    int m_Events = 0;
};

// A component that unregistered its sinks may outlive the engine (the server object is a sink
// and its parameter server is one of its own members): its destructor must not reach the
// engine then.
TEST(SinkLifetimeTest, SinkThatUnregisteredMayOutliveTheEngine)
{
    CountingSink sink;
    {
        auto engine = TestSupport::CsfFixture::MemoryEngine();
        engine->RegisterVarSink("lampLevel", &sink, ".%");
        engine->RegisterVarSink("lampColour", &sink, ".0");
        engine->UpdateVar("lampLevel", ".1", "3");
        EXPECT_EQ(sink.m_Events, 1);
        engine->UnregisterVarSink("lampLevel", &sink, ".%");
        engine->UpdateVar("lampLevel", ".1", "4");
        EXPECT_EQ(sink.m_Events, 1);
        engine->UnregisterVarSink("lampColour", &sink, ".0");
    }
    // The sink's destructor runs after the engine is gone (checked by the sanitizer build).
}

TEST(SinkLifetimeTest, SinkStillRegisteredMayOutliveTheEngine)
{
    CountingSink sink;
    auto engine = TestSupport::CsfFixture::MemoryEngine();
    engine->RegisterVarSink("lampLevel", &sink, ".%");
    engine.reset();
}

} // namespace
