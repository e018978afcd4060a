#include "video/InputController.h"
#include "video/OutputController.h"

// The input and output controllers build the Dante audio input and output exactly when the
// feature table has Dante (feature 3), and tear them down with themselves.
#include "hal/DanteAudioHal.h"
#include "hal/IpFpgaHal.h"
#include "hal/St20227FpgaHal.h"
#include "hal/VideoInputFpgaHal.h"
#include "support/BasebandBench.h"
#include "support/HasGroup.h"

#include <gtest/gtest.h>

#include <memory>

namespace DanteControllersTestFile {

TEST(DanteControllersTest, TheControllersBuildTheDanteInputAndOutputOnlyWithFeature3)
{
    for (const bool dante : {false, true}) {
        TestSupport::BasebandFeatures_t features;
        features.dante = dante;
        TestSupport::BasebandBench bench(UNIT_MODE_TRANSMITTER, features);
        IpFpgaHal ip(bench.Window());
        St20227FpgaHal st20227(bench.Window());
        VideoInputFpgaHal videoInput(bench.Window());
        DanteAudioHal danteAudio(bench.Window());
        auto input = std::make_unique<InputController>(bench.Server(), bench.Schedule(), ip, st20227, bench.Lt8668sx(),
                                                       bench.Mipi(), bench.DigitalAudio(), danteAudio, videoInput);
        auto output = std::make_unique<OutputController>(bench.Server(), bench.Schedule(), ip, bench.Mipi(),
                                                         bench.Lt9611uxc(), bench.Lt86121ex(), danteAudio);
        // The controllers' own start-up work (the HDMI chips' resets) takes some seconds of it.
        bench.Advance(6000);
        EXPECT_EQ(dante, TestSupport::HasGroup(bench.Engine(), "DanteAudioInput"));
        EXPECT_EQ(dante, TestSupport::HasGroup(bench.Engine(), "DanteAudioOutput"));
        // A status refresh ran: the stream figures are the defaults, not the table's 0.
        EXPECT_EQ(dante ? "48000" : "0", bench.Get("danteaudioinputSamplesPerChannel", ".1"));
        EXPECT_EQ(dante ? "48000" : "0", bench.Get("danteaudiooutputSamplesPerChannel", ".1"));
        output.reset();
        input.reset();
        bench.Advance(2100); // nothing of theirs may run after destruction
    }
}

} // namespace DanteControllersTestFile
