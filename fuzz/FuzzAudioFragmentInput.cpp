// Any sequence of compressed-audio receive slots passes through the ring reader's slot parsing
// and frame assembly without a read outside a buffer: the input is cut into 512-byte slots
// (the last one zero-filled), and every frame delivered is empty or the first bytes of an ADTS
// frame exactly as long as its header says, never longer than the pending cap; what is pending
// stays within that cap too.
#include "FuzzRequire.h"
#include "audio/AudioFragmentAssembler.h"

#include <algorithm>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    AudioFragmentAssembler::ResetProcessState();
    AudioFragmentAssembler assembler;
    uint8_t slot[AudioFragmentAssembler::SLOT_SIZE];
    std::vector<uint8_t> frame;
    for (size_t at = 0; at < size; at += AudioFragmentAssembler::SLOT_SIZE) {
        const size_t n = std::min<size_t>(AudioFragmentAssembler::SLOT_SIZE, size - at);
        std::memset(slot, 0, sizeof(slot));
        std::memcpy(slot, data + at, n);
        const auto result = assembler.Add(slot, frame);
        Fuzz::Require(result.counter < 64, "continuity counter wider than 6 bits");
        Fuzz::Require(assembler.PendingBytes() <= AudioFragmentAssembler::MAX_PENDING, "pending payloads over the cap");
        if (!result.frameComplete) {
            continue;
        }
        Fuzz::Require(assembler.PendingBytes() == 0, "pending payloads left after a frame end");
        Fuzz::Require(frame.size() <= AudioFragmentAssembler::MAX_PENDING, "frame longer than the cap");
        // A header that claims fewer bytes than itself still gives that many.
        if (frame.size() >= 2) {
            Fuzz::Require(frame[0] == 0xFF && frame[1] == 0xF1, "frame without its ADTS sync");
            if (frame.size() > 6) {
                Fuzz::Require(AudioFragmentAssembler::GetFrameSize(frame.data(), frame.size()) == frame.size(),
                              "frame not cut to its ADTS length");
            }
        }
    }
    return 0;
}
