#pragma once
// Stand-in for the plain types of the hardware codec control library: handles, addresses,
// dimensions, FourCC codes, chroma modes, picture formats, planes, result codes and the
// description of a decoded frame. Numbers only travel between the library and its callers,
// so the codes are fixed here and documented where a caller depends on them.
//
// Result codes (AL_ERR): 0 success, 1 to 127 a warning, above 127 an error.
//
// Picture format (AL_EPicFormat): bits 0-3 luma bit depth, bits 4-7 chroma bit depth, bits
// 8-11 chroma mode; 0x188 is 4:2:0 at 8 bits, 0x2AA 4:2:2 at 10 bits.
#include <stddef.h>
#include <stdint.h>

typedef void* AL_HANDLE;
// A physical address; the codec's memory window lies above 4 GiB.
typedef uint64_t AL_PADDR;
typedef uint32_t TFourCC;
typedef uint32_t AL_ERR;

// Four characters, the first in the lowest byte.
#define AL_FOURCC(a, b, c, d)                                                                                          \
    ((uint32_t)(uint8_t)(a) | ((uint32_t)(uint8_t)(b) << 8) | ((uint32_t)(uint8_t)(c) << 16) |                         \
     ((uint32_t)(uint8_t)(d) << 24))

enum {
    AL_SUCCESS = 0,
    AL_WARN_LCU_OVERFLOW = 1,
    AL_WARN_CONCEAL_DETECT = 2,
    AL_WARN_SPS_NOT_COMPATIBLE_WITH_CHANNEL_SETTINGS = 5,
    AL_WARN_SEI_OVERFLOW = 6,
    AL_ERROR = 0x80,
    AL_ERR_NO_MEMORY = 0x87,
    AL_ERR_STREAM_OVERFLOW = 0x88,
    AL_ERR_TOO_MANY_SLICES = 0x89,
    AL_ERR_CHAN_CREATION_NO_CHANNEL_AVAILABLE = 0x8A,
    AL_ERR_WATCHDOG_TIMEOUT = 0x8B,
    AL_ERR_CHAN_CREATION_RESOURCE_UNAVAILABLE = 0x8C,
    AL_ERR_CHAN_CREATION_LOAD_DISTRIBUTION = 0x8D,
    AL_ERR_REQUEST_MALFORMED = 0x8E,
    AL_ERR_CMD_NOT_ALLOWED = 0x8F,
    AL_ERR_INVALID_CMD_VALUE = 0x90,
    AL_ERR_CHAN_CREATION_MIX_REALTIME = 0x91,
    AL_ERR_CANNOT_OPEN_FILE = 0x92,
    AL_ERR_ROI_DISABLE = 0x93,
    AL_ERR_QPLOAD_DATA = 0x94,
    AL_ERR_QPLOAD_NOT_ENOUGH_DATA = 0x95,
    AL_ERR_QPLOAD_SEGMENT_CONFIG = 0x96,
    AL_ERR_QPLOAD_QP_VALUE = 0x97,
    AL_ERR_QPLOAD_SEGMENT_INDEX = 0x98,
    AL_ERR_QPLOAD_FORMAT = 0x99,
    AL_ERR_QPLOAD_BLK_SIZE = 0x9A,
    AL_ERR_INVALID_OR_UNSUPPORTED_FILE_FORMAT = 0x9B,
    AL_ERR_WARN_INVALID_SEI = 0xA0,
    AL_ERR_NOT_SUPPORTED = 0xA1,
    AL_ERR_MAX_FRAMES_REACHED = 0xA2,
};

typedef struct AL_TDimension {
    int32_t iWidth;
    int32_t iHeight;
} AL_TDimension;

typedef enum e_ChromaMode {
    AL_CHROMA_MONO = 0,
    AL_CHROMA_4_0_0 = AL_CHROMA_MONO,
    AL_CHROMA_4_2_0 = 1,
    AL_CHROMA_4_2_2 = 2,
    AL_CHROMA_4_4_4 = 3,
    AL_CHROMA_MAX_ENUM = 4,
} AL_EChromaMode;

