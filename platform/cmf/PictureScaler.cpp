/*
 * Turns one picture at a time into a new picture of the configured size and format through
 * libswscale. ConfigureOutput validates and stores the output description. PutPicture holds the
 * lock while Scale checks the input, gathers plane pointers and strides, builds the output picture
 * and converts.
 */
#include "cmf/PictureScaler.h"

#include "cmf/FfmpegBridge.h"

#include <log4cpp/Category.hh>

extern "C" {
#include <libswscale/swscale.h>
}

namespace Cmf {

PictureScaler::PictureScaler() : m_Log(log4cpp::Category::getInstance("sw.cmf.PictureScaler"))
{
}

PictureScaler::~PictureScaler()
{
    // sws_freeContext does nothing for a null context, so a scaler that never scaled needs no
    // special case here.
    sws_freeContext(m_Context);
}

bool PictureScaler::ConfigureOutput(uint64_t width, uint64_t height, const PictureInfo_t::PixelFormat_t& format,
                                    uint32_t /*flags*/)
{
    PictureInfo_t output;
    output.width = width;
    output.height = height;
    output.pixelFormat = format;
    // The 16384 cap keeps the later int casts for libswscale in range. A rejected configuration
    // clears m_Configured but keeps the previous m_Output, so every picture is refused until a
    // good configuration arrives.
    const bool usable = width != 0 && height != 0 && width <= 16384 && height <= 16384 &&
                        GetPlaneLayout(output).count != 0 && ConvertToAvFramePixelFormat(format) != AV_PIX_FMT_NONE;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (!usable) {
        m_Log.error("unsupported output %s", GetPictureInfoString(output).c_str());
        m_Configured = false;
        return false;
    }
    m_Output = output;
    m_Configured = true;
    return true;
}

PictureInfo_t PictureScaler::GetOutputInfo() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Output;
}

bool PictureScaler::PutPicture(const Picture& picture)
{
    Picture out;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Configured || picture.IsEmpty()) {
            return false;
        }
        // Scale runs under the lock because it reads m_Output and replaces m_Context.
        if (!Scale(picture, out)) {
            return false;
        }
    }
    m_Subscribers.Fire(out);
    return true;
}

bool PictureScaler::Scale(const Picture& in, Picture& out)
{
    const PictureInfo_t& info = *in.GetInfo();
    const AVPixelFormat inFormat =
        info.pixelFormat.hardware ? AV_PIX_FMT_NONE : ConvertToAvFramePixelFormat(info.pixelFormat);
    const PlaneLayout_t layout = GetPlaneLayout(info);
    if (inFormat == AV_PIX_FMT_NONE || layout.count == 0 || info.width == 0 || info.height == 0 || info.width > 16384 ||
        info.height > 16384) {
        m_Log.warn("can't scale %s", GetPictureInfoString(info).c_str());
        return false;
    }
    const uint8_t* src[4] = {};
    int srcStride[4] = {};
    for (uint32_t i = 0; i < layout.count; ++i) {
        const PictureChannel& channel = in.GetChannel(i);
        // The planes must hold every line the description promises: swscale reads them all.
        if (channel.IsEmpty() || channel.LineSize() < layout.lineSize[i] ||
            channel.Size() < channel.LineSize() * (layout.lines[i] - 1) + layout.lineSize[i]) {
            m_Log.warn("picture planes smaller than %s", GetPictureInfoString(info).c_str());
            return false;
        }
        src[i] = channel.Data();
        srcStride[i] = static_cast<int>(channel.LineSize());
    }

    // Size and format come from the configuration, but frame rate, scan type and time stamp come
    // from the input.
    auto outInfo = std::make_shared<PictureInfo_t>(m_Output);
    outInfo->frameRate = info.frameRate;
    outInfo->scanType = info.scanType;
    Picture scaled(outInfo, in.GetPts(), true);
    const PlaneLayout_t outLayout = GetPlaneLayout(*outInfo);
    // libswscale takes four plane pointers; entries past the layout's plane count stay null.
    uint8_t* dst[4] = {};
    int dstStride[4] = {};
    for (uint32_t i = 0; i < outLayout.count; ++i) {
        dst[i] = scaled.GetChannel(i).Data();
        dstStride[i] = static_cast<int>(scaled.GetChannelLineSize(i));
    }

    // The cached context is reused while sizes and formats match and rebuilt otherwise; after a
    // failure it is null, so the next call builds a fresh one.
    m_Context =
        sws_getCachedContext(m_Context, static_cast<int>(info.width), static_cast<int>(info.height), inFormat,
                             static_cast<int>(m_Output.width), static_cast<int>(m_Output.height),
                             ConvertToAvFramePixelFormat(m_Output.pixelFormat), SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!m_Context) {
        m_Log.error("no scaler from %s to %s", GetPictureInfoString(info).c_str(),
                    GetPictureInfoString(m_Output).c_str());
        return false;
    }
    const int lines = sws_scale(m_Context, src, srcStride, 0, static_cast<int>(info.height), dst, dstStride);
    // sws_scale returns the number of output lines written; any other count is a failure, and out
    // stays unchanged because it is assigned only on success.
    if (lines != static_cast<int>(m_Output.height)) {
        m_Log.error("scaled %d of %llu lines", lines, static_cast<unsigned long long>(m_Output.height));
        return false;
    }
    out = scaled;
    return true;
}

} // namespace Cmf
