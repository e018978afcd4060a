/*
 * Equality of codec descriptions and their one-line log text, both built from the same four
 * fields.
 */
#include "cmf/VideoCodecInfo.h"

#include <cstdio>

namespace Cmf {

bool VideoCodecInfo_t::operator==(const VideoCodecInfo_t& other) const
{
    // The picture part is compared with PictureInfo_t's own equality; operator!= and
    // VideoDataExtractor's re-announcement test both rest on this.
    return profile == other.profile && level == other.level && tier == other.tier && picture == other.picture;
}

std::string GetVideoCodecInfoString(const VideoCodecInfo_t& info)
{
    char text[192];
    const PictureInfo_t& p = info.picture;
    // The 192-byte buffer is the cap: snprintf cuts longer text. Each field is cast to fit its
    // format specifier.
    std::snprintf(text, sizeof(text), "profile %d, level %d, tier %d, %llux%llu, %u/%u fps, pixel format %d%s, scan %u",
                  static_cast<int>(info.profile), static_cast<int>(info.level), static_cast<int>(info.tier),
                  static_cast<unsigned long long>(p.width), static_cast<unsigned long long>(p.height),
                  p.frameRate.numerator, p.frameRate.denominator, static_cast<int>(p.pixelFormat.format),
                  p.pixelFormat.hardware ? " (hardware)" : "", static_cast<unsigned>(p.scanType));
    return text;
}

} // namespace Cmf
