#pragma once
// USB audio devices built in a test from their stream formats, for the gadget's UAC code: an
// audio control interface, then one streaming interface per direction with a zero-bandwidth
// setting 0 and setting 1 carrying the given format type descriptors and one isochronous
// endpoint (0x81 in for the microphone, 0x02 out for the speaker, 192 bytes).
//
//   auto fixture = TestSupport::UacDeviceFixture(0x0d8c, 0x0014, {TestSupport::UacFormatI(1, 2, 16, {48000})},
//                                                {TestSupport::UacFormatI(2, 2, 16, {48000})});
#include "support/UsbFixture.h"

#include <cstdint>
#include <vector>

namespace TestSupport {

using UacDescriptor_t = std::vector<uint8_t>;

// A Type I FORMAT_TYPE descriptor with discrete rates (Hz).
UacDescriptor_t UacFormatI(uint8_t channels, uint8_t subframeSize, uint8_t bits, const std::vector<uint32_t>& rates);
// A Type I FORMAT_TYPE descriptor with a continuous range.
UacDescriptor_t UacFormatRange(uint8_t channels, uint8_t subframeSize, uint8_t bits, uint32_t lower, uint32_t upper);
// A FORMAT_TYPE descriptor of another type (2: MPEG and the like), with its fixed bytes only.
UacDescriptor_t UacFormatOther(uint8_t formatType);

// An empty list leaves that direction out.
UsbFixture_t UacDeviceFixture(uint16_t vendorId, uint16_t productId, const std::vector<UacDescriptor_t>& micFormats,
                              const std::vector<UacDescriptor_t>& spkFormats);

} // namespace TestSupport
