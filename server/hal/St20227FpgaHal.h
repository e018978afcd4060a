#pragma once
// Driver of the SMPTE ST 2022-7 seamless-protection receiver: programs the per-channel data
// cache that merges two redundant streams, or puts a channel in bypass.
#include "hal/IMemAdapter.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

class St20227FpgaHal {
public:
    explicit St20227FpgaHal(IMemAdapter& memAdapter);
    ~St20227FpgaHal();
    St20227FpgaHal(const St20227FpgaHal&) = delete;
    St20227FpgaHal& operator=(const St20227FpgaHal&) = delete;

    // Writes one cache entry: channel, low word, high word, then the strobe.
    bool SetCpuAdifRegister(uint32_t channel, uint32_t highWord, uint32_t lowWord);
    // High word = (count & 0xFFFFF) | secondValue << 16 | flag << 21 | bypass << 22.
    bool SetAvDataCache(uint32_t channel, bool flag, bool bypass, uint32_t lowWord, uint32_t count,
                        uint32_t secondValue);

private:
    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
};
