/*
 * Serves the library's display callbacks. It turns decoded frames into pictures for subscribers,
 * falling back to the configured frame rate, and publishes HDR10 metadata only when it changes. It
 * reports a null frame with null info as the end of a flush. The owner sets the decoder handle and
 * frame rate under the mutex, and the callback thread copies them at the start of each call.
 */
#include "codec/VcuDecoderDisplay.h"

#include "codec/VcuConversions.h"
#include "vendor/al/al_metadata.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr int kColourBt2020 = 6;
constexpr int kTransferPq = 16;
constexpr int kMatrixBt2020Ncl = 9;
constexpr AL_ERR kSpsIncompatible = 5;
constexpr AL_ERR kSeiBufferTooSmall = 6;

} // namespace

VcuDecoderDisplay::VcuDecoderDisplay(const std::string& logCategory, PictureDelegate& pictures, Hdr10Delegate& hdr10)
    : m_Log(log4cpp::Category::getInstance(logCategory)), m_Pictures(pictures), m_Hdr10(hdr10)
{
}

void VcuDecoderDisplay::SetDecoder(AL_HDecoder decoder)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Decoder = decoder;
}

void VcuDecoderDisplay::SetFrameRate(uint32_t numerator, uint32_t denominator)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Numerator = numerator;
    m_Denominator = denominator;
}

// Returns true only at the end of a flush. A frame with an error is logged and still given back to
// the decoder. A frame with no info is treated as released and is not put back.
bool VcuDecoderDisplay::OnDisplay(AL_TBuffer* frame, AL_TInfoDecode* info)
{
    if (frame) {
        AL_Buffer_InvalidateMemory(frame);
    }
    // The owner destroys a decoder only once its display calls have stopped, and clears it here
    // after that, so the copy serves the whole call.
    AL_HDecoder decoder = nullptr;
    Cmf::PictureInfo_t::Rational_t rate;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        decoder = m_Decoder;
        rate = {m_Numerator, m_Denominator};
    }
    const AL_ERR error = AL_Decoder_GetFrameError(decoder, frame);
    if (!frame && !info) {
        EndFlush(error);
        return true;
    }
    if (error > 127) {
        SW_LOG_ERROR(m_Log, "Unknown error: %d", static_cast<int>(error));
    } else if (!info) {
        SW_LOG_DEBUG(m_Log, "Released");
        return false;
    } else if (info->eOutputID == AL_OUTPUT_MAIN || info->eOutputID == AL_OUTPUT_POSTPROC) {
        Deliver(frame, info, rate);
        SendHdr(frame);
    } else {
        SW_LOG_WARN(m_Log, "Why come here?");
    }
    // Whatever became of the picture, the buffer belongs to the display pool again.
    if (frame) {
        AL_Decoder_PutDisplayPicture(decoder, frame);
    }
    return false;
}

// An empty conversion drops the frame. The PTS metadata that EndParsing attached is removed and
// destroyed before subscribers are called.
void VcuDecoderDisplay::Deliver(AL_TBuffer* frame, AL_TInfoDecode* info, Cmf::PictureInfo_t::Rational_t rate)
{
    Cmf::Picture picture = ConvertVcuFrameToHwPicture(frame, info);
    if (picture.IsEmpty()) {
        return;
    }
    Cmf::PictureInfo_t::Rational_t& pictureRate = picture.GetInfo()->frameRate;
    if (pictureRate.numerator == 0 || pictureRate.denominator == 0) {
        pictureRate = rate;
    }
    if (AL_TMetaData* pts = AL_Buffer_GetMetaData(frame, AL_META_TYPE_PTS)) {
        AL_Buffer_RemoveMetaData(frame, pts);
        pts->MetaDestroy(pts);
    }
    m_Pictures.Fire(picture);
}

// A frame without matching BT.2020/PQ metadata yields default metadata. Because only changes fire,
// leaving HDR sends the default once.
void VcuDecoderDisplay::SendHdr(AL_TBuffer* frame)
{
    Hdr10Meta_t meta;
    auto* hdr = reinterpret_cast<AL_THDRMetaData*>(AL_Buffer_GetMetaData(frame, AL_META_TYPE_HDR));
    if (hdr && static_cast<int>(hdr->eColourDescription) == kColourBt2020 &&
        static_cast<int>(hdr->eTransferCharacteristics) == kTransferPq &&
        static_cast<int>(hdr->eColourMatrixCoeffs) == kMatrixBt2020Ncl) {
        meta = ConvertXilinxHdr10MetaToHdr10Meta(hdr->tHDRSEIs);
    }
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (meta == m_LastHdr) {
            return;
        }
        m_LastHdr = meta;
    }
    SW_LOG_DEBUG(m_Log, "Update HDR meta %d %d", meta.masteringPresent, meta.lightLevelPresent);
    m_Hdr10.Fire(meta);
}

// HDR subscribers receive default metadata at every end of flush, after the error is logged.
void VcuDecoderDisplay::EndFlush(AL_ERR error)
{
    if (error == kSpsIncompatible) {
        SW_LOG_WARN(m_Log, "SPS not compatible with the channel settings");
    } else if (error == kSeiBufferTooSmall) {
        SW_LOG_WARN(m_Log, "SEI metadata buffer was too small");
    } else if (error > 127) {
        SW_LOG_ERROR(m_Log, "Unknown error: %d", static_cast<int>(error));
    }
    if (m_Hdr10.Count() > 0) {
        SW_LOG_DEBUG(m_Log, "Flush HDR meta");
        m_Hdr10.Fire(Hdr10Meta_t{});
    }
    SW_LOG_DEBUG(m_Log, "End of stream. Flush done");
}
