// The encoder's codec context: settings from the stored configuration, the codec channel and
// its two pools. Runs on the encode thread (and on the drain and destruction paths once that
// thread no longer touches the context).
#include "codec/VcuEncoder.h"

#include "codec/VcuConversions.h"
#include "vendor/al/al_format.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

// ORed into the SEI flags only when HDR10 metadata is present.
constexpr uint32_t SEI_HDR10_FLAGS = 0x18;
// 500 ms of initial delay becomes 45000, and a 1000 ms buffer becomes 90000.
constexpr uint32_t CPB_CLOCK_UNITS_PER_MS = 90; // 90000 per second
constexpr uint16_t MAX_STREAM_SECTIONS = 404;
constexpr int SLICE_B = 0;
constexpr int SLICE_P = 1;
constexpr int SLICE_I = 2;

bool HasHdr10(const Hdr10Meta_t& meta)
{
    return meta.masteringPresent || meta.lightLevelPresent;
}

std::string Describe(const Cmf::PictureInfo_t& picture)
{
    // snprintf cuts any description longer than 127 characters.
    char text[128];
    std::snprintf(text, sizeof(text), "%llux%llu %u/%u format %d%s", static_cast<unsigned long long>(picture.width),
                  static_cast<unsigned long long>(picture.height), picture.frameRate.numerator,
                  picture.frameRate.denominator, static_cast<int>(picture.pixelFormat.format),
                  picture.pixelFormat.hardware ? " hw" : "");
    return text;
}

// The profiles whose pictures the mitigated size may not hold need room for a whole raw
// picture.
bool NeedsFullNalSize(uint32_t profile)
{
    // Tests flag bits of the codec profile value; a match makes InitSinkBufPool use the full
    // stream size instead of the mitigated one.
    const bool flagged = (profile & (1u << 20)) && !(profile & (1u << 21)) && (profile >> 24) == 0;
    return flagged && ((profile & 0xff0000ffu) == 0x2c || (profile & (1u << 11)));
}

} // namespace

std::string VcuEncoder::RefusedSettings(const VcuEncodeConfig_t& config) const
{
    // Reads the settings FillSettings left for the refused attempt. Level 51 prints as 5.1, and
    // the rate prints as frames times 1000 over the clock ratio, so 60 whole frames read
    // 60000/1000.
    const AL_TEncChanParam& channel = m_Settings.tChParam;
    char text[192];
    std::snprintf(text, sizeof(text), "%s, profile 0x%X, level %u.%u%s, %u slices, %ux%u at %u/%u",
                  Describe(config.picture).c_str(), static_cast<unsigned>(channel.eProfile), channel.uLevel / 10,
                  channel.uLevel % 10, channel.uTier ? " high tier" : "", channel.uNumSlices, channel.uEncWidth,
                  channel.uEncHeight, channel.tRCParam.uFrameRate * 1000u,
                  static_cast<unsigned>(channel.tRCParam.uClkRatio));
    return text;
}

