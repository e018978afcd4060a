// Each variable's changes reach its sinks in the order they were stored, even when another
// thread overtakes a writer between its store and its announcement: the last change a sink
// hears is the value the engine holds.
#include "csf/CServerDataEngine.h"
#include "csf/IManagedEventSink.h"
#include "support/CsfFixture.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace EventOrderTestFile {

namespace {

// Records every change of lampLevel in the order heard.
class Heard : public CSF::IManagedEventSink {
public:
    void HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string& newVal,
                     const CSF::CParam&) override
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Values.push_back(newVal);
    }
    std::vector<std::string> Values()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Values;
    }
    std::mutex m_Lock;
    std::vector<std::string> m_Values;
};

// Holds a transaction between storing and announcing: its sink on gateOpen (announced before
// lampLevel) returns only once another thread has stored a newer lampLevel.
class Holder : public CSF::IManagedEventSink {
public:
    explicit Holder(CSF::CServerDataEngine& engine) : m_Engine(engine) {}
    void HandleEvent(const std::string&, const CSF::COid&, const std::string&, const std::string&,
                     const CSF::CParam&) override
    {
        m_Inside = true;
        m_Overtaken = TestSupport::WaitFor(
            [&] { return m_Engine.GetVar("t", "lampLevel", ".1").Val().ToString() == "b"; });
    }
    CSF::CServerDataEngine& m_Engine;
    std::atomic<bool> m_Inside{false};
    bool m_Overtaken = false;
};

} // namespace

TEST(EventOrderTest, ALaterWriteIsAnnouncedAfterAnEarlierOneOfTheSameVariable)
{
    auto engine = TestSupport::CsfFixture::MemoryEngine();
    engine->CreateGroup("Gate", ".1", nullptr);
    engine->CreateGroup("Lamp", ".1", nullptr);
    Heard heard;
    Holder holder(*engine);
    engine->RegisterVarSink("lampLevel", &heard, ".%");
    engine->RegisterVarSink("gateOpen", &holder, ".%");
    std::thread first([&] {
        engine->ExecuteTransaction("t", {CSF::COp("gateOpen", ".1", "1"), CSF::COp("lampLevel", ".1", "a")});
    });
    ASSERT_TRUE(TestSupport::WaitFor([&] { return holder.m_Inside.load(); }));
    engine->UpdateVar("lampLevel", ".1", "b");
    first.join();
    EXPECT_TRUE(holder.m_Overtaken);
    EXPECT_EQ(heard.Values(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(engine->GetVar("t", "lampLevel", ".1").Val().ToString(), "b");
    engine->UnregisterVarSink("lampLevel", &heard, ".%");
    engine->UnregisterVarSink("gateOpen", &holder, ".%");
}

// A sink that changes the variable it hears again gets that change delivered at once rather
// than waiting for itself.
TEST(EventOrderTest, ASinkMayChangeItsOwnVariable)
{
    struct Clamp : CSF::IManagedEventSink {
        CSF::CServerDataEngine* engine = nullptr;
        std::vector<std::string> heard;
        void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string&, const std::string& newVal,
                         const CSF::CParam&) override
        {
            heard.push_back(newVal);
            if (newVal == "200") {
                engine->UpdateVar(name, inst, "100");
            }
        }
    } clamp;
    auto engine = TestSupport::CsfFixture::MemoryEngine();
    clamp.engine = engine.get();
    engine->RegisterVarSink("lampLevel", &clamp, ".%");
    engine->UpdateVar("lampLevel", ".1", "200");
    EXPECT_EQ(clamp.heard, (std::vector<std::string>{"200", "100"}));
    EXPECT_EQ(engine->GetVar("t", "lampLevel", ".1").Val().ToString(), "100");
    engine->UnregisterVarSink("lampLevel", &clamp, ".%");
}

} // namespace EventOrderTestFile
