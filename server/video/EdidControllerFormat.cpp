// EDID images: the validity checks and the six description texts, over a byte view alone.
#include "video/EdidController.h"

#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cmath>
#include <cstdio>

namespace {

// Base block.
constexpr uint8_t HEADER[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr size_t MANUFACTURER = 8;  // two bytes, three 5-bit letters
constexpr size_t PRODUCT_CODE = 10; // low byte first
// Offsets of the four descriptors of the base block. GetNativeFormat and GetProductName each take
// the first one that matches, in this order.
constexpr size_t DESCRIPTORS[] = {54, 72, 90, 108};
constexpr size_t EXTENSION_COUNT = 126;
// The last byte of each block brings the block's byte sum to a multiple of 256 (see
// CalculateCheckSum).
constexpr size_t BASE_CHECKSUM = 127;
// CTA-861 extension.
constexpr size_t CTA_OFFSET = 130; // data blocks end at 128 + this
constexpr size_t CTA_FLAGS = 131;
constexpr size_t CTA_BLOCKS = 132;
constexpr size_t EXTENSION_CHECKSUM = 255;
// Bit of CTA_FLAGS that GetAudioInfo falls back to when no audio data block yields a format; it
// then reports two-channel LPCM.
constexpr uint8_t CTA_BASIC_AUDIO = 0x40;
constexpr uint8_t TAG_AUDIO = 1;
// An extended-tag block carries its extended tag in its first payload byte, and GetHdrSupport
// looks for 6 or 7 there.
constexpr uint8_t TAG_EXTENDED = 7;
constexpr uint8_t EXTENDED_HDR_STATIC = 6;
constexpr uint8_t EXTENDED_HDR_DYNAMIC = 7;
constexpr uint8_t DISPLAY_PRODUCT_NAME = 0xFC;
constexpr size_t NAME_TEXT = 5;
constexpr size_t NAME_LENGTH = 13;

// Indexed by the format code GetAudioInfo extracts. AUDIO_FORMAT_COUNT works out to 15, so code 15
// falls outside the table.
const char* const AUDIO_FORMAT_NAMES[] = {nullptr, "LPCM",          "AC3",  "MPEG1",  "MP3", "MPEG2", "AAC",    "DTS",
                                          "ATRAC", "ONE-BIT-AUDIO", "EAC3", "DTS-HD", "MAT", "DST",   "WMA-PRO"};
constexpr size_t AUDIO_FORMAT_COUNT = sizeof(AUDIO_FORMAT_NAMES) / sizeof(AUDIO_FORMAT_NAMES[0]);

// Indexed by group number in GetGroupFolder. Each path ends in '/', so a file name can be appended
// directly.
const char* const GROUP_FOLDERS[] = {"/srv/edid/default/", "/srv/edid/pre-defined/", "/srv/edid/copy/",
                                     "/srv/edid/upload/"};

// One CTA data block: its tag and its payload (start and length) inside the image.
struct CtaBlock_t {
    uint8_t tag;
    size_t payload;
    size_t length;
};

// The data blocks of the extension. The walk ends at the collection's end and at the checksum
// byte: a block that would reach it is not a block (a garbled offset must not read past it).
std::vector<CtaBlock_t> CtaBlocks(const EdidController::Image_t& image)
{
    std::vector<CtaBlock_t> blocks;
    // Example: an offset byte of 20 gives end 148, so block headers are read from byte 132 up to
    // byte 147. An offset of 200 would give 328 and is clipped to 255.
    const size_t end = std::min<size_t>(EdidController::BLOCK_SIZE + image[CTA_OFFSET], EXTENSION_CHECKSUM);
    for (size_t p = CTA_BLOCKS; p < end;) {
        const uint8_t header = image[p];
        // Header byte: the tag is in the top three bits and the payload length in the low five. So
        // 0x23 is tag 1 (audio) with three payload bytes at p+1..p+3, and the next header sits at
        // p+4.
        const size_t length = header & 0x1F;
        if (p + length >= EXTENSION_CHECKSUM) {
            break;
        }
        blocks.push_back({static_cast<uint8_t>(header >> 5), p + 1, length});
        p += length + 1;
    }
    return blocks;
}

bool HasExtension(const EdidController::Image_t& image)
{
    // Only a 256-byte image has an extension. CtaBlocks and every CTA offset here index up to byte
    // 255, so they rely on this check.
    return image.Size() == 2 * EdidController::BLOCK_SIZE;
}

} // namespace

// Static so the static checks can log; each call looks up the same named category.
log4cpp::Category& EdidController::Log()
{
    return log4cpp::Category::getInstance("sw.edidController");
}

bool EdidController::IsBlockSizeValid(size_t size)
{
    return size == BLOCK_SIZE || size == 2 * BLOCK_SIZE;
}

bool EdidController::IsHeaderValid(const Image_t& image)
{
    // The size check also guarantees the eight bytes that std::equal reads.
    if (!IsBlockSizeValid(image.Size())) {
        return false;
    }
    return std::equal(std::begin(HEADER), std::end(HEADER), image.begin());
}

bool EdidController::IsExtenstionFlagValid(const Image_t& image)
{
    // A lone base block must announce no extension, and a two-block image must announce exactly
    // one. Any other size fails.
    if (image.Size() == BLOCK_SIZE) {
        return image[EXTENSION_COUNT] == 0;
    }
    return HasExtension(image) && image[EXTENSION_COUNT] == 1;
}

unsigned EdidController::CalculateCheckSum(const Image_t& image, size_t start, size_t end)
{
    // Empty or one-byte ranges and ranges running past the image return 0 without summing.
    if (end == 0 || start >= end - 1 || end > image.Size()) {
        return 0;
    }
    unsigned sum = 0;
    // Sums every byte of the range except the last, which is the checksum byte itself. For 0..128
    // that is bytes 0 to 126.
    for (size_t i = start; i <= end - 2; ++i) {
        sum += image[i];
    }
    // The value that brings the sum to a multiple of 256. A sum of 0x1234 leaves 0x34 (52), giving
    // 204; a sum already at a multiple gives 0, not 256.
    const unsigned checksum = (256 - sum % 256) % 256;
    SW_LOG_AT(Log(), XP::Log::LEVEL_DEBUG, "CalculateCheckSum", "Upload edid file checksum = %u", checksum);
    return checksum;
}

bool EdidController::IsCheckSumValid(const Image_t& image)
{
    if (!IsBlockSizeValid(image.Size())) {
        return false;
    }
    if (CalculateCheckSum(image, 0, BLOCK_SIZE) != image[BASE_CHECKSUM]) {
        return false;
    }
    // The extension's checksum is verified only for a two-block image.
    return !HasExtension(image) || CalculateCheckSum(image, BLOCK_SIZE, 2 * BLOCK_SIZE) == image[EXTENSION_CHECKSUM];
}

bool EdidController::IsValidImage(const Image_t& image)
{
    // Order matters: the header check rejects bad sizes before the other two checks index the
    // image.
    return IsHeaderValid(image) && IsExtenstionFlagValid(image) && IsCheckSumValid(image);
}

std::string EdidController::GetManufacturerName(const Image_t& image)
{
    if (!IsBlockSizeValid(image.Size())) {
        return NOT_PRESENT;
    }
    // Three letters are packed 5 bits each, with 1 meaning 'A' (0x40 + 1). Bytes 0x04 0x21 give 1,
    // 1, 1 and so "AAA".
    const uint8_t a = image[MANUFACTURER];
    const uint8_t b = image[MANUFACTURER + 1];
    const char name[] = {static_cast<char>(((a >> 2) & 0x1F) + 0x40),
                         static_cast<char>((((a & 0x03) << 3) | (b >> 5)) + 0x40), static_cast<char>((b & 0x1F) + 0x40),
                         '\0'};
    return name;
}

std::string EdidController::GetProductCode(const Image_t& image)
{
    if (!IsBlockSizeValid(image.Size())) {
        return NOT_PRESENT;
    }
    // Byte 11 is printed first, so bytes 0x34 0x12 give "1234". Eight chars hold the four hex
    // digits and the terminator.
    char text[8];
    (void)std::snprintf(text, sizeof(text), "%02X%02X", image[PRODUCT_CODE + 1], image[PRODUCT_CODE]);
    return text;
}

std::string EdidController::GetNativeFormat(const Image_t& image)
{
    if (!IsBlockSizeValid(image.Size())) {
        return NOT_PRESENT;
    }
    for (size_t d : DESCRIPTORS) {
        const unsigned char* q = image.Data() + d;
        // A descriptor opening with three zero bytes is skipped as not a timing.
        if (q[0] == 0 && q[1] == 0 && q[2] == 0) {
            continue;
        }
        // Twelve-bit sizes: the low eight bits come from their own bytes, the high four from the
        // nibbles of bytes 4 and 7.
        const unsigned pixelClock = q[0] + 256u * q[1];
        const unsigned hActive = q[2] + 256u * (q[4] >> 4);
        const unsigned hBlank = q[3] + 256u * (q[4] & 0x0F);
        const unsigned vActive = q[5] + 256u * (q[7] >> 4);
        const unsigned vBlank = q[6] + 256u * (q[7] & 0x0F);
        // A raster without a size has no rate.
        if (hActive + hBlank == 0 || vActive + vBlank == 0) {
            // Returned at once; later descriptors are not tried.
            return NOT_PRESENT;
        }
        // The clock counts 10 kHz units. A clock of 14850 with totals of 1920+280 and 1080+45
        // gives 148500000/2200/1125 = 60, so the text reads "1920x1080p 60Hz".
        const double rate = static_cast<double>(pixelClock) * 10000.0 / (hActive + hBlank) / (vActive + vBlank);
        // Only the low eight bits of the rounded rate are kept, so the printed rate always lies in
        // 0..255.
        const auto rate8 = static_cast<uint8_t>(static_cast<unsigned long long>(std::llround(rate)) & 0xFF);
        const char scan = (q[17] & 0x80) != 0 ? 'i' : 'p';
        return std::to_string(hActive) + "x" + std::to_string(vActive) + scan + " " + std::to_string(rate8) + "Hz";
    }
    return NOT_PRESENT;
}

std::string EdidController::GetProductName(const Image_t& image)
{
    if (!IsBlockSizeValid(image.Size())) {
        return NOT_PRESENT;
    }
    for (size_t d : DESCRIPTORS) {
        const unsigned char* q = image.Data() + d;
        // Matches a display descriptor: zero clock bytes, the 0xFC tag at byte 3 and zero at byte
        // 4.
        if (q[0] != 0 || q[1] != 0 || q[2] != 0 || q[3] != DISPLAY_PRODUCT_NAME || q[4] != 0) {
            continue;
        }
        std::string name(reinterpret_cast<const char*>(q + NAME_TEXT), NAME_LENGTH);
        // Cut at the last line feed. Without one, all 13 bytes are kept, padding included.
        const size_t lineFeed = name.rfind('\n');
        if (lineFeed != std::string::npos) {
            name.resize(lineFeed);
        }
        return name;
    }
    return NOT_PRESENT;
}

std::string EdidController::GetAudioInfo(const Image_t& image)
{
    if (!HasExtension(image)) {
        return NOT_PRESENT;
    }
    for (const CtaBlock_t& block : CtaBlocks(image)) {
        if (block.tag != TAG_AUDIO) {
            continue;
        }
        // An audio block with no payload stops the search and falls through to the basic-audio
        // flag.
        if (block.length == 0) {
            break;
        }
        // Only the first short audio descriptor is read. For example, 0x09 gives code 1 (LPCM) and
        // 1+1 channels, "LPCM 2ch".
        const uint8_t b = image[block.payload];
        const size_t code = (b >> 3) & 0x0F;
        // Codes 0 and 15 name no format.
        if (code >= AUDIO_FORMAT_COUNT || AUDIO_FORMAT_NAMES[code] == nullptr) {
            return NOT_PRESENT;
        }
        return std::string(AUDIO_FORMAT_NAMES[code]) + " " + std::to_string((b & 0x07) + 1) + "ch";
    }
    // When no audio block gives a format, two-channel LPCM is assumed if the basic-audio flag is
    // set.
    return (image[CTA_FLAGS] & CTA_BASIC_AUDIO) != 0 ? "LPCM 2ch" : NOT_PRESENT;
}

std::string EdidController::GetHdrSupport(const Image_t& image)
{
    if (!HasExtension(image)) {
        return "Non-HDR";
    }
    for (const CtaBlock_t& block : CtaBlocks(image)) {
        if (block.tag == TAG_EXTENDED && block.length > 0 &&
            (image[block.payload] == EXTENDED_HDR_STATIC || image[block.payload] == EXTENDED_HDR_DYNAMIC)) {
            return "HDR";
        }
    }
    return "Non-HDR";
}

EdidController::EdidInfo_t EdidController::GetInfoFromEdid(const Image_t& image)
{
    EdidInfo_t info;
    if (!IsBlockSizeValid(image.Size())) {
        SW_LOG_AT(Log(), XP::Log::LEVEL_ERROR, "GetInfoFromEdid", "Edid block size invalid, cannot parse it");
        info = {NOT_PRESENT, NOT_PRESENT, NOT_PRESENT, NOT_PRESENT, NOT_PRESENT, NOT_PRESENT};
        return info;
    }
    info.manufacturerName = GetManufacturerName(image);
    info.productCode = GetProductCode(image);
    info.nativeFormat = GetNativeFormat(image);
    info.productName = GetProductName(image);
    // The audio and HDR fields need both a nonzero extension count and a second block. Otherwise
    // they get the same texts the getters return for no extension.
    if (image[EXTENSION_COUNT] != 0 && HasExtension(image)) {
        info.audioInfo = GetAudioInfo(image);
        info.hdrSupport = GetHdrSupport(image);
    } else {
        info.audioInfo = NOT_PRESENT;
        info.hdrSupport = "Non-HDR";
    }
    return info;
}

bool EdidController::IsFileExtensionBin(const std::string& name)
{
    const size_t dot = name.rfind('.');
    // A name ending in a dot has no extension.
    if (dot == std::string::npos || dot + 1 == name.size()) {
        return false;
    }
    // Case-sensitive: "a.bin" passes, "a.BIN" and "a.bin.bak" fail, and ".bin" alone passes.
    return name.compare(dot, std::string::npos, ".bin") == 0;
}

std::string EdidController::GetGroupFolder(uint32_t group)
{
    // Groups outside 0..3 give an empty folder.
    return group < sizeof(GROUP_FOLDERS) / sizeof(GROUP_FOLDERS[0]) ? GROUP_FOLDERS[group] : "";
}
