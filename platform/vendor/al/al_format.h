#pragma once
// Stand-in for the codec library's picture-format, pitch and size helpers. Only raster
// storage of the four FourCCs of vendor/al/al_metadata.h is laid out; every other format
// has FourCC 0 and no planes. Pure functions, any thread.
//
// Pitches are the bytes of a line rounded up to 32; a plane's size is its pitch times its
// lines, the luma lines rounded up to 8 and the 4:2:0 chroma plane half as many.
#include "vendor/al/al_types.h"

#include <stdbool.h>

// How a picture's samples are stored.
typedef struct AL_TPicFormat {
    AL_EChromaMode eChromaMode;
    uint8_t uBitDepth;
    AL_EFbStorageMode eStorageMode;
    AL_EChromaOrder eChromaOrder;
    bool bCompressed;
} AL_TPicFormat;

#define AL_PITCH_ALIGNMENT 32
#define AL_HEIGHT_ALIGNMENT 8

#ifdef __cplusplus
extern "C" {
#endif

// 0 for a format the stand-in does not lay out.
TFourCC AL_GetFourCC(AL_TPicFormat format);
TFourCC AL_GetDecFourCC(AL_TPicFormat format);
// What a FourCC holds; a FourCC not laid out gives no chroma, bit depth 0.
AL_EChromaOrder AL_GetChromaOrder(TFourCC fourCC);
AL_EChromaMode AL_GetChromaMode(TFourCC fourCC);
uint8_t AL_GetBitDepth(TFourCC fourCC);
AL_EFbStorageMode AL_GetStorageMode(TFourCC fourCC);
bool AL_IsSemiPlanar(TFourCC fourCC);

AL_EFbStorageMode AL_GetSrcStorageMode(AL_ESrcMode srcMode);
bool AL_IsSrcCompressed(AL_ESrcMode srcMode);
AL_TPicFormat AL_EncGetSrcPicFormat(AL_EChromaMode chromaMode, uint8_t bitDepth, AL_EFbStorageMode storageMode,
                                    bool compressed);
AL_TPicFormat AL_GetDecPicFormat(AL_EChromaMode chromaMode, uint8_t bitDepth, AL_EFbStorageMode storageMode,
                                 bool compressed);

// The planes a buffer of the format holds, in memory order; their count (at most
// AL_PLANE_MAX_ENUM).
int AL_Plane_GetBufferPixelPlanes(AL_TPicFormat format, AL_EPlaneId planes[AL_PLANE_MAX_ENUM]);

// Smallest pitch of a line of width samples; 0 for a bit depth other than 8 or 10.
int32_t AL_EncGetMinPitch(int32_t width, uint8_t bitDepth, AL_EFbStorageMode storageMode);
int32_t AL_Decoder_GetMinPitch(int32_t width, uint8_t bitDepth, AL_EFbStorageMode storageMode);
// Pitch of the chroma plane of a buffer whose luma pitch is lumaPitch.
int32_t AL_GetChromaPitch(TFourCC fourCC, int32_t lumaPitch);

// Bytes of one plane; 0 for a plane the chroma mode does not have.
uint32_t AL_GetAllocSizeSrc_PixPlane(AL_ESrcMode srcMode, int32_t pitch, int32_t height, AL_EChromaMode chromaMode,
                                     AL_EPlaneId planeId);
uint32_t AL_DecGetAllocSize_Frame_PixPlane(const AL_TPicFormat* format, AL_TDimension dimension, int32_t pitch,
                                           AL_EPlaneId planeId);

// The sample at index of a line of an XV15 or XV20 plane, and its writer (the other two
// samples of the word and its top bits are kept).
uint16_t AL_XvGetSample(const uint8_t* line, int32_t index);
void AL_XvSetSample(uint8_t* line, int32_t index, uint16_t value);

// Room a coded picture may take: the raw picture plus headers (AL_GetMaxNalSize), or half of
// it for the usual streams (AL_GetMitigatedMaxNalSize). -1 for a bad size or bit depth.
int32_t AL_GetMaxNalSize(AL_TDimension dimension, AL_EChromaMode chromaMode, int bitDepth, int32_t profile,
                         int32_t level);
int32_t AL_GetMitigatedMaxNalSize(AL_TDimension dimension, AL_EChromaMode chromaMode, int bitDepth);

#ifdef __cplusplus
}
#endif
