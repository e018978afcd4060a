#include "csf/CServerDataEngine.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"

#include <gtest/gtest.h>

#include <memory>

namespace SinkLifetimeTestFile {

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

namespace {

class PlainHandler : public CSF::ICsfHandler {};

} // namespace

// A handler that is no longer registered anywhere (unregistered, or replaced by another) may
// be destroyed after the engine: its destructor must not reach the engine (checked by the
// sanitizer build).
TEST(SinkLifetimeTest, HandlerUnregisteredOrReplacedMayOutliveTheEngine)
{
    using Engine_t = CSF::CServerDataEngine;
    const struct {
        const char* how;
        void (*registerThenDrop)(Engine_t& engine, CSF::ICsfHandler& handler, CSF::ICsfHandler& other);
    } cases[] = {
        {"event handler unregistered",
         [](Engine_t& e, CSF::ICsfHandler& h, CSF::ICsfHandler&) {
             e.RegCsfEventHandler(&h);
             e.UnregCsfEventHandler(&h);
         }},
        {"dependency validator unregistered",
         [](Engine_t& e, CSF::ICsfHandler& h, CSF::ICsfHandler&) {
             e.RegOpDependencyValidator(&h);
             e.UnregOpDependencyValidator(&h);
         }},
        {"group handler replaced",
         [](Engine_t& e, CSF::ICsfHandler& h, CSF::ICsfHandler& o) {
             e.CreateGroup("Lamp", ".1", &h);
             e.CreateGroup("Lamp", ".1", &o);
         }},
        {"row handlers replaced",
         [](Engine_t& e, CSF::ICsfHandler& h, CSF::ICsfHandler& o) {
             e.CreateList("LampRow", ".0", nullptr, &h);
             e.RegRowCreateHandler("LampRow", ".0", &h);
             e.RegRecordRowHandler("LampRow", ".0", &o);
             e.RegRowCreateHandler("LampRow", ".0", nullptr);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto handler = std::make_unique<PlainHandler>();
        PlainHandler other;
        {
            auto engine = TestSupport::CsfFixture::MemoryEngine();
            c.registerThenDrop(*engine, *handler, other);
        }
        handler.reset();
    }
}

TEST(SinkLifetimeTest, HandlerStillRegisteredElsewhereKeepsItsEngineUntilItGoes)
{
    auto engine = TestSupport::CsfFixture::MemoryEngine();
    auto handler = std::make_unique<PlainHandler>();
    engine->RegCsfEventHandler(handler.get());
    engine->CreateGroup("Lamp", ".1", handler.get());
    engine->UnregCsfEventHandler(handler.get());
    handler.reset();
    // The group forgot the handler when it went: no call reaches the freed object.
    EXPECT_TRUE(engine->ExecuteTransaction("t", {CSF::COp("lampLevel", ".1", "3")}).Ok());
}

} // namespace SinkLifetimeTestFile