#define AL_GET_BITDEPTH_LUMA(picFormat) ((uint8_t)((picFormat)&0xF))
#define AL_GET_BITDEPTH_CHROMA(picFormat) ((uint8_t)(((picFormat) >> 4) & 0xF))
#define AL_GET_CHROMA_MODE(picFormat) ((AL_EChromaMode)(((picFormat) >> 8) & 0xF))

typedef enum e_PicFormat {
    AL_PIC_FORMAT_MONO_8 = 0x088,
    AL_PIC_FORMAT_420_8 = 0x188,
    AL_PIC_FORMAT_420_10 = 0x1AA,
    AL_PIC_FORMAT_422_8 = 0x288,
    AL_PIC_FORMAT_422_10 = 0x2AA,
    AL_PIC_FORMAT_444_8 = 0x388,
    AL_PIC_FORMAT_444_10 = 0x3AA,
} AL_EPicFormat;

// Planes of a pixel-map buffer: Y alone, U and V of a planar layout, or the interleaved
// chroma (UV) of a semi-planar one.
typedef enum e_PlaneId {
    AL_PLANE_Y = 0,
    AL_PLANE_U = 1,
    AL_PLANE_V = 2,
    AL_PLANE_UV = 3,
    AL_PLANE_MAX_ENUM = 4,
} AL_EPlaneId;

typedef enum e_ChromaOrder {
    AL_C_ORDER_NO_CHROMA = 0,
    AL_C_ORDER_U_V = 1,
    AL_C_ORDER_V_U = 2,
    AL_C_ORDER_SEMIPLANAR = 3,
} AL_EChromaOrder;

typedef enum e_SequenceMode {
    AL_SM_UNKNOWN = 0,
    AL_SM_PROGRESSIVE = 1,
    AL_SM_INTERLACED = 2,
    AL_SM_MAX_ENUM = 3,
} AL_ESequenceMode;

typedef enum e_SliceType {
    AL_SLICE_B = 0,
    AL_SLICE_P = 1,
    AL_SLICE_I = 2,
} AL_ESliceType;

// How samples lie in a frame buffer: lines of pixels (raster) or tiles.
typedef enum e_FbStorageMode {
    AL_FB_RASTER = 0,
    AL_FB_TILE_32x4 = 2,
    AL_FB_TILE_64x4 = 3,
} AL_EFbStorageMode;

typedef enum e_SrcMode {
    AL_SRC_NVX = 0,
    AL_SRC_TILE_64x4 = 1,
    AL_SRC_TILE_32x4 = 2,
} AL_ESrcMode;

typedef enum e_PicStruct {
    AL_PS_FRM = 0,
    AL_PS_TOP_FLD = 1,
    AL_PS_BOT_FLD = 2,
} AL_EPicStruct;

typedef enum e_OutputType {
    AL_OUTPUT_PRIMARY = 0,
    AL_OUTPUT_MAIN = 1,
    AL_OUTPUT_POSTPROC = 2,
} AL_EOutputType;

typedef struct AL_TCropInfo {
    int32_t bCropping;
    uint32_t uCropOffsetLeft;
    uint32_t uCropOffsetRight;
    uint32_t uCropOffsetTop;
    uint32_t uCropOffsetBottom;
} AL_TCropInfo;

// What the decoder says about a frame it shows.
typedef struct t_InfoDecode {
    AL_TDimension tDim;
    AL_EChromaMode eChromaMode;
    uint8_t uBitDepthY;
    uint8_t uBitDepthC;
    AL_TCropInfo tCrop;
    AL_EFbStorageMode eFbStorageMode;
    AL_EPicStruct ePicStruct;
    uint32_t uCRC;
    AL_EOutputType eOutputID;
} AL_TInfoDecode;
