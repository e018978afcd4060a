/*
 * Checks how SystemConfig reads the system config file: the board list, the unit data, the MAC
 * addresses and the failure logging. Each test first writes a JSON file to SYSTEM_CONFIG_FILE
 * under a TempRoot, then builds a SystemConfig and queries it. Failure tests watch the
 * "sw.SystemConfig" logger through a LogCapture. Every failing query is expected to leave its
 * output argument as it was, or only partly filled.
 */
#include "core/SystemConfig.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

namespace SystemConfigTestFile {

namespace {

using TestSupport::LogCapture;
using TestSupport::TempRoot;

// Three boards under the keys "1", "2" and "7". Board "1" carries every BoardInfo member, with Run
// given as a JSON number. Its MAC is in colon form and its MAC1 in dash form. Board "7" is neither
// the main board nor the daughter board.
constexpr char TWO_BOARDS[] = R"({
  "Boards": {
    "1": { "BoardInfo": { "Assembly": "A-1000", "BCS": "01", "Board": "4011", "PI": "P1",
                          "Rev": "B", "Run": 3, "Serial": "SN-MAIN" },
           "Configuration": { "MAC": "02:00:00:00:00:01", "MAC1": "02-00-00-00-00-02" } },
    "2": { "BoardInfo": { "Board": "4100", "Serial": "SN-DAUGHTER" } },
    "7": { "BoardInfo": { "Board": "4200" } }
  },
  "Unit": { "ProductID": "R-KTX-4", "UnitSerial": "UNIT-42", "Options": { "Hdbt": true } }
})";

TEST(SystemConfigTest, BoardsInFileOrderWithLocations)
{
    TempRoot root;
    root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, TWO_BOARDS);
    SystemConfig config;
    // The count is one per key of Boards, so the three keys give 3.
    ASSERT_EQ(config.GetBoardCount(), 3u);

    SystemConfig::Hardware_t main;
    // Index 0 is the first board in file order, key "1".
    ASSERT_TRUE(config.GetHwInfoAtIndex(0, main));
    EXPECT_EQ(main.assembly, "A-1000");
    EXPECT_EQ(main.bcs, "01");
    EXPECT_EQ(main.board, "4011");
    EXPECT_EQ(main.pi, "P1");
    EXPECT_EQ(main.rev, "B");
    EXPECT_EQ(main.run, "3"); // numbers pass on as text
    EXPECT_EQ(main.serial, "SN-MAIN");
    // The first board is expected as Main Board, the second as Daughter Board and the third, key
    // "7", as Unknown, the name GetLocationName gives for LOCATION_NONE.
    EXPECT_EQ(main.location, "Main Board");

    SystemConfig::Hardware_t daughter;
    ASSERT_TRUE(config.GetHwInfoAtIndex(1, daughter));
    EXPECT_EQ(daughter.board, "4100");
    EXPECT_EQ(daughter.assembly, ""); // missing members are empty
    EXPECT_EQ(daughter.location, "Daughter Board");

    SystemConfig::Hardware_t other;
    ASSERT_TRUE(config.GetHwInfoAtIndex(2, other));
    EXPECT_EQ(other.location, "Unknown");

    // GetHwInfo holds one entry per board, and Initialize succeeds once Boards has entries.
    EXPECT_EQ(config.GetHwInfo().Length(), 3u);
    EXPECT_TRUE(config.Initialize());
}

TEST(SystemConfigTest, IndexOutOfRangeLeavesTheRecord)
{
    TempRoot root;
    root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, R"({"Boards": {"1": {"BoardInfo": {"Board": "4011"}},
                                                                   "2": {"BoardInfo": {"Board": "4100"}}}})");
    SystemConfig config;
    LogCapture log("sw.SystemConfig");
    SystemConfig::Hardware_t record;
    record.board = "kept";
    // With two boards the valid indexes are 0 and 1, so 2 is one past the end. The call fails and
    // leaves the "kept" value in place.
    EXPECT_FALSE(config.GetHwInfoAtIndex(2, record));
    EXPECT_EQ(record.board, "kept");
    EXPECT_TRUE(log.Contains("Either index:2 out of range or no boards in SYSTEM_CONFIG_FILE."));
}

TEST(SystemConfigTest, UnitData)
{
    TempRoot root;
    root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, TWO_BOARDS);
    SystemConfig config;
    std::string text;
    EXPECT_TRUE(config.GetUnitSerial(text));
    EXPECT_EQ(text, "UNIT-42");
    EXPECT_TRUE(config.GetProductId(text));
    EXPECT_EQ(text, "R-KTX-4");
    CSF::CParam options;
    EXPECT_TRUE(config.GetUndetectableOptions(options));
    EXPECT_TRUE(options["Hdbt"].ToBool());
}

