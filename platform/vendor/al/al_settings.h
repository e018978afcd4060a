#pragma once
// Stand-in for the codec library's encoder and decoder settings. SetDefaults gives a
// 1920x1080 4:2:0 8-bit H.264 High channel (the decoder: H.264, nothing preallocated);
// SetDefaultParam fills what a caller left at 0 from what it set; CheckValidity counts the
// errors it finds (a zero size, an unknown picture format, no slice), printing one line per
// error to out when given; CheckCoherency gives -1 when the profile cannot carry the
// picture's chroma format or bit depth (or the source FourCC disagrees with the picture
// format), else the number of values it corrected. Pure functions on the caller's record.
//
// Profile codes: the low byte is the standard's profile_idc; HEVC profiles have bit 24 set
// and their range-extension constraint flags in bits 8-23, AVC profiles their constraint
// flags in bits 8-15.
#include "vendor/al/al_metadata.h"
#include "vendor/al/al_types.h"

#include <stdbool.h>
#include <stdio.h>

typedef enum e_Codec {
    AL_CODEC_AVC = 0,
    AL_CODEC_HEVC = 1,
} AL_ECodec;

typedef enum e_Profile {
    AL_PROFILE_AVC_BASELINE = 0x42,
    AL_PROFILE_AVC_C_BASELINE = 0x242,
    AL_PROFILE_AVC_MAIN = 0x4D,
    AL_PROFILE_AVC_HIGH = 0x64,
    AL_PROFILE_AVC_HIGH10 = 0x6E,
    AL_PROFILE_AVC_HIGH_422 = 0x7A,
    AL_PROFILE_AVC_HIGH10_INTRA = 0x86E,
    AL_PROFILE_AVC_HIGH_422_INTRA = 0x87A,
    AL_PROFILE_HEVC_MAIN = 0x1000001,
    AL_PROFILE_HEVC_MAIN10 = 0x1000002,
    AL_PROFILE_HEVC_MAIN_INTRA = 0x1FA0004,
    AL_PROFILE_HEVC_MAIN10_INTRA = 0x1DA0004,
    AL_PROFILE_HEVC_MAIN_422 = 0x1F08004,
    AL_PROFILE_HEVC_MAIN_422_10 = 0x1D08004,
    AL_PROFILE_HEVC_MAIN_422_10_INTRA = 0x1D20004,
} AL_EProfile;

#define AL_IS_HEVC_PROFILE(profile) (((uint32_t)(profile)&0xFF000000u) == 0x1000000u)

// GOP structures; AL_GOP_MODE_INVALID for a code the caller does not know.
typedef enum e_GopCtrlMode {
    AL_GOP_MODE_DEFAULT = 0x02,
    AL_GOP_MODE_PYRAMIDAL = 0x03,
    AL_GOP_MODE_ADAPTIVE = 0x04,
    AL_GOP_MODE_PYRAMIDAL_B = 0x05,
    AL_GOP_MODE_LOW_DELAY_P = 0x08,
    AL_GOP_MODE_LOW_DELAY_B = 0x09,
    AL_GOP_MODE_BYPASS = 0x10,
    AL_GOP_MODE_INVALID = 0x21,
} AL_EGopCtrlMode;

// Gradual decoder refresh: off, or a refresh bar moving vertically or horizontally.
typedef enum e_GdrMode {
    AL_GDR_OFF = 0,
    AL_GDR_VERTICAL = 2,
    AL_GDR_HORIZONTAL = 3,
} AL_EGdrMode;

// Rate control; AL_RC_INVALID for a code the caller does not know.
typedef enum e_RateCtrlMode {
    AL_RC_CONST_QP = 0,
    AL_RC_CBR = 1,
    AL_RC_VBR = 2,
    AL_RC_LOW_LATENCY = 3,
    AL_RC_CAPPED_VBR = 4,
    AL_RC_BYPASS = 0x3F,
    AL_RC_PLUGIN = 0x40,
    AL_RC_INVALID = 0x41,
} AL_ERateCtrlMode;

// QP per coding unit: the control mode (uniform, automatic, adaptive automatic) and where
// a loaded QP table applies (none, absolute, relative).
typedef enum e_QpCtrlMode {
    AL_QP_CTRL_NONE = 0,
    AL_QP_CTRL_AUTO = 1,
    AL_QP_CTRL_ADAPTIVE_AUTO = 2,
} AL_EQpCtrlMode;

typedef enum e_QpTableMode {
    AL_QP_TABLE_NONE = 0,
    AL_QP_TABLE_ABSOLUTE = 1,
    AL_QP_TABLE_RELATIVE = 2,
} AL_EQpTableMode;

