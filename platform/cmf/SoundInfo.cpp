/*
 * Maps a format word to its channel count: only FORMAT_S32_STEREO is known, giving 2.
 */
#include "cmf/SoundInfo.h"

namespace Cmf {

size_t GetSoundChannelCount(uint32_t format)
{
    switch (format) {
    case SoundInfo_t::FORMAT_S32_STEREO: return 2;
    default: return 0;
    }
}

} // namespace Cmf
