#pragma once
// Stand-in for the encoder half of the TICO-XS JPEG XS library. The library addresses its
// core by the core's base offset in the logic's register window (0x93000 for the encoder).
// The stand-in keeps the calling convention (every call returns 0 on success, -1 on a
// refused argument), records every call (vendor/ipx/IpxStandIn.h) and writes what it was
// given into the core's register block through the register port (Xil_Out32WithOffset), so
// a test or a simulated unit sees the configuration where the core would hold it:
//
//   base + 0x00  control: 0 written by ipx_enc_send_cfg before the settings, 1 by ipx_enc_start
//   base + 0x04  width (pixels)              base + 0x08  height (lines)
//   base + 0x0C  colour mode                 base + 0x10  bits per component
//   base + 0x14  budget (bytes per frame)    base + 0x18  weight type
//   base + 0x1C  code-stream profile         base + 0x20  profile << 16 | level
//   base + 0x24  pre-header length (bytes)   base + 0x28  pre-header mode
//   base + 0x2C  pre-header position         base + 0x40 ... base + 0x7C  pre-header words
//
// The pre-header holds at most 64 bytes in whole words; a longer or ragged one is refused
// and nothing of it is written. Like the library, the stand-in expects one caller per core
// at a time; its call log is thread-safe.
#include <cstdint>

// Sampling of the pictures the core encodes.
enum ipx_enc_colormode_t : uint32_t {
    IPX_ENC_COLORMODE_RGB = 0,
    IPX_ENC_COLORMODE_YUV422 = 1,
    IPX_ENC_COLORMODE_YUV420 = 2,
    IPX_ENC_COLORMODE_YUV444 = 8,
};

// Code-stream profile of the core.
enum ipx_enc_cs_profile_t : uint32_t {
    IPX_ENC_CS_PROFILE_FIP = 60,
    IPX_ENC_CS_PROFILE_FIP_EC = 62,
    IPX_ENC_CS_PROFILE_JPEGXS_HIGH = 75,
};

#ifdef __cplusplus
extern "C" {
#endif

// Stops the core and sets the picture, rate and profile it encodes with. weight_type: 0
// visual, 1 PSNR; level: level in the high byte, sublevel in the low byte.
int ipx_enc_send_cfg(uint32_t base, uint32_t width, uint32_t height, ipx_enc_colormode_t color_mode, uint16_t bit_depth,
                     uint32_t budget, uint32_t weight_type, ipx_enc_cs_profile_t cs_profile, uint16_t profile,
                     uint16_t level);
// The header the core puts in front of every code stream: length bytes of words, as mode
// and position say where (both kept as given).
int ipx_enc_load_pre_header(uint32_t base, const uint32_t* words, uint32_t length, uint32_t mode, uint32_t position);
// Starts encoding with the configuration last sent.
int ipx_enc_start(uint32_t base);

#ifdef __cplusplus
}
#endif