void VcuEncoder::FillSettings(const VcuEncodeConfig_t& config)
{
    // Starting from library defaults carries nothing over from the previous configuration; HDR10
    // metadata then turns on the HDR SEIs and BT.2020 colour with PQ transfer.
    AL_Settings_SetDefaults(&m_Settings);
    AL_TEncChanParam& channel = m_Settings.tChParam;
    const bool hdr = HasHdr10(config.hdr10Meta);
    if (hdr) {
        m_Settings.uEnableSEI |= SEI_HDR10_FLAGS;
        m_Settings.eColourDescription = AL_COLOUR_DESC_BT_2020;
        m_Settings.eTransferCharacteristics = AL_TRANSFER_CHARAC_BT_2100_PQ;
        m_Settings.eColourMatrixCoeffs = AL_COLOUR_MAT_COEFF_BT_2100_YCBCR;
    }
    m_Settings.bEnablePrefetch = config.prefetchState ? 1 : 0;
    const VcuQpCtrlMode_t qp = GetQpCtrlMode(static_cast<int32_t>(config.codecUnitQpMode));
    channel.eQpCtrlMode = qp.control;
    channel.eQpTableMode = qp.table;
    // Source and encoded sizes are set equal, and both are narrowed to 16 bits.
    channel.uEncWidth = channel.uSrcWidth = static_cast<uint16_t>(config.picture.width);
    channel.uEncHeight = channel.uSrcHeight = static_cast<uint16_t>(config.picture.height);
    channel.ePicFormat = ConvertVideoFormatToVcuPicFormat(config.picture.pixelFormat.format);
    channel.uSrcBitDepth = Cmf::GetPictureBitDepth(config.picture.pixelFormat.format);
    const bool isAvc = m_Codec == Vcu::CODEC_AVC;
    // An invalid profile or level leaves profile, level and tier at the library defaults rather
    // than setting half a pair; the tier is converted for HEVC only.
    if (CheckVcuCodecProfile(config.profile, isAvc) && CheckVcuCodecLevel(config.level, isAvc)) {
        channel.eProfile = ConvertVideoProfileToVcuProfile(config.profile);
        channel.uLevel = ConvertVideoLevelToVcuLevel(config.level);
        channel.uTier = isAvc ? 0 : ConvertVideoTierToVcuTier(config.hevcTier);
    }
    channel.uNumSlices = static_cast<uint16_t>(config.numSlices);
    // Subframe latency follows the low-latency rate mode; InitSinkBufPool later turns it into two
    // stream buffers per slice.
    channel.bSubframeLatency = config.rateCtrlMode == VCU_RATE_CTRL_MODE_LOW_LATENCY;
    SW_LOG_DEBUG(m_Log, "chan: %d %d %d %d %d", channel.ePicFormat, channel.uSrcBitDepth, channel.eProfile,
                 channel.uLevel, channel.uNumSlices);

    AL_TGopParam& gop = channel.tGopParam;
    gop.eMode = ConvertGopCtrlMode(static_cast<int32_t>(config.gopCtrlMode));
    gop.uGopLength = static_cast<uint16_t>(config.gopLength);
    gop.uNumB = static_cast<uint8_t>(config.numBFrames);
    gop.uFreqIDR = static_cast<uint32_t>(config.freqIdr);
    gop.eGdrMode = ConvertGdrMode(static_cast<int32_t>(config.gopGdrMode));
    gop.uFreqRP = config.freqRp;
    SW_LOG_DEBUG(m_Log, "gop: %d %d %d %d %d", gop.uGopLength, gop.uFreqIDR, gop.uNumB, gop.eMode, gop.eGdrMode);

    AL_TRCParam& rc = channel.tRCParam;
    rc.eRCMode = ConvertRateCtrlMode(static_cast<int32_t>(config.rateCtrlMode));
    rc.uInitialRemDelay = config.initialDelayMs * CPB_CLOCK_UNITS_PER_MS;
    rc.uCPBSize = config.cpbSizeMs * CPB_CLOCK_UNITS_PER_MS;
    rc.uTargetBitRate = static_cast<uint32_t>(config.targetBitrate);
    rc.uMaxBitRate = config.maxBitrate;
    const VcuFrameRate_t rate = ConvertVcuFrameRate(config.picture.frameRate);
    rc.uFrameRate = rate.frameRate;
    rc.uClkRatio = rate.clockRatio;
    rc.iInitialQP = static_cast<int16_t>(config.sliceQp);
    const int32_t minQp[3] = {config.minQpB, config.minQpP, config.minQpI};
    const int32_t maxQp[3] = {config.maxQpB, config.maxQpP, config.maxQpI};
    const uint32_t maxKb[3] = {config.maxPictureSizeKbB, config.maxPictureSizeKbP, config.maxPictureSizeKbI};
    // Each slice type takes its limits from the matching array entry, and picture sizes are
    // multiplied by 1000, so 25000 becomes 25,000,000.
    for (int slice : {SLICE_B, SLICE_P, SLICE_I}) {
        rc.iMinQP[slice] = static_cast<int16_t>(minQp[slice]);
        rc.iMaxQP[slice] = static_cast<int16_t>(maxQp[slice]);
        rc.pMaxPictureSize[slice] = 1000 * maxKb[slice];
    }
    SW_LOG_DEBUG(m_Log, "rc: %d %d %d %d %d %d %d", rc.uCPBSize, rc.uInitialRemDelay, rc.eRCMode, rc.uMaxBitRate,
                 rc.uTargetBitRate, rc.uFrameRate, rc.uClkRatio);
    SW_LOG_DEBUG(m_Log, "rc: minqp %d %d %d, maxqp %d %d %d, picsize %d %d %d", rc.iMinQP[SLICE_I], rc.iMinQP[SLICE_P],
                 rc.iMinQP[SLICE_B], rc.iMaxQP[SLICE_I], rc.iMaxQP[SLICE_P], rc.iMaxQP[SLICE_B],
                 rc.pMaxPictureSize[SLICE_I], rc.pMaxPictureSize[SLICE_P], rc.pMaxPictureSize[SLICE_B]);
}

