/*
 * Edits a 128-byte base block in place and collects CTA data blocks, each with its header byte, in
 * a separate buffer. Build() works on a copy, so it can be called again after more setter calls.
 * The constructor leaves a complete block with a dummy in every descriptor slot, so a test only
 * sets what it checks.
 */
#include "support/EdidBuilder.h"

#include <algorithm>

namespace TestSupport {

namespace {

constexpr size_t BLOCK = 128;
constexpr size_t DESCRIPTOR[] = {54, 72, 90, 108};

// Sums the block's first 127 bytes and stores the byte that brings the total to a multiple of 256.
// For a sum of 300, 300 % 256 is 44 and the stored byte is 212; a sum already divisible by 256
// gives 0 through the outer % 256.
void Checksum(std::vector<uint8_t>& image, size_t start)
{
    unsigned sum = 0;
    for (size_t i = start; i < start + BLOCK - 1; ++i) {
        sum += image[i];
    }
    image[start + BLOCK - 1] = static_cast<uint8_t>((256 - sum % 256) % 256);
}

} // namespace

EdidBuilder::Dtd_t EdidBuilder::Dtd1080p60()
{
    Dtd_t d;
    // In 10 kHz units this is 148.5 MHz, which divided by the 2200 x 1125 total pixels (active
    // plus blanking) gives 60 frames a second.
    d.pixelClock = 14850;
    d.hActive = 1920;
    d.hBlank = 280;
    d.vActive = 1080;
    d.vBlank = 45;
    d.hFront = 88;
    d.hSync = 44;
    d.vFront = 4;
    d.vSync = 5;
    return d;
}

EdidBuilder::EdidBuilder() : m_Base(BLOCK, 0)
{
    const uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), m_Base.begin());
    m_Base[12] = 1;  // serial number
    m_Base[16] = 1;  // week of manufacture
    m_Base[17] = 32; // 2022
    m_Base[18] = 1;  // EDID 1.4
    m_Base[19] = 4;
    m_Base[20] = 0xA5; // digital, 8 bits per colour, DisplayPort
    m_Base[21] = 0x3C; // 60 cm x 34 cm
    m_Base[22] = 0x22;
    m_Base[23] = 0x78; // gamma 2.2
    m_Base[24] = 0x06; // RGB 4:4:4, sRGB, preferred timing is native
    const uint8_t chroma[] = {0xEE, 0x91, 0xA3, 0x54, 0x4C, 0x99, 0x26, 0x0F, 0x50, 0x54};
    std::copy(std::begin(chroma), std::end(chroma), m_Base.begin() + 25);
    std::fill(m_Base.begin() + 38, m_Base.begin() + 54, 0x01); // no standard timings
    Manufacturer("SWD");
    for (int slot = 0; slot < 4; ++slot) {
        Dummy(slot);
    }
}

EdidBuilder& EdidBuilder::Manufacturer(const std::string& letters)
{
    // Each letter becomes its offset from '@' ('A' is 1), masked to five bits, and at() throws for
    // names shorter than three. "ABC" packs to 1<<10 | 2<<5 | 3 = 0x0443, stored high byte first
    // in bytes 8 and 9.
    const auto code = [&](size_t i) { return static_cast<unsigned>(letters.at(i) - '@') & 0x1F; };
    const unsigned packed = code(0) << 10 | code(1) << 5 | code(2);
    m_Base[8] = static_cast<uint8_t>(packed >> 8);
    m_Base[9] = static_cast<uint8_t>(packed & 0xFF);
    return *this;
}

EdidBuilder& EdidBuilder::ProductCode(uint16_t code)
{
    m_Base[10] = static_cast<uint8_t>(code & 0xFF);
    m_Base[11] = static_cast<uint8_t>(code >> 8);
    return *this;
}

