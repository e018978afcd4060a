// The translations of the unit's values into the node library's codes, every member as one
// table: listed values, their neighbours and values outside every table.
#include "nmos/NmosSubsystemController.h"

#include "support/NmosControllerRig.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace NmosTranslationTestFile {

namespace {

struct Case_t {
    const char* member;
    int64_t value;
    int64_t expected;
};

TEST(NmosTranslationTest, EveryTranslationGivesTheLibraryCodeOrItsFallback)
{
    TestSupport::NmosControllerRig rig;
    const auto controller = rig.MakeController();
    const NmosSubsystemController& c = *controller;
    using C = NmosSubsystemController;
    const std::map<std::string, std::function<int64_t(int64_t)>> members = {
        {"registration", [&](int64_t v) { return c.Translate(static_cast<C::RegistrationMode_e>(v)) ? 1 : 0; }},
        {"chroma", [&](int64_t v) { return c.Translate(static_cast<VideoChromaFormat_e>(v)); }},
        {"width", [&](int64_t v) { return c.TranslateWidth(static_cast<int>(v)); }},
        {"height", [&](int64_t v) { return c.TranslateHeight(static_cast<int>(v)); }},
        {"rate", [&](int64_t v) { return c.Translate(static_cast<VideoFrameRate_e>(v)); }},
        {"scan", [&](int64_t v) { return c.Translate(static_cast<VideoScanType_e>(v)); }},
        {"depth", [&](int64_t v) { return c.Translate(static_cast<VideoColorDepth_e>(v)); }},
        {"colorimetry", [&](int64_t v) { return c.GetTranslatedColorimetry(static_cast<Colorimetry_e>(v)); }},
    };
    // clang-format off
    const Case_t cases[] = {
        {"registration", 2, 1}, {"registration", 1, 0}, {"registration", 0, 0}, {"registration", 3, 0},
        {"chroma", 1, 3}, {"chroma", 2, 2}, {"chroma", 3, 1}, {"chroma", 4, 0}, {"chroma", 0, 0}, {"chroma", 9, 0},
        {"width", 640, 640}, {"width", 720, 720}, {"width", 800, 800}, {"width", 1024, 1024},
        {"width", 1280, 1280}, {"width", 1440, 1440}, {"width", 1600, 1600}, {"width", 1680, 1680},
        {"width", 1920, 1920}, {"width", 2304, 2304}, {"width", 2560, 2560}, {"width", 4096, 4096},
        {"width", 3840, 3840}, {"width", 1366, 3840}, {"width", 0, 3840}, {"width", -1920, 3840},
        {"height", 480, 480}, {"height", 576, 576}, {"height", 600, 600}, {"height", 720, 720},
        {"height", 768, 768}, {"height", 900, 900}, {"height", 1024, 1024}, {"height", 1050, 1050},
        {"height", 1080, 1080}, {"height", 1200, 1200}, {"height", 1440, 1440}, {"height", 1600, 1600},
        {"height", 2880, 2880}, {"height", 1000, 2160}, {"height", 2160, 2160}, {"height", 0, 2160},
        {"rate", 1, 0}, {"rate", 2, 1}, {"rate", 3, 2}, {"rate", 4, 3}, {"rate", 5, 4}, {"rate", 6, 5},
        {"rate", 7, 6}, {"rate", 8, 7}, {"rate", 9, 8}, {"rate", 10, 9}, {"rate", 0, 4}, {"rate", 11, 4},
        {"rate", 4000000000, 4},
        {"scan", 1, 1}, {"scan", 2, 0}, {"scan", 0, 0}, {"scan", 7, 0},
        {"depth", 1, 8}, {"depth", 2, 10}, {"depth", 3, 10}, {"depth", 0, 8}, {"depth", 4, 8},
        {"colorimetry", 2, 0}, {"colorimetry", 10, 2}, {"colorimetry", 9, 2}, {"colorimetry", 3, 1},
        {"colorimetry", 1, 1}, {"colorimetry", 13, 1}, {"colorimetry", 0, 1}, {"colorimetry", 99, 1},
    };
    // clang-format on
    for (const Case_t& t : cases) {
        EXPECT_EQ(members.at(t.member)(t.value), t.expected) << t.member << " " << t.value;
    }
}

} // namespace

} // namespace NmosTranslationTestFile
