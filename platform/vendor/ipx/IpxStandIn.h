#pragma once
// Control of the TICO-XS library stand-in for tests and simulated units: what was called,
// with which core base, arguments and header words, and the stream the decoder core reports.
// Thread-safe.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace IpxStandIn {

// Offsets in a core's register block, from its base.
constexpr uint32_t REG_CONTROL = 0x00;
constexpr uint32_t REG_WIDTH = 0x04;
constexpr uint32_t REG_HEIGHT = 0x08;
constexpr uint32_t REG_COLOR_MODE = 0x0C;
constexpr uint32_t REG_BIT_DEPTH = 0x10;
constexpr uint32_t REG_BUDGET = 0x14;
constexpr uint32_t REG_WEIGHT = 0x18;
constexpr uint32_t REG_CS_PROFILE = 0x1C;
constexpr uint32_t REG_PROFILE_LEVEL = 0x20;
constexpr uint32_t REG_HEADER_LENGTH = 0x24;
constexpr uint32_t REG_HEADER_MODE = 0x28;
constexpr uint32_t REG_HEADER_POSITION = 0x2C;
constexpr uint32_t REG_HEADER_WORDS = 0x40;
constexpr uint32_t HEADER_MAX_BYTES = 64;
// The decoder core's status registers, from its base.
constexpr uint32_t REG_DEC_WIDTH = 0x14;
constexpr uint32_t REG_DEC_HEIGHT = 0x1C;
constexpr uint32_t REG_DEC_COLOR_MODE = 0x2C;
constexpr uint32_t REG_DEC_BIT_DEPTH = 0x48;

struct Call_t {
    std::string name;            // e.g. "ipx_enc_send_cfg"
    uint32_t base = 0;           // the core's base offset
    std::vector<int64_t> args;   // the scalar arguments after the base, in order
    std::vector<uint32_t> words; // ipx_enc_load_pre_header: the header words given

    bool operator==(const Call_t& o) const
    {
        return name == o.name && base == o.base && args == o.args && words == o.words;
    }
};

// What the decoder core reports while it runs; all zeros is no stream.
struct DecoderStream_t {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitDepth = 0;  // bits per component
    uint32_t colorMode = 0; // TICO-XS colour mode code

    bool operator==(const DecoderStream_t& o) const
    {
        return width == o.width && height == o.height && bitDepth == o.bitDepth && colorMode == o.colorMode;
    }
};
// By default a started decoder core reports the size it was configured with, 10 bits, 4:2:2.
constexpr uint32_t DEFAULT_DEC_BIT_DEPTH = 10;
constexpr uint32_t DEFAULT_DEC_COLOR_MODE = 1;

// Forgets the calls and the configured decoder sizes, and goes back to the default stream.
void Reset();
std::vector<Call_t> Calls();
// Names of the calls, in order.
std::vector<std::string> CallNames();

// Test seam: every decoder core started from now on reports this stream instead of the
// default (all zeros: none); UseDefaultDecoderStream goes back to the default.
void SetDecoderStream(const DecoderStream_t& stream);
void UseDefaultDecoderStream();

// For internal use by the library halves: appends a call to the log.
void Record(Call_t call);
// For the decoder half: remembers the size a core was configured with, and gives the stream
// that core reports when it starts.
void ConfigureDecoder(uint32_t base, uint32_t width, uint32_t height);
DecoderStream_t DecodedStream(uint32_t base);

std::ostream& operator<<(std::ostream& os, const Call_t& call);

} // namespace IpxStandIn
