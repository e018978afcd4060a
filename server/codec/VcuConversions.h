#pragma once
// Translations between the media framework's picture and codec descriptions and the hardware
// codec library: profile, level, tier, scan, chroma and pixel-format codes, FourCCs, HDR10
// metadata both ways, the default maximum QP, pictures into and out of codec buffers, and the
// free contiguous memory. Stateless; any thread. Diagnostics go to standard output with
// printf, not to the log. Nothing throws except the software copy when memory runs out.
#include "cmf/Picture.h"
#include "cmf/PictureInfo.h"
#include "cmf/VideoCodecInfo.h"
#include "codec/VcuPictureInfo.h"
#include "common/VideoTypes.h"
#include "vendor/al/al_buffer.h"
#include "vendor/al/al_metadata.h"
#include "vendor/al/al_types.h"
#include "vendor/xvidc/xvidc.h"

#include <cstdint>
#include <memory>

// Profiles and levels the hardware codec takes for the codec (isAvc: H.264, else H.265).
bool CheckVcuCodecProfile(Cmf::VideoCodecInfo_t::Profile_e profile, bool isAvc);
bool CheckVcuCodecLevel(Cmf::VideoCodecInfo_t::Level_e level, bool isAvc);
// The library's profile code; -1 for a profile it has none for.
int32_t ConvertVideoProfileToVcuProfile(Cmf::VideoCodecInfo_t::Profile_e profile);
// Ten times the level number; 0 for level 1b and unknown levels.
uint8_t ConvertVideoLevelToVcuLevel(Cmf::VideoCodecInfo_t::Level_e level);
// 1 for the high tier, 0 otherwise.
uint8_t ConvertVideoTierToVcuTier(Cmf::VideoCodecInfo_t::Tier_e tier);
AL_ESequenceMode ConvertVideoScanTypeToVcuSequenceMode(Cmf::PictureInfo_t::ScanType_e scanType);
AL_EChromaMode ConvertVideoChromaToVcuChroma(Cmf::PictureInfo_t::ChromaFormat_e chroma);
// The library's picture format code; 4:0:0 at 8 bits for unknown formats.
AL_EPicFormat ConvertVideoFormatToVcuPicFormat(Cmf::PictureInfo_t::PixelFormat_e format);
// 0 when the format has none (planar hardware pictures among them).
uint32_t GetVideoFormatFourCC(Cmf::PictureInfo_t::PixelFormat_t format);
// Format -1 for a chroma mode or bit depth without one (prints "Unsupported bit depth").
Cmf::PictureInfo_t::PixelFormat_t ConvertToPicturePixelFormat(AL_EChromaMode chroma, uint8_t bitDepth, bool hardware);
// XVIDC_CSF_UNKNOWN for a format the frame buffers do not take.
XVidC_ColorFormat ConvertPixelFormatToXilinxColorFormat(Cmf::PictureInfo_t::PixelFormat_e format);

// Values whose presence flag is clear are not copied (left zero).
AL_THDRSEIs ConvertHdr10MetaToXilinxHdr10Meta(const Hdr10Meta_t& meta);
Hdr10Meta_t ConvertXilinxHdr10MetaToHdr10Meta(const AL_THDRSEIs& seis);

// Largest QP for the slice type (2 I, 1 P, 0 B); the flags are "encode mode 1" and
// "automatic bit rate".
int32_t CaculateMaxQp(AL_ESliceType sliceType, bool lowLatencyMode, bool autoBitrate, uint32_t bitrate);

// The description or buffer of a hardware picture; empty (with "Not Vcu HW frame") for a
// software picture, empty for a description of another type.
std::shared_ptr<VcuPictureInfo_t> GetVcuPicInfoFromHwPicture(const Cmf::Picture& picture);
std::shared_ptr<AL_TBuffer> GetVcuFrameFromHwPicture(const Cmf::Picture& picture);
// Copies a software picture's channels whole into the buffer's planes; false (buffer
// untouched) when the FourCCs differ or a channel does not fit the buffer or its plane.
bool GetVcuFrameFromSwPicture(const Cmf::Picture& picture, std::shared_ptr<AL_TBuffer> buffer);
// A decoded frame as a software view of its planes (the caller keeps the buffer alive) or
// as a hardware picture holding a reference on it; empty for an unsupported format or a
// buffer without pixel-map metadata.
Cmf::Picture ConvertVcuFrameToSwPicture(AL_TBuffer* buffer, t_InfoDecode* info);
Cmf::Picture ConvertVcuFrameToHwPicture(AL_TBuffer* buffer, t_InfoDecode* info);
// A software copy of a hardware picture's planes without their padding; empty when the
// picture is not a hardware picture or a line is longer than its pitch.
Cmf::Picture ConvertHwPictureToSwPicture(const Cmf::Picture& picture);

// "CmaFree" of "/proc/meminfo" in kB; 0 when it cannot be read.
uint32_t GetCmaFreeSizeFromSystem();
