#pragma once
// The logic's JPEG XS decoder core: the register-level reset of the decoder path, the stream
// status the core and the IPMX block report, and the TICO-XS library calls that stop,
// configure and start the core at its base 0x95000. Holds the process-wide register window
// (FpgaMemAdapter::Instance) and nothing else.
//
// Threads: called by the JPEG XS decoder service on the shared schedule's thread. Reset
// blocks its caller for at least 300 ms, without holding the register window's lock while
// it waits. Failures: there is none to report; the library's results are not examined.
#include <cstdint>

class IMemAdapter;
namespace log4cpp {
class Category;
}

class TicoxsDecoder {
public:
    static constexpr uint32_t CORE_BASE = 0x95000;

    struct Config_t {
        uint32_t width = 0;     // active pixels per line; the library takes 16 bits
        uint32_t height = 0;    // active lines per frame
        uint32_t frameRate = 0; // whole frames per second
        // Passed to the library as given.
        uint8_t mode = 0;
        uint16_t option = 0;
        uint8_t flags = 0;
    };

    struct Status_t {
        uint32_t width = 0;
        uint32_t height = 0;
        uint16_t bitDepth = 0;   // bits per component
        uint16_t colorMode = 0;  // TICO-XS colour mode code
        uint16_t fipProfile = 0; // 1 when the stream's profile code is FIP's (or none)
        uint32_t frameRateWord = 0;
        uint32_t bitrate = 0;   // bit/s
        uint32_t pixelRate = 0; // pixels/s
        uint32_t error = 0;
        uint32_t errorCount = 0;
        bool valid = false;
    };

    TicoxsDecoder();
    TicoxsDecoder(const TicoxsDecoder&) = delete;
    TicoxsDecoder& operator=(const TicoxsDecoder&) = delete;

    // Pulses the two reset controls of the decoder path and leaves them low.
    void Reset();
    // Stops, configures and starts the core; always true.
    bool Configure(const Config_t& config);
    void GetStatus(Status_t& status) const;

    // The core's two per-line budgets for a picture height at a frame rate; 0 and 0 when
    // either is 0.
    static void LineCounts(uint32_t height, uint32_t frameRate, uint16_t& first, uint16_t& second);

private:
    IMemAdapter& m_Mem;
    log4cpp::Category& m_Log;
};