bool VcuEncoder::AllocateEncoderContext()
{
    // Works on a copy, so Configure can store a new record meanwhile; that change comes with its
    // own token.
    const VcuEncodeConfig_t config = CopyConfig();
    SW_LOG_DEBUG(m_Log, "Setup VCU encoder: %s", Describe(config.picture).c_str());
    if (config.picture.pixelFormat.format == Cmf::PictureInfo_t::PIXEL_FORMAT_NONE) {
        SW_LOG_ERROR(m_Log, "VcuEncoder:: Invalid frame! This should never happen");
        return false;
    }
    FillSettings(config);
    // Parameters derived from the filled channel are added before both checks, which print their
    // findings to stdout.
    AL_Settings_SetDefaultParam(&m_Settings);
    if (AL_Settings_CheckValidity(&m_Settings, &m_Settings.tChParam, stdout) != 0) {
        SW_LOG_ERROR(m_Log, "Invalid settings");
        return false;
    }
    if (AL_Settings_CheckCoherency(&m_Settings, &m_Settings.tChParam, GetVideoFormatFourCC(config.picture.pixelFormat),
                                   stdout) == -1) {
        m_Log.fatal("%s()%d: Fatal coherency error in settings", __func__, __LINE__);
        return false;
    }
    AL_HEncoder handle = nullptr;
    const AL_ERR code = AL_Encoder_Create(&handle, m_Scheduler, m_Allocator, &m_Settings,
                                          &VcuEncoderHandOff::EncodingCallback, &m_HandOff);
    // A code above 127 or a null handle counts as a refusal.
    if (code > 127 || !handle) {
        // Every later token retries the same settings: the refusal is an error once, with the
        // settings the codec refused, and a debug line after that.
        const std::string refused = RefusedSettings(config);
        if (refused != m_RefusedSettings) {
            SW_LOG_ERROR(m_Log, "Create encoder failed: %s, error code: 0x%X; refused settings: %s",
                         AL_Codec_ErrorToString(code), code, refused.c_str());
            m_RefusedSettings = refused;
        } else {
            SW_LOG_DEBUG(m_Log, "Create encoder failed: %s, error code: 0x%X; refused settings: %s",
                         AL_Codec_ErrorToString(code), code, refused.c_str());
        }
        return false;
    }
    // Cleared on success, so a later refusal of the same settings is logged as an error again.
    m_RefusedSettings.clear();
    // The handle is stored before the pools are set up, because InitSinkBufPool hands its stream
    // buffers to m_Handle.
    m_Handle = handle;
    m_HandOff.SetHandle(handle);
    if (HasHdr10(config.hdr10Meta)) {
        const AL_THDRSEIs seis = ConvertHdr10MetaToXilinxHdr10Meta(config.hdr10Meta);
        AL_Encoder_SetHDRSEIs(handle, &seis);
        SW_LOG_DEBUG(m_Log, "Enable HDR10 with SEI flag: %X", m_Settings.uEnableSEI);
    }
    (void)InitSrcBufPool();
    (void)InitSinkBufPool(config);
    m_HandOff.ResetFrameCounter();
    // Set last, so RequestPicture lends source buffers only once both pools exist.
    m_ContextReady.store(true, std::memory_order_release);
    return true;
}

void VcuEncoder::DeleteEncoderContext()
{
    SW_LOG_DEBUG(m_Log, "Destory VCU encoder contex");
    // Cleared before anything is freed, so RequestPicture stops lending.
    m_ContextReady.store(false, std::memory_order_release);
    AL_HEncoder handle = m_Handle.exchange(nullptr);
    // The channel stops its thread first, so no callback reads the handle once it is gone.
    AL_Encoder_Destroy(handle);
    m_HandOff.SetHandle(nullptr);
    UninitSrcBufPool();
    UninitSinkBufPool();
}

