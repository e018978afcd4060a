#pragma once
// The logic's JPEG XS encoder core: the register-level reset and rate counters of the encoder
// path, and the TICO-XS library calls that configure and start the core at its base 0x93000.
// Holds the process-wide register window (FpgaMemAdapter::Instance) and nothing else.
//
// Threads: called by the JPEG XS encoder service under its controller's lock, on the shared
// schedule's thread (Reset, Configure) and the status pass (GetStatus). Reset blocks its
// caller for at least 300 ms, without holding the register window's lock while it waits.
// Failures: there is none to report; the library's results are not examined.
#include "vendor/ipx/ipx_enc.h"
#include "xp/CSlice.h"

#include <cstdint>

class IMemAdapter;
namespace log4cpp {
class Category;
}

class TicoxsEncoder {
public:
    static constexpr uint32_t CORE_BASE = 0x93000;

    // What the library is configured with.
    struct Config_t {
        uint32_t width = 0;  // active pixels per line
        uint32_t height = 0; // active lines per frame
        ipx_enc_colormode_t colorMode = IPX_ENC_COLORMODE_RGB;
        uint32_t weightType = 0; // 0 visual, 1 PSNR
        ipx_enc_cs_profile_t csProfile = IPX_ENC_CS_PROFILE_FIP;
        uint16_t bitDepth = 0; // bits per component
        uint32_t budget = 0;   // compressed bytes per frame
        uint16_t profile = 0;
        uint16_t level = 0; // level in the high byte, sublevel in the low byte
        XP::CSlice<unsigned int> header;
    };

    // bit/s, saturating at the 32-bit maximum.
    struct Status_t {
        uint32_t inputRate = 0;
        uint32_t outputRate = 0;
    };

    TicoxsEncoder();
    TicoxsEncoder(const TicoxsEncoder&) = delete;
    TicoxsEncoder& operator=(const TicoxsEncoder&) = delete;

    // Pulses the three reset controls of the encoder path and leaves them low.
    void Reset();
    void GetStatus(Status_t& status) const;
    // Logs the configuration, configures the core with it and starts it; always true.
    bool Configure(const Config_t& config);
    void PrintConfig(const Config_t& config) const;

private:
    IMemAdapter& m_Mem;
    log4cpp::Category& m_Log;
};