typedef struct AL_TGopParam {
    uint32_t eMode;
    uint16_t uGopLength;
    uint8_t uNumB;
    uint32_t uFreqIDR;
    uint32_t eGdrMode;
    uint32_t uFreqRP;
} AL_TGopParam;

typedef struct AL_TRCParam {
    uint32_t eRCMode;
    uint32_t uInitialRemDelay; // 90 kHz ticks
    uint32_t uCPBSize;         // 90 kHz ticks
    uint32_t uTargetBitRate;   // bit/s
    uint32_t uMaxBitRate;      // bit/s
    uint16_t uFrameRate;
    uint16_t uClkRatio;
    int16_t iInitialQP;
    int16_t iMinQP[3]; // by slice type: B, P, I
    int16_t iMaxQP[3];
    uint32_t pMaxPictureSize[3]; // bits, by slice type
} AL_TRCParam;

typedef struct AL_TEncChanParam {
    uint16_t uEncWidth;
    uint16_t uEncHeight;
    uint16_t uSrcWidth;
    uint16_t uSrcHeight;
    uint32_t ePicFormat; // AL_EPicFormat
    uint8_t uSrcBitDepth;
    AL_ESrcMode eSrcMode;
    int32_t eProfile; // AL_EProfile
    uint8_t uLevel;   // ten times the level number
    uint8_t uTier;    // 0 main, 1 high
    uint16_t uNumSlices;
    bool bSubframeLatency;
    uint32_t eQpCtrlMode;
    uint32_t eQpTableMode;
    AL_TGopParam tGopParam;
    AL_TRCParam tRCParam;
} AL_TEncChanParam;

typedef struct AL_TEncSettings {
    AL_TEncChanParam tChParam;
    uint32_t uEnableSEI; // SEI message flags
    AL_EColourDescription eColourDescription;
    AL_ETransferCharacteristics eTransferCharacteristics;
    AL_EColourMatrixCoefficients eColourMatrixCoeffs;
    uint32_t bEnablePrefetch; // 1 or 0
} AL_TEncSettings;

// A stream the decoder should be ready for before it has parsed one.
typedef struct AL_TStreamSettings {
    AL_TDimension tDim;
    AL_EChromaMode eChroma;
    int32_t iBitDepth;
    int32_t iProfileIdc; // AL_EProfile
    int32_t iLevel;
    AL_ESequenceMode eSequenceMode;
} AL_TStreamSettings;

typedef enum e_DecUnit {
    AL_AU_UNIT = 0,
    AL_VCL_NAL_UNIT = 1,
} AL_EDecUnit;

typedef enum e_DpbMode {
    AL_DPB_NORMAL = 0,
    AL_DPB_NO_REORDERING = 1,
} AL_EDpbMode;

typedef struct AL_TDecSettings {
    AL_ECodec eCodec;
    bool bSplitInput;
    AL_TStreamSettings tStream;
    bool bLowLat;
    AL_EDecUnit eDecUnit;
    AL_EDpbMode eDpbMode;
    bool bUseEarlyCallback;      // the latency-mode-3 switch: frames are shown as soon as decoded
    bool bUseIFramesAsSyncPoint; // the mode-5 switch
    int32_t iStackSize;
    AL_EFbStorageMode eFBStorageMode;
    bool bFrameBufferCompression;
} AL_TDecSettings;

#ifdef __cplusplus
extern "C" {
#endif

void AL_Settings_SetDefaults(AL_TEncSettings* settings);
void AL_Settings_SetDefaultParam(AL_TEncSettings* settings);
int AL_Settings_CheckValidity(AL_TEncSettings* settings, AL_TEncChanParam* channel, FILE* out);
int AL_Settings_CheckCoherency(AL_TEncSettings* settings, AL_TEncChanParam* channel, TFourCC fourCC, FILE* out);

void AL_DecSettings_SetDefaults(AL_TDecSettings* settings);
void AL_DecSettings_SetDefaultParam(AL_TDecSettings* settings);
int AL_DecSettings_CheckValidity(AL_TDecSettings* settings, FILE* out);
int AL_DecSettings_CheckCoherency(AL_TDecSettings* settings, FILE* out);

// What a profile can carry: the largest chroma mode and bit depth; false for an unknown code.
bool AL_Profile_GetLimits(int32_t profile, AL_EChromaMode* maxChroma, uint8_t* maxBitDepth);

#ifdef __cplusplus
}
#endif