bool VcuEncoder::InitSrcBufPool()
{
    const AL_TEncChanParam& channel = m_Settings.tChParam;
    const AL_EFbStorageMode storage = AL_GetSrcStorageMode(channel.eSrcMode);
    const AL_EChromaMode chroma = AL_GET_CHROMA_MODE(channel.ePicFormat);
    const AL_TPicFormat format =
        AL_EncGetSrcPicFormat(chroma, channel.uSrcBitDepth, storage, AL_IsSrcCompressed(channel.eSrcMode));
    const TFourCC fourCC = AL_GetFourCC(format);
    // Old chunks are cleared so that a rebuild describes only the new format.
    m_SrcPool.ClearChunks();
    m_SrcPool.SetFormat({channel.uSrcWidth, channel.uSrcHeight}, fourCC);
    const int32_t minPitch = AL_EncGetMinPitch(channel.uSrcWidth, AL_GetBitDepth(fourCC), AL_GetStorageMode(fourCC));
    AL_EPlaneId planes[AL_PLANE_MAX_ENUM];
    const int count = AL_Plane_GetBufferPixelPlanes(format, planes);
    // The height rounds up to a multiple of 8: 1080 stays 1080, and 1082 becomes 1088.
    const int32_t height = (channel.uSrcHeight + 7) / 8 * 8;
    std::vector<AL_TPlaneDescription> descriptions;
    int32_t size = 0;
    // Planes lie back to back in one chunk: each plane's offset is the sum of the earlier planes'
    // sizes. Luma uses the minimum pitch and chroma the pitch derived from it.
    for (int i = 0; i < count; ++i) {
        const int32_t pitch = planes[i] == AL_PLANE_Y ? minPitch : AL_GetChromaPitch(fourCC, minPitch);
        descriptions.push_back({planes[i], size, pitch});
        size +=
            static_cast<int32_t>(AL_GetAllocSizeSrc_PixPlane(channel.eSrcMode, minPitch, height, chroma, planes[i]));
    }
    // All 16 source buffers share this one-chunk layout.
    if (!m_SrcPool.AddChunk(static_cast<size_t>(size), descriptions) ||
        !m_SrcPool.Init(m_Allocator, SRC_BUFFER_NUM, "input")) {
        SW_LOG_ERROR(m_Log, "Source buffer pool of %d bytes per picture failed", size);
        return false;
    }
    return true;
}

void VcuEncoder::UninitSrcBufPool()
{
    SW_LOG_DEBUG(m_Log, "Uninit src buffer pool");
    m_SrcPool.Uninit();
}

bool VcuEncoder::InitSinkBufPool(const VcuEncodeConfig_t& config)
{
    const AL_TEncChanParam& channel = m_Settings.tChParam;
    const AL_TDimension dimension{channel.uEncWidth, channel.uEncHeight};
    const AL_EChromaMode chroma = AL_GET_CHROMA_MODE(channel.ePicFormat);
    // Sized for the deeper of the luma and chroma bit depths.
    const int bitDepth = std::max(AL_GET_BITDEPTH_LUMA(channel.ePicFormat), AL_GET_BITDEPTH_CHROMA(channel.ePicFormat));
    int32_t size = AL_GetMitigatedMaxNalSize(dimension, chroma, bitDepth);
    if (NeedsFullNalSize(static_cast<uint32_t>(channel.eProfile))) {
        size = AL_GetMaxNalSize(dimension, chroma, bitDepth, channel.eProfile, channel.uLevel);
    }
    if (size < 0) {
        SW_LOG_ERROR(m_Log, "Stream buffer size error %lu", static_cast<unsigned long>(size));
        return false;
    }
    // Subframe latency takes two buffers per slice, so 8 slices give 16 buffers; otherwise the
    // count is 2.
    const uint32_t count = channel.bSubframeLatency ? 2 * config.numSlices : SINK_BUFFER_NUM;
    AL_TStreamMetaData* meta = AL_StreamMetaData_Create(MAX_STREAM_SECTIONS);
    if (!m_SinkPool.Init(m_Allocator, count, static_cast<size_t>(size), "stream",
                         reinterpret_cast<AL_TMetaData*>(meta))) {
        SW_LOG_ERROR(m_Log, "Stream buffer pool of %u buffers of %d bytes failed", count, size);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Each buffer is handed to the codec and this reference is then dropped; a failure part
        // way returns false with the remaining buffers left in the pool.
        AL_TBuffer* buffer = m_SinkPool.GetBuffer(AL_BUF_MODE_NONBLOCK);
        if (!buffer) {
            SW_LOG_ERROR(m_Log, "Get null stream buffer");
            return false;
        }
        const bool given = AL_Encoder_PutStreamBuffer(m_Handle, buffer);
        AL_Buffer_Unref(buffer);
        if (!given) {
            SW_LOG_ERROR(m_Log, "Push stream buffer to VCU encoder failed");
            return false;
        }
    }
    return true;
}

void VcuEncoder::UninitSinkBufPool()
{
    SW_LOG_DEBUG(m_Log, "Uninit sink buffer pool");
    m_SinkPool.Deinit();
}
