/*
 * Fills, completes and checks encoder and decoder settings records in place, keeping no state
 * beyond the constant tables. SetDefaults zeroes a record and sets a baseline, and SetDefaultParam
 * derives fields left at zero from fields already set. CheckValidity counts structural errors,
 * printing each through Report when a stream is given. CheckCoherency checks the profile against
 * the chroma mode and bit depth using the PROFILES table. It returns -1, 0 or, for the encoder,
 * the number of fields it corrected.
 */
#include "vendor/al/al_settings.h"

#include "vendor/al/al_format.h"

#include <cstring>

namespace {

constexpr uint16_t DEFAULT_WIDTH = 1920;
constexpr uint16_t DEFAULT_HEIGHT = 1080;
constexpr uint32_t DEFAULT_BIT_RATE = 4000000;
constexpr uint16_t DEFAULT_FRAME_RATE = 30;
constexpr uint16_t DEFAULT_CLOCK_RATIO = 1000;
constexpr uint8_t DEFAULT_LEVEL = 51;
constexpr uint32_t CPB_CLOCK = 90000;
constexpr int32_t DEFAULT_STACK_SIZE = 5;

// One row per known profile code: the largest chroma mode and luma bit depth that profile can
// carry.
struct ProfileRow_t {
    int32_t profile;
    AL_EChromaMode maxChroma;
    uint8_t maxBitDepth;
};

constexpr ProfileRow_t PROFILES[] = {
    {AL_PROFILE_AVC_BASELINE, AL_CHROMA_4_2_0, 8},
    {AL_PROFILE_AVC_C_BASELINE, AL_CHROMA_4_2_0, 8},
    {AL_PROFILE_AVC_MAIN, AL_CHROMA_4_2_0, 8},
    {AL_PROFILE_AVC_HIGH, AL_CHROMA_4_2_0, 8},
    {AL_PROFILE_AVC_HIGH10, AL_CHROMA_4_2_0, 10},
    {AL_PROFILE_AVC_HIGH_422, AL_CHROMA_4_2_2, 10},
    {AL_PROFILE_AVC_HIGH10_INTRA, AL_CHROMA_4_2_0, 10},
    {AL_PROFILE_AVC_HIGH_422_INTRA, AL_CHROMA_4_2_2, 10},
    {AL_PROFILE_HEVC_MAIN, AL_CHROMA_4_2_0, 8},
    {AL_PROFILE_HEVC_MAIN10, AL_CHROMA_4_2_0, 10},
    {AL_PROFILE_HEVC_MAIN_INTRA, AL_CHROMA_4_2_0, 8},
    {AL_PROFILE_HEVC_MAIN10_INTRA, AL_CHROMA_4_2_0, 10},
    {AL_PROFILE_HEVC_MAIN_422, AL_CHROMA_4_2_2, 8},
    {AL_PROFILE_HEVC_MAIN_422_10, AL_CHROMA_4_2_2, 10},
    {AL_PROFILE_HEVC_MAIN_422_10_INTRA, AL_CHROMA_4_2_2, 10},
};

constexpr uint32_t PIC_FORMATS[] = {
    AL_PIC_FORMAT_MONO_8, AL_PIC_FORMAT_420_8, AL_PIC_FORMAT_420_10, AL_PIC_FORMAT_422_8,
    AL_PIC_FORMAT_422_10, AL_PIC_FORMAT_444_8, AL_PIC_FORMAT_444_10,
};

// Linear scan over the seven listed formats; any other code, including 0, is unknown.
bool KnownPicFormat(uint32_t format)
{
    for (uint32_t known : PIC_FORMATS) {
        if (known == format) {
            return true;
        }
    }
    return false;
}

// Always returns 1 so callers can add the result to an error count; a null stream only silences
// the message.
int Report(FILE* out, const char* message)
{
    if (out) {
        fprintf(out, "%s\n", message);
    }
    return 1;
}

// -1 when the profile cannot carry the chroma mode and bit depth.
int CheckProfile(int32_t profile, AL_EChromaMode chroma, int bitDepth, FILE* out)
{
    // Start values are overwritten only when the profile is found; on failure they are never read.
    AL_EChromaMode maxChroma = AL_CHROMA_MONO;
    uint8_t maxBitDepth = 0;
    if (!AL_Profile_GetLimits(profile, &maxChroma, &maxBitDepth)) {
        Report(out, "Unknown profile");
        return -1;
    }
    // Chroma modes compare by enum order, mono < 4:2:0 < 4:2:2 < 4:4:4. For example, HEVC Main
    // (4:2:0, 8) with 4:2:2 chroma gives 2 > 1, so -1.
    if (chroma > maxChroma || bitDepth > maxBitDepth) {
        Report(out, "The profile cannot carry the chroma format or bit depth");
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

bool AL_Profile_GetLimits(int32_t profile, AL_EChromaMode* maxChroma, uint8_t* maxBitDepth)
{
    // The first row with an equal code wins; the outputs are left untouched when no row matches.
    for (const ProfileRow_t& row : PROFILES) {
        if (row.profile == profile) {
            *maxChroma = row.maxChroma;
            *maxBitDepth = row.maxBitDepth;
            return true;
        }
    }
    return false;
}

void AL_Settings_SetDefaults(AL_TEncSettings* settings)
{
    if (!settings) {
        return;
    }
    // Zeroing first leaves every field not set below at 0, such as uTier, uNumB and the QP modes.
    std::memset(settings, 0, sizeof(*settings));
    AL_TEncChanParam& channel = settings->tChParam;
    channel.uEncWidth = channel.uSrcWidth = DEFAULT_WIDTH;
    channel.uEncHeight = channel.uSrcHeight = DEFAULT_HEIGHT;
    channel.ePicFormat = AL_PIC_FORMAT_420_8;
    channel.uSrcBitDepth = 8;
    channel.eSrcMode = AL_SRC_NVX;
    channel.eProfile = AL_PROFILE_AVC_HIGH;
    channel.uLevel = DEFAULT_LEVEL;
    channel.uNumSlices = 1;
    // The IDR frequency is 0x7FFFFFFF, the largest signed 32-bit value, the same value
    // SetDefaultParam puts in for 0.
    channel.tGopParam = AL_TGopParam{AL_GOP_MODE_DEFAULT, 30, 0, 0x7FFFFFFF, 0, 0};
    AL_TRCParam& rc = channel.tRCParam;
    rc.eRCMode = AL_RC_CBR;
    // In 90 kHz ticks: initial removal delay 135000 (1.5 s), CPB size 270000 (3 s).
    rc.uInitialRemDelay = CPB_CLOCK * 3 / 2;
    rc.uCPBSize = CPB_CLOCK * 3;
    rc.uTargetBitRate = rc.uMaxBitRate = DEFAULT_BIT_RATE;
    rc.uFrameRate = DEFAULT_FRAME_RATE;
    rc.uClkRatio = DEFAULT_CLOCK_RATIO;
    rc.iInitialQP = 30;
    // The same QP bounds for all three slice types, B, P and I.
    for (int i = 0; i < 3; ++i) {
        rc.iMinQP[i] = 0;
        rc.iMaxQP[i] = 51;
    }
    settings->eColourDescription = AL_COLOUR_DESC_UNSPECIFIED;
    settings->eTransferCharacteristics = AL_TRANSFER_CHARAC_UNSPECIFIED;
    settings->eColourMatrixCoeffs = AL_COLOUR_MAT_COEFF_UNSPECIFIED;
    settings->bEnablePrefetch = 0;
}

void AL_Settings_SetDefaultParam(AL_TEncSettings* settings)
{
    if (!settings) {
        return;
    }
    AL_TEncChanParam& channel = settings->tChParam;
    // Source size falls back to the encoded size only when the caller left it at 0.
    if (channel.uSrcWidth == 0) {
        channel.uSrcWidth = channel.uEncWidth;
    }
    if (channel.uSrcHeight == 0) {
        channel.uSrcHeight = channel.uEncHeight;
    }
    if (channel.uSrcBitDepth == 0) {
        // Low nibble of the picture format, so 0x1AA gives 10 and 0x188 gives 8.
        channel.uSrcBitDepth = AL_GET_BITDEPTH_LUMA(channel.ePicFormat);
    }
    AL_TRCParam& rc = channel.tRCParam;
    // Raises the maximum bit rate to the target, never lowers the target.
    if (rc.uMaxBitRate < rc.uTargetBitRate) {
        rc.uMaxBitRate = rc.uTargetBitRate;
    }
    if (rc.uClkRatio == 0) {
        rc.uClkRatio = DEFAULT_CLOCK_RATIO;
    }
    if (channel.tGopParam.uFreqIDR == 0) {
        channel.tGopParam.uFreqIDR = 0x7FFFFFFF;
    }
}

int AL_Settings_CheckValidity(AL_TEncSettings* settings, AL_TEncChanParam* channel, FILE* out)
{
    if (!settings || !channel) {
        // A null record still counts as one error.
        return Report(out, "No settings");
    }
    int errors = 0;
    // Each failed check adds exactly one to the count; 0 means no error was found.
    if (channel->uEncWidth == 0 || channel->uEncHeight == 0 || channel->uSrcWidth == 0 || channel->uSrcHeight == 0) {
        errors += Report(out, "Invalid picture size");
    }
    if (!KnownPicFormat(channel->ePicFormat)) {
        errors += Report(out, "Unknown picture format");
    }
    if (channel->uNumSlices == 0) {
        errors += Report(out, "Invalid number of slices");
    }
    if (channel->tRCParam.uFrameRate == 0 || channel->tRCParam.uClkRatio == 0) {
        errors += Report(out, "Invalid frame rate");
    }
    return errors;
}

int AL_Settings_CheckCoherency(AL_TEncSettings* settings, AL_TEncChanParam* channel, TFourCC fourCC, FILE* out)
{
    // Null input gives -1 without printing anything.
    if (!settings || !channel) {
        return -1;
    }
    // Chroma mode is bits 8-11 and luma depth bits 0-3 of the format; 0x2AA gives 4:2:2 at 10
    // bits.
    const AL_EChromaMode chroma = AL_GET_CHROMA_MODE(channel->ePicFormat);
    const uint8_t bitDepth = AL_GET_BITDEPTH_LUMA(channel->ePicFormat);
    if (CheckProfile(channel->eProfile, chroma, bitDepth, out) < 0) {
        return -1;
    }
    // A FourCC of 0 skips this comparison.
    if (fourCC != 0 && (AL_GetChromaMode(fourCC) != chroma || AL_GetBitDepth(fourCC) != bitDepth)) {
        Report(out, "The source FourCC disagrees with the picture format");
        return -1;
    }
    int corrections = 0;
    if (channel->uLevel == 0) {
        channel->uLevel = DEFAULT_LEVEL;
        ++corrections;
    }
    // AL_IS_HEVC_PROFILE tests for top byte 0x01, so AVC codes such as 0x64 have their tier forced
    // back to 0.
    if (!AL_IS_HEVC_PROFILE(channel->eProfile) && channel->uTier != 0) {
        channel->uTier = 0;
        ++corrections;
    }
    // Returns 0 when nothing was changed; the record has already been corrected in place.
    return corrections;
}

void AL_DecSettings_SetDefaults(AL_TDecSettings* settings)
{
    if (!settings) {
        return;
    }
    // Everything not set below stays 0 or false, including bSplitInput and the whole tStream.
    std::memset(settings, 0, sizeof(*settings));
    settings->eCodec = AL_CODEC_AVC;
    settings->iStackSize = DEFAULT_STACK_SIZE;
    settings->eFBStorageMode = AL_FB_RASTER;
    settings->eDecUnit = AL_AU_UNIT;
    settings->eDpbMode = AL_DPB_NORMAL;
}

void AL_DecSettings_SetDefaultParam(AL_TDecSettings* settings)
{
    if (settings && settings->iStackSize <= 0) {
        settings->iStackSize = DEFAULT_STACK_SIZE;
    }
}

int AL_DecSettings_CheckValidity(AL_TDecSettings* settings, FILE* out)
{
    if (!settings) {
        return Report(out, "No settings");
    }
    int errors = 0;
    if (settings->eCodec != AL_CODEC_AVC && settings->eCodec != AL_CODEC_HEVC) {
        errors += Report(out, "Unknown codec");
    }
    if (settings->iStackSize <= 0) {
        errors += Report(out, "Invalid stack size");
    }
    // Only a split-input decoder is told its stream before parsing one.
    const AL_TStreamSettings& stream = settings->tStream;
    if (settings->bSplitInput) {
        if (stream.tDim.iWidth <= 0 || stream.tDim.iHeight <= 0) {
            errors += Report(out, "Invalid stream size");
        }
        // Chroma must lie in mono to 4:4:4 and bit depth must be exactly 8 or 10.
        if (stream.eChroma < AL_CHROMA_MONO || stream.eChroma >= AL_CHROMA_MAX_ENUM ||
            (stream.iBitDepth != 8 && stream.iBitDepth != 10)) {
            errors += Report(out, "Unknown stream format");
        }
    }
    return errors;
}

int AL_DecSettings_CheckCoherency(AL_TDecSettings* settings, FILE* out)
{
    if (!settings) {
        return -1;
    }
    const AL_TStreamSettings& stream = settings->tStream;
    // Profile 0 means none was given and passes.
    if (!settings->bSplitInput || stream.iProfileIdc == 0) {
        return 0;
    }
    if (CheckProfile(stream.iProfileIdc, stream.eChroma, stream.iBitDepth, out) < 0) {
        return -1;
    }
    const bool hevc = AL_IS_HEVC_PROFILE(stream.iProfileIdc);
    // Fails when the profile's family differs from eCodec; for example, 0x6E (AVC High 10) with
    // AL_CODEC_HEVC.
    if (hevc != (settings->eCodec == AL_CODEC_HEVC)) {
        Report(out, "The profile belongs to the other codec");
        return -1;
    }
    return 0;
}

} // extern "C"
