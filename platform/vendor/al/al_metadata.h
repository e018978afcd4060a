#pragma once
// Stand-in for the codec library's metadata records: pixel map (0), stream sections (1),
// handles (5), HDR (7) and time stamps (10). Each record begins with AL_TMetaData and is
// owned by the buffer it is added to (vendor/al/al_buffer.h); a record not added is
// destroyed with AL_MetaData_Destroy. Create functions return null when out of memory.
//
// Pixel formats the stand-in lays out, one luma plane (AL_PLANE_Y) and one interleaved
// chroma plane (AL_PLANE_UV), each of pitch bytes per line:
//   NV12  4:2:0, 8 bits: one byte per sample, chroma lines = luma lines / 2
//   NV16  4:2:2, 8 bits: one byte per sample, chroma lines = luma lines
//   XV15  4:2:0, 10 bits: three samples in each little-endian 32-bit word (bits 0-9, 10-19,
//         20-29; bits 30-31 zero), so a line of w samples takes (w + 2) / 3 words
//   XV20  4:2:2, 10 bits: as XV15
// The engines and the frame-buffer models use the same layouts.
#include "vendor/al/al_buffer.h"
#include "vendor/al/al_types.h"

#include <stdbool.h>

#define FOURCC_NV12 AL_FOURCC('N', 'V', '1', '2')
#define FOURCC_NV16 AL_FOURCC('N', 'V', '1', '6')
#define FOURCC_XV15 AL_FOURCC('X', 'V', '1', '5')
#define FOURCC_XV20 AL_FOURCC('X', 'V', '2', '0')

// Where a plane lies: its chunk (-1: the buffer has no such plane), its offset in the chunk
// and its bytes per line.
typedef struct AL_TPlane {
    int32_t iChunkIdx;
    int32_t iOffset;
    int32_t iPitch;
} AL_TPlane;

typedef struct AL_TPixMapMetaData {
    AL_TMetaData tMeta;
    AL_TDimension tDim;
    AL_TPlane tPlanes[AL_PLANE_MAX_ENUM];
    TFourCC tFourCC;
} AL_TPixMapMetaData;

// Section flags of a coded stream.
#define AL_SECTION_END_FRAME_FLAG 0x4
#define AL_SECTION_CONFIG_FLAG 0x8
#define AL_SECTION_APP_FILLER_FLAG 0x20

typedef struct AL_TStreamSection {
    uint32_t uOffset;
    uint32_t uLength;
    uint32_t eFlags;
} AL_TStreamSection;

typedef struct AL_TStreamMetaData {
    AL_TMetaData tMeta;
    uint16_t uNumSection;
    uint16_t uMaxNumSection;
    AL_TStreamSection* pSections;
} AL_TStreamMetaData;

typedef struct AL_THandleMetaData {
    AL_TMetaData tMeta;
    int32_t numHandles;
    int32_t maxHandles;
    int32_t handleSizeInBytes;
    uint8_t* pHandles;
} AL_THandleMetaData;

// What the decoder keeps per parsed stream buffer in a frame's handles.
typedef enum e_DecMetaState {
    AL_DEC_META_STATE_FREE = 0,
    AL_DEC_META_STATE_USED = 1,
} AL_EDecMetaState;

typedef struct AL_TDecMetaHandle {
    AL_EDecMetaState eState;
    AL_TBuffer* pHandle;
} AL_TDecMetaHandle;

typedef struct AL_TChromaCoordinates {
    uint16_t x;
    uint16_t y;
} AL_TChromaCoordinates;

typedef struct AL_TMasteringDisplayColourVolume {
    AL_TChromaCoordinates display_primaries[3];
    AL_TChromaCoordinates white_point;
    uint32_t max_display_mastering_luminance;
    uint32_t min_display_mastering_luminance;
} AL_TMasteringDisplayColourVolume;

typedef struct AL_TContentLightLevel {
    uint16_t max_content_light_level;
    uint16_t max_pic_average_light_level;
} AL_TContentLightLevel;

// HDR information a stream signals in SEI messages; only the two HDR10 kinds carry values
// here, the other kinds are flags.
typedef struct AL_t_HDRSEIs {
    bool bHasMDCV;
    AL_TMasteringDisplayColourVolume tMDCV;
    bool bHasCLL;
    AL_TContentLightLevel tCLL;
    bool bHasATC;
    bool bHasST2094_10;
    bool bHasST2094_40;
} AL_THDRSEIs;

// Colour codes of the library. The transfer and matrix codes and BT.709 are those the video
// usability information carries; the library numbers BT.2020 primaries 6 where the VUI says 9.
typedef enum e_ColourDescription {
    AL_COLOUR_DESC_UNSPECIFIED = 2,
    AL_COLOUR_DESC_BT_709 = 1,
    AL_COLOUR_DESC_BT_2020 = 6,
} AL_EColourDescription;

