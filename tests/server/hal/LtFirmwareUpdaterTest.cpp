#include "hal/LtFirmwareUpdater.h"

#include "hal/Lt86121exFirmwareUpdater.h"
#include "hal/Lt8668sxFirmwareUpdater.h"
#include "hal/Lt9611uxcFirmwareUpdater.h"
#include "gpio/GpioController.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace {

using Version_t = LtFirmwareUpdater::Version_t;

TEST(LtFirmwareUpdaterTest, VersionFromFileName)
{
    struct Case {
        std::string name;
        std::string pattern;
        Version_t version;
    };
    const std::string lt8668 = Lt8668sxFirmwareUpdater::VERSION_PATTERN;
    const std::string lt86121 = Lt86121exFirmwareUpdater::VERSION_PATTERN;
    const std::string lt9611 = Lt9611uxcFirmwareUpdater::VERSION_PATTERN;
    const Case cases[] = {
        {"LT8668SX_HDMI+TypeC_To_2Port_DSI_V1.12_20240101.hex", lt8668, {1, 12, 0}},
        {"LT8668SX_HDMI+TypeC_To_2Port_DSI_V3.hex", lt8668, {3, 0, 0}},
        {"LT8668SX_HDMI_V1.2_x.hex", lt8668, {0, 0, 0}},
        {"LT86121EX_V1.5_x.hex", lt86121, {1, 5, 0}},
        {"LT86121EX_V1.5.hex", lt86121, {1, 5, 0}},
        {"LT86121EX.hex", lt86121, {0, 0, 0}},
        {"LT86121EX_V.5_x.hex", lt86121, {0, 0, 0}},
        {"LT86121EX_V 7.+8_x.hex", lt86121, {7, 8, 0}}, // as sscanf's %d reads them
        {"LT86121EX_V300.-1_x.hex", lt86121, {44, 255, 0}}, // low 8 bits
        {"LT86121EX_V99999999999999999999.2_x.hex", lt86121, {255, 2, 0}},
        {"LT9611UXC_DSI_V1.2.3_x.hex", lt9611, {1, 2, 3}},
        {"LT9611UXC_DSI_V1.2_x.hex", lt9611, {1, 2, 0}},
        {"LT9611UXC_DSI_V4.5.6", lt9611, {4, 5, 6}},
        {"LT9611UXC_V4.5.6_x.hex", lt9611, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.version, LtFirmwareUpdater::ParseVersion(c.name, c.pattern)) << c.name;
    }
}

TEST(LtFirmwareUpdaterTest, FindsTheChipsFileByPrefix)
{
    TestSupport::TempRoot root;
    class Probe : public LtFirmwareUpdater {
    public:
        Probe(GpioController& gpio, const DataConvertor& convertor)
            : LtFirmwareUpdater(gpio, convertor,
                                {"LT86121EX", "LT86121EX_V%d.%d_%*[^_]", "/tmp/x.bin", 23, nullptr})
        {
        }
    };
    GpioController gpio;
    DataConvertor convertor;
    Probe probe(gpio, convertor);
    EXPECT_EQ("", probe.FindFirmwareFile()); // no directory
    root.WriteFile("/srv/lontium/lt86121ex_V1.0.hex", "");
    root.WriteFile("/srv/lontium/LT8668SX_V1.0.hex", "");
    root.MkDir("/srv/lontium/LT86121EX_dir");
    EXPECT_EQ("", probe.FindFirmwareFile());
    root.WriteFile("/srv/lontium/LT86121EX_V2.0_a.hex", "");
    EXPECT_EQ("LT86121EX_V2.0_a.hex", probe.FindFirmwareFile());
}

} // namespace
