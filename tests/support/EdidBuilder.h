#pragma once
// Builds EDID images for tests: a valid base block (header, manufacturer, product code,
// descriptors, checksum) and, when asked, a CTA-861 extension with audio and HDR blocks. Every
// setter returns the builder; Build() fixes the extension count and both checksums, so only
// what a test breaks after Build() is wrong.
//
//   auto edid = TestSupport::EdidBuilder().Manufacturer("DEL").ProductCode(0xA005)
//                   .Timing(0, TestSupport::EdidBuilder::Dtd1080p60()).Name(1, "Monitor")
//                   .Extension().BasicAudio(true).Build();
#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

class EdidBuilder {
public:
    // A detailed timing descriptor: pixel clock in 10 kHz units, active and blanking sizes.
    struct Dtd_t {
        uint16_t pixelClock = 0;
        uint16_t hActive = 0;
        uint16_t hBlank = 0;
        uint16_t vActive = 0;
        uint16_t vBlank = 0;
        uint16_t hFront = 0;
        uint16_t hSync = 0;
        uint8_t vFront = 0;
        uint8_t vSync = 0;
        bool interlaced = false;
    };
    static Dtd_t Dtd1080p60();

    EdidBuilder();
    EdidBuilder& Manufacturer(const std::string& threeLetters);
    EdidBuilder& ProductCode(uint16_t code);
    // Descriptor slot 0-3.
    EdidBuilder& Timing(int slot, const Dtd_t& dtd);
    // A display product name descriptor: up to 13 characters, the rest as the standard pads
    // it (a line feed, then blanks) unless raw is set (copied as given, cut at 13).
    EdidBuilder& Name(int slot, const std::string& name, bool raw = false);
    // A dummy descriptor (tag 0x10).
    EdidBuilder& Dummy(int slot);
    // A 256-byte image with a CTA-861 extension (revision 3).
    EdidBuilder& Extension();
    EdidBuilder& BasicAudio(bool on);
    // A data block: tag and payload (the header byte is made from them).
    EdidBuilder& Block(uint8_t tag, const std::vector<uint8_t>& payload);
    // An audio data block with one short audio descriptor (format code, channel count).
    EdidBuilder& Audio(uint8_t formatCode, uint8_t channels);
    // An HDR static metadata data block (extended tag 6: SDR and PQ, static metadata type 1).
    EdidBuilder& HdrStatic();
    std::vector<uint8_t> Build() const;

private:
    std::vector<uint8_t> m_Base;
    std::vector<uint8_t> m_Blocks;
    bool m_Extension = false;
    bool m_BasicAudio = false;
};

} // namespace TestSupport
