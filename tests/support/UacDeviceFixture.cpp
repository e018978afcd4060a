/*
 * Assembles the raw descriptor bytes of a USB audio class device. The format helpers build
 * FORMAT_TYPE descriptors, AppendStreaming wraps a list of them in a streaming interface, and
 * UacDeviceFixture joins the device descriptor and one configuration. Lengths that depend on
 * content (a format's bLength, the control header's sizes, the configuration's total length) are
 * patched in after the bytes are appended. Multi-byte values are written low byte first, as USB
 * descriptors require.
 */
#include "support/UacDeviceFixture.h"

namespace TestSupport {

namespace {

// Writes the low three bytes, low byte first, e.g. 48000 = 0x00BB80 gives 0x80, 0xBB, 0x00. Bits
// above 24 are dropped.
void Append24(UacDescriptor_t& bytes, uint32_t value)
{
    bytes.push_back(static_cast<uint8_t>(value));
    bytes.push_back(static_cast<uint8_t>(value >> 8));
    bytes.push_back(static_cast<uint8_t>(value >> 16));
}

void Append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes)
{
    to.insert(to.end(), bytes.begin(), bytes.end());
}

// Setting 0 without endpoints, setting 1 with AS_GENERAL, the formats and the endpoint.
void AppendStreaming(std::vector<uint8_t>& config, uint8_t interface, uint8_t terminal, uint8_t endpoint,
                     const std::vector<UacDescriptor_t>& formats)
{
    Append(config, {0x09, 0x04, interface, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00});
    Append(config, {0x09, 0x04, interface, 0x01, 0x01, 0x01, 0x02, 0x00, 0x00});
    Append(config, {0x07, 0x24, 0x01, terminal, 0x01, 0x01, 0x00});
    for (const auto& format : formats) {
        Append(config, format);
    }
    // wMaxPacketSize is 0xc0 0x00, which is 192 read low byte first; the attribute byte 0x05 makes
    // the endpoint isochronous.
    Append(config, {0x09, 0x05, endpoint, 0x05, 0xc0, 0x00, 0x01, 0x00, 0x00});
    Append(config, {0x07, 0x25, 0x01, 0x01, 0x00, 0x00, 0x00});
}

} // namespace

UacDescriptor_t UacFormatI(uint8_t channels, uint8_t subframeSize, uint8_t bits, const std::vector<uint32_t>& rates)
{
    // bLength starts at 0 and is patched once the rates are in, so one rate gives 8 + 3 = 11. Byte
    // 7 is the rate count, where 0 would mean a continuous range.
    UacDescriptor_t bytes = {0, 0x24, 0x02, 0x01, channels, subframeSize, bits, static_cast<uint8_t>(rates.size())};
    for (uint32_t rate : rates) {
        Append24(bytes, rate);
    }
    bytes[0] = static_cast<uint8_t>(bytes.size());
    return bytes;
}

UacDescriptor_t UacFormatRange(uint8_t channels, uint8_t subframeSize, uint8_t bits, uint32_t lower, uint32_t upper)
{
    // A count of 0 marks a continuous range, so the length is fixed: 8 header bytes plus two
    // 3-byte rates make 14.
    UacDescriptor_t bytes = {14, 0x24, 0x02, 0x01, channels, subframeSize, bits, 0};
    Append24(bytes, lower);
    Append24(bytes, upper);
    return bytes;
}

UacDescriptor_t UacFormatOther(uint8_t formatType)
{
    return {0x09, 0x24, 0x02, formatType, 0x00, 0x01, 0x00, 0x00, 0x00};
}

UsbFixture_t UacDeviceFixture(uint16_t vendorId, uint16_t productId, const std::vector<UacDescriptor_t>& micFormats,
                              const std::vector<UacDescriptor_t>& spkFormats)
{
    UsbFixture_t fixture;
    fixture.name = "uac device";
    fixture.device = {0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40};
    // Vendor and product ids go low byte first, as in every 16-bit descriptor field.
    Append(fixture.device, {static_cast<uint8_t>(vendorId), static_cast<uint8_t>(vendorId >> 8)});
    Append(fixture.device, {static_cast<uint8_t>(productId), static_cast<uint8_t>(productId >> 8)});
    Append(fixture.device, {0x00, 0x01, 0x00, 0x00, 0x00, 0x01}); // bcdDevice 1.00, no strings, 1 configuration
    // The control interface plus one interface for each non-empty direction, so 1 to 3.
    const uint8_t interfaces = static_cast<uint8_t>(1 + !micFormats.empty() + !spkFormats.empty());
    std::vector<uint8_t> config = {0x09, 0x02, 0x00, 0x00, interfaces, 0x01, 0x00, 0x80, 0x32};
    // Audio control: a header naming the streaming interfaces; the gadget side reads no terminals.
    std::vector<uint8_t> header = {0x00, 0x24, 0x01, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(interfaces - 1)};
    // Lists the streaming interface numbers 1 up to interfaces - 1. These match the numbers handed
    // out below, where the microphone comes first when present.
    for (uint8_t i = 1; i < interfaces; ++i) {
        header.push_back(i);
    }
    // Byte 0 is the header's bLength and byte 5 the low byte of its total length. With no further
    // control descriptors, both equal the header size, e.g. 8 + 2 = 10 with two streaming
    // interfaces.
    header[0] = static_cast<uint8_t>(header.size());
    header[5] = static_cast<uint8_t>(header.size());
    Append(config, {0x09, 0x04, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00});
    Append(config, header);
    // Numbers are handed out in order, so a speaker alone becomes interface 1.
    uint8_t next = 1;
    if (!micFormats.empty()) {
        AppendStreaming(config, next++, 3, 0x81, micFormats);
    }
    if (!spkFormats.empty()) {
        AppendStreaming(config, next, 2, 0x02, spkFormats);
    }
    // wTotalLength is written last, once every descriptor is in, low byte first.
    config[2] = static_cast<uint8_t>(config.size());
    config[3] = static_cast<uint8_t>(config.size() >> 8);
    fixture.configs.push_back(config);
    return fixture;
}

} // namespace TestSupport