typedef enum e_TransferCharacteristics {
    AL_TRANSFER_CHARAC_UNSPECIFIED = 2,
    AL_TRANSFER_CHARAC_BT_709 = 1,
    AL_TRANSFER_CHARAC_BT_2100_PQ = 16,
} AL_ETransferCharacteristics;

typedef enum e_ColourMatrixCoefficients {
    AL_COLOUR_MAT_COEFF_UNSPECIFIED = 2,
    AL_COLOUR_MAT_COEFF_BT_709 = 1,
    AL_COLOUR_MAT_COEFF_BT_2100_YCBCR = 9,
} AL_EColourMatrixCoefficients;

typedef struct AL_THDRMetaData {
    AL_TMetaData tMeta;
    AL_EColourDescription eColourDescription;
    AL_ETransferCharacteristics eTransferCharacteristics;
    AL_EColourMatrixCoefficients eColourMatrixCoeffs;
    AL_THDRSEIs tHDRSEIs;
} AL_THDRMetaData;

typedef struct AL_TPtsMetaData {
    AL_TMetaData tMeta;
    uint32_t uSeconds;
    uint32_t uNanoseconds;
    uint32_t uPts90k;
    uint64_t uPts27m;
} AL_TPtsMetaData;

#ifdef __cplusplus
extern "C" {
#endif

bool AL_MetaData_Destroy(AL_TMetaData* meta);
AL_TMetaData* AL_MetaData_Clone(AL_TMetaData* meta);

// Every plane absent until added.
AL_TPixMapMetaData* AL_PixMapMetaData_Create(AL_TDimension dimension, TFourCC fourCC);
bool AL_PixMapMetaData_AddPlane(AL_TPixMapMetaData* meta, AL_TPlane plane, AL_EPlaneId planeId);

// Read and written through the buffer's pixel-map record; without one the getters give 0
// (null, -1 for the pitch of a missing plane) and the setters do nothing.
TFourCC AL_PixMapBuffer_GetFourCC(const AL_TBuffer* buffer);
void AL_PixMapBuffer_SetFourCC(AL_TBuffer* buffer, TFourCC fourCC);
AL_TDimension AL_PixMapBuffer_GetDimension(const AL_TBuffer* buffer);
void AL_PixMapBuffer_SetDimension(AL_TBuffer* buffer, AL_TDimension dimension);
int32_t AL_PixMapBuffer_GetPlanePitch(const AL_TBuffer* buffer, AL_EPlaneId planeId);
int32_t AL_PixMapBuffer_GetPlaneOffset(const AL_TBuffer* buffer, AL_EPlaneId planeId);
int32_t AL_PixMapBuffer_GetPlaneChunkIdx(const AL_TBuffer* buffer, AL_EPlaneId planeId);
uint8_t* AL_PixMapBuffer_GetPlaneAddress(const AL_TBuffer* buffer, AL_EPlaneId planeId);
AL_PADDR AL_PixMapBuffer_GetPlanePhysicalAddress(const AL_TBuffer* buffer, AL_EPlaneId planeId);

// Room for at most maxSections sections, none used.
AL_TStreamMetaData* AL_StreamMetaData_Create(uint16_t maxSections);
// The new section's index, or -1 when the record is full.
int AL_StreamMetaData_AddSection(AL_TStreamMetaData* meta, uint32_t offset, uint32_t length, uint32_t flags);
void AL_StreamMetaData_ClearAllSections(AL_TStreamMetaData* meta);

AL_THandleMetaData* AL_HandleMetaData_Create(int32_t maxHandles, int32_t handleSizeInBytes);
// Copies handleSizeInBytes bytes from handle; false when the record is full.
bool AL_HandleMetaData_AddHandle(AL_THandleMetaData* meta, const void* handle);
int32_t AL_HandleMetaData_GetNumHandles(const AL_THandleMetaData* meta);
// The handle's bytes, or null for an index out of range.
void* AL_HandleMetaData_GetHandle(const AL_THandleMetaData* meta, int32_t index);

// Unspecified colours and no SEI.
AL_THDRMetaData* AL_HDRMetaData_Create(void);
void AL_HDRMetaData_Copy(const AL_THDRMetaData* source, AL_THDRMetaData* destination);

AL_TPtsMetaData* AL_PtsMetaData_Create(uint32_t seconds, uint32_t nanoseconds, uint32_t pts90k, uint64_t pts27m);
AL_TPtsMetaData* AL_PtsMetaData_Clone(const AL_TPtsMetaData* meta);

#ifdef __cplusplus
}
#endif
