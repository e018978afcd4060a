#include "video/EdidController.h"

// EDID images: the three checks with their edges, the checksum, the six description texts and
// the ".bin" rule, over images from the EDID builder; and agreement with edid-decode, which
// reads the same images independently.
#include "support/ChildProcess.h"
#include "support/EdidBuilder.h"
#include "support/LogCapture.h"
#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace EdidFormatTestFile {

namespace {

using TestSupport::EdidBuilder;
using Image = EdidController::Image_t;

Image Of(const std::vector<uint8_t>& bytes)
{
    return Image(std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// The builder's 1080p60 monitor: DEL, A005, a name, basic audio.
EdidBuilder Monitor()
{
    EdidBuilder b;
    b.Manufacturer("DEL").ProductCode(0xA005).Timing(0, EdidBuilder::Dtd1080p60()).Name(1, "Monitor");
    return b;
}

TEST(EdidFormatTest, ChecksFailImagesOfWrongLengthFlagOrChecksum)
{
    const auto good128 = Monitor().Build();
    const auto good256 = Monitor().Extension().BasicAudio(true).Build();
    struct Case_t {
        const char* what;
        std::vector<uint8_t> bytes;
        bool header, flag, checksum;
    };
    auto with = [](std::vector<uint8_t> b, size_t i, uint8_t v) {
        b[i] = v;
        return b;
    };
    auto longer = good128;
    longer.push_back(0);
    const Case_t cases[] = {
        {"128 valid", good128, true, true, true},
        {"256 valid", good256, true, true, true},
        {"128 with flag 1", with(good128, 126, 1), true, false, false},
        {"256 with flag 0", with(good256, 126, 0), true, false, false},
        {"256 with flag 2", with(good256, 126, 2), true, false, false},
        {"129 bytes", longer, false, false, false},
        {"empty", {}, false, false, false},
        {"header byte 7", with(good128, 7, 0xFF), false, true, false},
        {"extension checksum", with(good256, 255, static_cast<uint8_t>(good256[255] + 1)), true, true, false},
    };
    for (const auto& c : cases) {
        const Image image = Of(c.bytes);
        EXPECT_EQ(c.header, EdidController::IsHeaderValid(image)) << c.what;
        EXPECT_EQ(c.flag, EdidController::IsExtenstionFlagValid(image)) << c.what;
        EXPECT_EQ(c.checksum, EdidController::IsCheckSumValid(image)) << c.what;
        EXPECT_EQ(c.header && c.flag && c.checksum, EdidController::IsValidImage(image)) << c.what;
    }
    EXPECT_TRUE(EdidController::IsBlockSizeValid(128));
    EXPECT_TRUE(EdidController::IsBlockSizeValid(256));
    EXPECT_FALSE(EdidController::IsBlockSizeValid(129));
    EXPECT_FALSE(EdidController::IsBlockSizeValid(0));
}

TEST(EdidFormatTest, AWrongBaseChecksumFailsWithoutComputingTheExtensionsAndSumNineNeeds247)
{
    auto bytes = Monitor().Extension().Build();
    bytes[127] ^= 0x01;
    TestSupport::LogCapture log("sw.edidController");
    EXPECT_FALSE(EdidController::IsCheckSumValid(Of(bytes)));
    EXPECT_EQ(1u, log.Count("checksum ="));

    std::vector<uint8_t> block(256, 0);
    block[128] = 2;
    block[129] = 3;
    block[130] = 4;
    EXPECT_EQ(247u, EdidController::CalculateCheckSum(Of(block), 128, 256));
    EXPECT_EQ(0u, EdidController::CalculateCheckSum(Of(block), 255, 256)) << "start not below end - 1";
    EXPECT_EQ(0u, EdidController::CalculateCheckSum(Of(block), 0, 0));
}

TEST(EdidFormatTest, TextsOfTheBaseBlock)
{
    auto b = EdidBuilder().Manufacturer("DEL").ProductCode(0xA005);
    b.Name(0, "Monitor").Timing(1, EdidBuilder::Dtd1080p60());
    const auto info = EdidController::GetInfoFromEdid(Of(b.Build()));
    EXPECT_EQ("DEL", info.manufacturerName);
    EXPECT_EQ("A005", info.productCode);
    EXPECT_EQ("1920x1080p 60Hz", info.nativeFormat) << "the first descriptor is a display descriptor";
    EXPECT_EQ("Monitor", info.productName);
    EXPECT_EQ("--", info.audioInfo);
    EXPECT_EQ("Non-HDR", info.hdrSupport);

    auto raw = Of(b.Build());
    raw[8] = 0x10;
    raw[9] = 0xAC;
    EXPECT_EQ("DEL", EdidController::GetManufacturerName(raw));
    raw[8] = 0x00;
    raw[9] = 0x00;
    EXPECT_EQ("@@@", EdidController::GetManufacturerName(raw));
}

TEST(EdidFormatTest, NativeFormatEdges)
{
    struct Case_t {
        const char* what;
        EdidBuilder::Dtd_t dtd;
        const char* text;
    };
    auto dtd = [](uint16_t clock, uint16_t ha, uint16_t hb, uint16_t va, uint16_t vb, bool interlaced) {
        EdidBuilder::Dtd_t d;
        d.pixelClock = clock;
        d.hActive = ha;
        d.hBlank = hb;
        d.vActive = va;
        d.vBlank = vb;
        d.interlaced = interlaced;
        return d;
    };
    const Case_t cases[] = {
        {"1080p60", EdidBuilder::Dtd1080p60(), "1920x1080p 60Hz"},
        {"1080i60", dtd(7425, 1920, 280, 540, 22, true), "1920x540i 60Hz"},
        // 1000 x 10 kHz over 100 x 333: 300.3 Hz, kept in 8 bits.
        {"300 Hz", dtd(1000, 90, 10, 300, 33, false), "90x300p 44Hz"},
        {"zero width", dtd(1000, 0, 0, 300, 33, false), "--"},
        {"zero height", dtd(1000, 90, 10, 0, 0, false), "--"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, EdidController::GetNativeFormat(Of(EdidBuilder().Timing(0, c.dtd).Build()))) << c.what;
    }
    EXPECT_EQ("--", EdidController::GetNativeFormat(Of(EdidBuilder().Build()))) << "no timing descriptor";
}

TEST(EdidFormatTest, ProductNameIsCutAtTheLastLineFeed)
{
    struct Case_t {
        std::string stored;
        bool raw;
        const char* text;
    };
    const Case_t cases[] = {
        {"Monitor", false, "Monitor"},
        {"ABCDEFGHIJKLM", false, "ABCDEFGHIJKLM"},
        {std::string("AB\nCD\nEF     "), true, "AB\nCD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.text, EdidController::GetProductName(Of(EdidBuilder().Name(2, c.stored, c.raw).Build())));
    }
    EXPECT_EQ("--", EdidController::GetProductName(Of(EdidBuilder().Build())));
}

TEST(EdidFormatTest, AudioAndHdrFromTheExtension)
{
    struct Case_t {
        const char* what;
        EdidBuilder builder;
        const char* audio;
        const char* hdr;
    };
    const Case_t cases[] = {
        {"basic audio", EdidBuilder().Extension().BasicAudio(true), "LPCM 2ch", "Non-HDR"},
        {"nothing", EdidBuilder().Extension(), "--", "Non-HDR"},
        {"AC3 6ch", EdidBuilder().Extension().BasicAudio(true).Block(1, {0x15, 0x07, 0x50}), "AC3 6ch", "Non-HDR"},
        {"empty audio block", EdidBuilder().Extension().BasicAudio(true).Block(1, {}), "LPCM 2ch", "Non-HDR"},
        {"format 0", EdidBuilder().Extension().Block(1, {0x01, 0x07, 0x07}), "--", "Non-HDR"},
        {"format 15", EdidBuilder().Extension().Block(1, {0x79, 0x07, 0x07}), "--", "Non-HDR"},
        {"HDR static", EdidBuilder().Extension().Audio(1, 2).HdrStatic(), "LPCM 2ch", "HDR"},
        {"HDR dynamic", EdidBuilder().Extension().Block(7, {0x07, 0x01}), "--", "HDR"},
        {"other extended tag", EdidBuilder().Extension().Block(7, {0x05, 0x01}), "--", "Non-HDR"},
        {"empty extended block", EdidBuilder().Extension().Block(7, {}), "--", "Non-HDR"},
        {"128 bytes", EdidBuilder().BasicAudio(true).HdrStatic(), "--", "Non-HDR"},
    };
    for (const auto& c : cases) {
        const auto info = EdidController::GetInfoFromEdid(Of(c.builder.Build()));
        EXPECT_EQ(c.audio, info.audioInfo) << c.what;
        EXPECT_EQ(c.hdr, info.hdrSupport) << c.what;
    }
}

TEST(EdidFormatTest, TheBlockWalkStopsAtTheChecksumByte)
{
    // A collection offset of 200 points past the checksum: the walk meets a block of 31 bytes
    // at 250 that would cover it, and ignores it.
    auto bytes = EdidBuilder().Extension().Build();
    bytes[130] = 200;
    for (size_t p = 132; p < 250; p += 2) {
        bytes[p] = 0x41; // a video block of one byte
        bytes[p + 1] = 0x10;
    }
    bytes[250] = 0xFF; // extended tag, 31 bytes: would cover the checksum
    bytes[251] = 0x06; // and read as an HDR block
    const auto info = EdidController::GetInfoFromEdid(Of(bytes));
    EXPECT_EQ("--", info.audioInfo);
    EXPECT_EQ("Non-HDR", info.hdrSupport);

    // Garbled content of any length never throws and gives "--".
    TestSupport::LogCapture log("sw.edidController");
    const auto none = EdidController::GetInfoFromEdid(Of(std::vector<uint8_t>(129, 0xFF)));
    for (const std::string& text : {none.manufacturerName, none.productCode, none.nativeFormat, none.audioInfo,
                                    none.productName, none.hdrSupport}) {
        EXPECT_EQ("--", text);
    }
    EXPECT_TRUE(log.Contains("Edid block size invalid, cannot parse it"));
}

TEST(EdidFormatTest, OnlyAnExactDotBinExtensionCounts)
{
    struct Case_t {
        const char* name;
        bool bin;
    };
    const Case_t cases[] = {
        {"x.bin", true}, {".bin", true}, {"x.BIN", false}, {"x.bin.bak", false},
        {"x.", false},   {"x", false},   {"", false},      {"a.b/x.bin", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.bin, EdidController::IsFileExtensionBin(c.name)) << c.name;
    }
}

// What edid-decode reads from an image.
struct Decoded_t {
    bool checksumsGood = true;
    std::string manufacturer;
    std::string model;
    std::string firstDtd; // "1920x1080p 60Hz"
    std::string productName;
    std::string firstAudio; // "AC-3 6"
    bool hdrStatic = false;
};

std::string After(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key);
    if (at == std::string::npos) {
        return "";
    }
    const size_t begin = at + key.size();
    return text.substr(begin, text.find('\n', begin) - begin);
}

Decoded_t Decode(const std::string& out)
{
    Decoded_t d;
    for (size_t at = out.find("Checksum:"); at != std::string::npos; at = out.find("Checksum:", at + 1)) {
        if (out.substr(at, out.find('\n', at) - at).find("should be") != std::string::npos) {
            d.checksumsGood = false;
        }
    }
    d.manufacturer = After(out, "Manufacturer: ");
    d.model = After(out, "Model: ");
    unsigned w = 0;
    unsigned h = 0;
    double hz = 0;
    if (std::sscanf(After(out, "DTD 1:").c_str(), " %ux%u %lf Hz", &w, &h, &hz) == 3) {
        d.firstDtd = std::to_string(w) + "x" + std::to_string(h) + "p " + std::to_string(std::lround(hz)) + "Hz";
    }
    d.productName = After(out, "Display Product Name: '");
    if (!d.productName.empty()) {
        d.productName.pop_back();
    }
    const size_t block = out.find("Audio Data Block:\n");
    if (block != std::string::npos) {
        const std::string format = After(out.substr(block), "Audio Data Block:\n");
        d.firstAudio = format.substr(format.find_first_not_of(' '));
        d.firstAudio.pop_back(); // the colon
        d.firstAudio += " " + After(out.substr(block), "Max channels: ");
    }
    d.hdrStatic = out.find("HDR Static Metadata Data Block") != std::string::npos;
    return d;
}

TEST(EdidFormatTest, AgreesWithEdidDecode)
{
    std::string probe;
    if (TestSupport::ChildProcess::Run({"edid-decode", "--help"}, &probe) < 0) {
        GTEST_SKIP() << "edid-decode is not installed (scripts/setup installs it)";
    }
    std::vector<std::vector<uint8_t>> images = {
        Monitor().Build(),
        Monitor().Extension().BasicAudio(true).Audio(2, 6).HdrStatic().Build(),
        EdidBuilder()
            .Manufacturer("ACR")
            .ProductCode(0x0123)
            .Name(0, "Wall 4")
            .Timing(1, EdidBuilder::Dtd1080p60())
            .Extension()
            .BasicAudio(true)
            .Audio(1, 2)
            .Build(),
    };
    auto broken = Monitor().Build();
    broken[127] ^= 0x01;
    images.push_back(broken);
    broken = Monitor().Extension().Audio(1, 8).Build();
    broken[255] ^= 0x01;
    images.push_back(broken);

    const std::map<std::string, std::string> audioNames = {{"LPCM", "Linear PCM"}, {"AC3", "AC-3"}};
    TestSupport::TempRoot dir;
    for (size_t i = 0; i < images.size(); ++i) {
        const std::string path =
            dir.WriteFile("/edid" + std::to_string(i) + ".bin", std::string(images[i].begin(), images[i].end()));
        std::string out;
        (void)TestSupport::ChildProcess::Run({"edid-decode", path}, &out);
        const Decoded_t d = Decode(out);
        const Image image = Of(images[i]);
        const auto info = EdidController::GetInfoFromEdid(image);
        const std::string label = "image " + std::to_string(i) + ":\n" + out;
        EXPECT_EQ(d.checksumsGood, EdidController::IsValidImage(image)) << label;
        EXPECT_EQ(d.manufacturer, info.manufacturerName) << label;
        EXPECT_EQ(d.model, std::to_string(std::stoul(info.productCode, nullptr, 16))) << label;
        EXPECT_EQ(d.firstDtd, info.nativeFormat) << label;
        EXPECT_EQ(d.productName.empty() ? "--" : d.productName, info.productName) << label;
        if (info.audioInfo != "--" && !d.firstAudio.empty()) {
            const std::string ours = info.audioInfo.substr(0, info.audioInfo.find(' '));
            const std::string channels = info.audioInfo.substr(info.audioInfo.find(' ') + 1);
            EXPECT_EQ(d.firstAudio, audioNames.at(ours) + " " + channels.substr(0, channels.size() - 2)) << label;
        }
        EXPECT_EQ(d.hdrStatic, info.hdrSupport == "HDR") << label;
    }
}

} // namespace

} // namespace EdidFormatTestFile