EdidBuilder& EdidBuilder::Timing(int slot, const Dtd_t& d)
{
    uint8_t* q = m_Base.data() + DESCRIPTOR[slot];
    q[0] = static_cast<uint8_t>(d.pixelClock & 0xFF);
    q[1] = static_cast<uint8_t>(d.pixelClock >> 8);
    q[2] = static_cast<uint8_t>(d.hActive & 0xFF);
    q[3] = static_cast<uint8_t>(d.hBlank & 0xFF);
    // Twelve-bit sizes keep their low byte in their own field and their high four bits here. For
    // 1080p, hActive 1920 (0x780) and hBlank 280 (0x118) give 0x80, 0x18 and 0x71.
    q[4] = static_cast<uint8_t>((d.hActive >> 8) << 4 | (d.hBlank >> 8));
    q[5] = static_cast<uint8_t>(d.vActive & 0xFF);
    q[6] = static_cast<uint8_t>(d.vBlank & 0xFF);
    q[7] = static_cast<uint8_t>((d.vActive >> 8) << 4 | (d.vBlank >> 8));
    q[8] = static_cast<uint8_t>(d.hFront & 0xFF);
    q[9] = static_cast<uint8_t>(d.hSync & 0xFF);
    q[10] = static_cast<uint8_t>((d.vFront & 0x0F) << 4 | (d.vSync & 0x0F));
    q[11] = static_cast<uint8_t>((d.hFront >> 8) << 6 | (d.hSync >> 8) << 4 | (d.vFront >> 4) << 2 | (d.vSync >> 4));
    // 600 is 0x258 and 340 is 0x154; their low bytes go here and their high nibbles 2 and 1 form
    // 0x21.
    q[12] = 0x58; // 600 mm x 340 mm
    q[13] = 0x54;
    q[14] = 0x21;
    q[15] = 0;
    q[16] = 0;
    q[17] = static_cast<uint8_t>((d.interlaced ? 0x80 : 0x00) | 0x1E); // digital separate sync, both +
    return *this;
}

EdidBuilder& EdidBuilder::Name(int slot, const std::string& name, bool raw)
{
    uint8_t* q = m_Base.data() + DESCRIPTOR[slot];
    std::fill(q, q + 18, 0);
    q[3] = 0xFC;
    std::string text = name.substr(0, 13);
    // "Monitor" becomes "Monitor\n" followed by five blanks. A 13-character name gets no line
    // feed, and a raw name shorter than 13 is filled with NUL bytes by the resize below.
    if (!raw && text.size() < 13) {
        text += '\n';
        text.resize(13, ' ');
    }
    text.resize(13, '\0');
    std::copy(text.begin(), text.end(), q + 5);
    return *this;
}

EdidBuilder& EdidBuilder::Dummy(int slot)
{
    uint8_t* q = m_Base.data() + DESCRIPTOR[slot];
    std::fill(q, q + 18, 0);
    q[3] = 0x10;
    return *this;
}

EdidBuilder& EdidBuilder::Extension()
{
    m_Extension = true;
    return *this;
}

EdidBuilder& EdidBuilder::BasicAudio(bool on)
{
    m_BasicAudio = on;
    return *this;
}

EdidBuilder& EdidBuilder::Block(uint8_t tag, const std::vector<uint8_t>& payload)
{
    // The payload length takes only five bits, so a payload must stay within 31 bytes.
    m_Blocks.push_back(static_cast<uint8_t>(tag << 5 | (payload.size() & 0x1F)));
    m_Blocks.insert(m_Blocks.end(), payload.begin(), payload.end());
    return *this;
}

EdidBuilder& EdidBuilder::Audio(uint8_t formatCode, uint8_t channels)
{
    // 32, 44.1 and 48 kHz; for LPCM 16, 20 and 24 bits, otherwise a maximum bit rate of 640 kb/s.
    const uint8_t third = formatCode == 1 ? 0x07 : 0x50;
    // The channel count is stored minus one: LPCM (code 1) with 2 channels gives 1<<3 | 1 = 0x09.
    return Block(1, {static_cast<uint8_t>((formatCode & 0x0F) << 3 | ((channels - 1) & 0x07)), 0x07, third});
}

EdidBuilder& EdidBuilder::HdrStatic()
{
    return Block(7, {0x06, 0x05, 0x01});
}

std::vector<uint8_t> EdidBuilder::Build() const
{
    std::vector<uint8_t> image = m_Base;
    // The extension count is set before the base checksum, because the checksum covers it.
    image[126] = m_Extension ? 1 : 0;
    Checksum(image, 0);
    if (!m_Extension) {
        return image;
    }
    std::vector<uint8_t> cta(BLOCK, 0);
    cta[0] = 0x02;
    cta[1] = 0x03;
    // This is the offset of the first byte after the data blocks: four header bytes plus the
    // collected blocks.
    cta[2] = static_cast<uint8_t>(4 + m_Blocks.size());
    cta[3] = m_BasicAudio ? 0x40 : 0x00;
    std::copy(m_Blocks.begin(), m_Blocks.end(), cta.begin() + 4);
    image.insert(image.end(), cta.begin(), cta.end());
    Checksum(image, BLOCK);
    return image;
}

} // namespace TestSupport