TEST(SystemConfigTest, MissingUnitParts)
{
    // There are three unit shapes: no Unit node, a Unit without UnitSerial, and a Unit that is a
    // string rather than an object. The last two log the same message.
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {R"({"Boards": {}})", "GetUnitData: unit node missing from SYSTEM_CONFIG_FILE."},
        {R"({"Unit": {"ProductID": "R-KTX-4"}})",
         "GetUnitData: UnitSerial missing from unit node. Validate SYSTEM_CONFIG_FILE."},
        {R"({"Unit": "R-KTX-4"})", "GetUnitData: UnitSerial missing from unit node. Validate SYSTEM_CONFIG_FILE."},
    };
    for (const auto& c : cases) {
        TempRoot root;
        root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, c.file);
        SystemConfig config;
        LogCapture log("sw.SystemConfig");
        std::string serial = "untouched";
        EXPECT_FALSE(config.GetUnitSerial(serial)) << c.file;
        EXPECT_EQ(serial, "untouched");
        EXPECT_TRUE(log.Contains(c.message)) << c.file;
    }
}

TEST(SystemConfigTest, MissingOrMalformedFileFailsEveryQuery)
{
    // A null entry means no file is written at all. The other entries are truncated JSON, an empty
    // file, and valid JSON whose top level is an array.
    for (const char* contents : {static_cast<const char*>(nullptr), "{ \"Boards\": ", "", "[1, 2]"}) {
        TempRoot root;
        if (contents) {
            root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, contents);
        }
        SystemConfig config;
        LogCapture log("sw.SystemConfig");
        EXPECT_EQ(config.GetBoardCount(), 0u);
        SystemConfig::Hardware_t hw;
        EXPECT_FALSE(config.GetHwInfoAtIndex(0, hw));
        std::string text;
        EXPECT_FALSE(config.GetUnitSerial(text));
        EXPECT_FALSE(config.GetProductId(text));
        SystemConfig::MacAddresses_t macs;
        EXPECT_FALSE(config.GetMacAddresses(macs));
        EXPECT_FALSE(config.Initialize());
        EXPECT_EQ(config.GetHwInfo().Length(), 0u);
        // The array case is left out of the log check. Only the missing, truncated and empty files
        // must log the deserialize failure.
        if (!contents || contents[0] != '[') {
            EXPECT_TRUE(log.Contains("Deserialize config file failed"));
        }
    }
}

TEST(SystemConfigTest, MacAddresses)
{
    TempRoot root;
    root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, TWO_BOARDS);
    SystemConfig config;
    SystemConfig::MacAddresses_t macs;
    ASSERT_TRUE(config.GetMacAddresses(macs));
    EXPECT_EQ(macs.port1.ToString(), "02:00:00:00:00:01");
    // MAC1 was written with dashes, yet it reads back in colon form.
    EXPECT_EQ(macs.port2.ToString(), "02:00:00:00:00:02");
}

TEST(SystemConfigTest, MacAddressFailures)
{
    const struct {
        const char* file;
        const char* message;
        // port1Set is true only in the last case. There port 1 parses before port 2 is found
        // missing, so a failed call can still leave port1 filled.
        bool port1Set;
    } cases[] = {
        {R"({"Unit": {}})", "GetMacAddresses Key Boards dosn't exsit.", false},
        {R"({"Boards": {}})", "GetMacAddresses Key Boards length should not be zero.", false},
        {R"({"Boards": {"1": {"BoardInfo": {}}}})", "Cannot find MAC configurations in SYSTEM_CONFIG_FILE.", false},
        {R"({"Boards": {"1": {"Configuration": {"MAC": "02:00:00:00:00:zz", "MAC1": "02:00:00:00:00:02"}}}})",
         "Invalid MAC address for Port 1.", false},
        {R"({"Boards": {"1": {"Configuration": {"MAC": "02:00:00:00:00:01"}}}})", "Invalid MAC address for Port 2.",
         true},
    };
    for (const auto& c : cases) {
        TempRoot root;
        root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, c.file);
        SystemConfig config;
        LogCapture log("sw.SystemConfig");
        SystemConfig::MacAddresses_t macs;
        EXPECT_FALSE(config.GetMacAddresses(macs)) << c.file;
        // The messages are matched verbatim against the logged text, spelling included.
        EXPECT_TRUE(log.Contains(c.message)) << c.file;
        EXPECT_EQ(macs.port1.IsValid(), c.port1Set) << c.file;
        EXPECT_FALSE(macs.port2.IsValid()) << c.file;
    }
}

TEST(SystemConfigTest, InitializeWithoutBoards)
{
    TempRoot root;
    root.WriteFile(SystemConfig::SYSTEM_CONFIG_FILE, R"({"Unit": {"UnitSerial": "1"}})");
    SystemConfig config;
    LogCapture log("sw.SystemConfig");
    // A file with a Unit but no Boards fails Initialize.
    EXPECT_FALSE(config.Initialize());
    EXPECT_TRUE(log.Contains("Config file failed"));
}

TEST(SystemConfigTest, LocationNames)
{
    EXPECT_EQ(SystemConfig::GetLocationName(SystemConfig::LOCATION_MAIN_BOARD), "Main Board");
    EXPECT_EQ(SystemConfig::GetLocationName(SystemConfig::LOCATION_DAUGHTER_BOARD), "Daughter Board");
    EXPECT_EQ(SystemConfig::GetLocationName(SystemConfig::LOCATION_NONE), "Unknown");
    // A value cast outside the named locations falls back to "Unknown".
    EXPECT_EQ(SystemConfig::GetLocationName(static_cast<SystemConfig::Location_e>(7)), "Unknown");
}

} // namespace

} // namespace SystemConfigTestFile
