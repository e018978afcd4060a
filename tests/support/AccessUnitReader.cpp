/*
 * Demuxes a file with libavformat and turns each packet into a video access unit whose PTS and DTS
 * come from the unit's index at the given frame rate, in 27 MHz ticks; Input_t frees the packet
 * and context on every return.
 */
#include "support/AccessUnitReader.h"

#include "xp/CSlice.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace TestSupport {

namespace {

constexpr uint64_t TICKS_27M = 27000000;

struct Input_t {
    AVFormatContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    ~Input_t()
    {
        av_packet_free(&packet);
        avformat_close_input(&context);
    }
};

} // namespace

bool ReadAccessUnits(const std::string& path, uint32_t rateNumerator, uint32_t rateDenominator,
                     std::vector<Cmf::VideoAccessUnit>& units, std::string& error)
{
    Input_t input;
    if (avformat_open_input(&input.context, path.c_str(), nullptr, nullptr) < 0) {
        error = "cannot open " + path;
        return false;
    }
    if (avformat_find_stream_info(input.context, nullptr) < 0) {
        error = "no stream in " + path;
        return false;
    }
    // Cleared only after opening succeeds, so a failure leaves the caller's vector as it was.
    units.clear();
    while (av_read_frame(input.context, input.packet) >= 0) {
        // Multiplying before dividing keeps whole ticks: at 30000/1001, unit 1 gets 1 × 27000000 ×
        // 1001 / 30000 = 900900.
        const uint64_t pts = units.size() * TICKS_27M * rateDenominator / rateNumerator;
        const XP::CByteSlice bytes(input.packet->data, static_cast<size_t>(input.packet->size));
        units.emplace_back(Cmf::AccessUnit(bytes, Cmf::Pcr(pts), Cmf::Pcr(pts)), Cmf::VideoCodecInfo_t());
        // The packet is reused, so its data is released before the next read.
        av_packet_unref(input.packet);
    }
    return true;
}

} // namespace TestSupport
