#pragma once
// One Type I format of an audio streaming interface as a USB audio device describes it: channel
// count, sample layout and either a list of discrete rates or a continuous range. A plain value.
#include <cstdint>
#include <vector>

struct StreamFormatInfo {
    static constexpr uint32_t FALLBACK_RATE = 48000;

    uint8_t formatType = 1;
    uint8_t channels = 0;
    uint8_t subframeSize = 0; // bytes
    uint8_t bitResolution = 0;
    uint8_t samFreqType = 0;     // 0: continuous range, n: n discrete rates
    uint32_t lowerFrequency = 0; // continuous range only, Hz
    uint32_t upperFrequency = 0;
    std::vector<uint32_t> rates; // discrete rates in descriptor order, Hz

    // The rate a relay and the gadget use: the last discrete rate (48000 when none is listed),
    // or the upper end of a continuous range, which lists no rate of its own.
    uint32_t DefaultRate() const
    {
        if (samFreqType == 0) {
            return upperFrequency;
        }
        return rates.empty() ? FALLBACK_RATE : rates.back();
    }
};
