#pragma once
// What the hardware decoder does with each picture the codec library shows: a good frame
// becomes a hardware picture for the picture subscribers (with the decoder's frame rate when
// the stream gave none) and its HDR10 metadata goes to the HDR subscribers when it changed.
// Every frame received goes back to the library afterwards, also one with a decode error or
// an unexpected output kind, so that the display pool never drains. The end of a flush (no
// frame, no information) sends all-zero HDR metadata and is reported to the caller. One lock
// guards the state; the subscribers and the library are called without it, from a copy taken
// under it, so a subscriber may call back (a new frame rate from a picture it was handed).
// The library's display calls come one at a time, which keeps the HDR changes in order.
#include "cmf/Picture.h"
#include "common/VideoTypes.h"
#include "vendor/al/al_decoder.h"
#include "xp/CDelegate.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace log4cpp {
class Category;
} // namespace log4cpp

class VcuDecoderDisplay {
public:
    using PictureDelegate = XP::CDelegate<void(const Cmf::Picture&)>;
    using Hdr10Delegate = XP::CDelegate<void(const Hdr10Meta_t&)>;

    VcuDecoderDisplay(const std::string& logCategory, PictureDelegate& pictures, Hdr10Delegate& hdr10);
    VcuDecoderDisplay(const VcuDecoderDisplay&) = delete;
    VcuDecoderDisplay& operator=(const VcuDecoderDisplay&) = delete;

    void SetDecoder(AL_HDecoder decoder);
    void SetFrameRate(uint32_t numerator, uint32_t denominator);
    // True when this was the end of a flush.
    bool OnDisplay(AL_TBuffer* frame, AL_TInfoDecode* info);

private:
    void Deliver(AL_TBuffer* frame, AL_TInfoDecode* info, Cmf::PictureInfo_t::Rational_t rate);
    void SendHdr(AL_TBuffer* frame);
    void EndFlush(AL_ERR error);

    log4cpp::Category& m_Log;
    PictureDelegate& m_Pictures;
    Hdr10Delegate& m_Hdr10;
    std::mutex m_Mutex;
    AL_HDecoder m_Decoder = nullptr;
    uint32_t m_Numerator = 60;
    uint32_t m_Denominator = 1;
    Hdr10Meta_t m_LastHdr;
};
