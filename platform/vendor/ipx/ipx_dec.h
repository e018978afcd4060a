#pragma once
// Stand-in for the decoder half of the TICO-XS JPEG XS library. The library addresses its
// core by the core's base offset in the logic's register window (0x95000 for the decoder).
// Like the encoder half it keeps the calling convention (every call returns 0), records every
// call (vendor/ipx/IpxStandIn.h) and reaches the core through the register port
// (Xil_Out32WithOffset):
//
//   base + 0x00  control: 0 written by ipx_dec_stop and ipx_dec_send_cfg, 1 by ipx_dec_start
//
// It also plays the decoder core of a simulated unit: ipx_dec_start writes the status
// registers the core fills from the stream it decodes, and ipx_dec_stop clears them:
//
//   base + 0x14  width (pixels)              base + 0x1C  height (lines)
//   base + 0x2C  colour mode code            base + 0x48  bits per component
//
// The stream reported is, unless a test chose another (IpxStandIn::SetDecoderStream), the
// size last sent with ipx_dec_send_cfg at 10 bits per component, 4:2:2 (colour mode 1).
// Like the library, the stand-in expects one caller per core at a time.
#include <cstdint>

#ifdef __cplusplus
extern "C" {
#endif

// Stops decoding.
int ipx_dec_stop(uint32_t base);
// Sets the picture size the core decodes and its two per-line budgets (counts of the core's
// clock); the last three values are passed through to the core as given.
int ipx_dec_send_cfg(uint32_t base, uint16_t width, uint32_t height, uint16_t first_count, uint16_t second_count,
                     uint8_t mode, uint16_t option, uint8_t flags);
// Starts decoding with the configuration last sent.
int ipx_dec_start(uint32_t base);

#ifdef __cplusplus
}
#endif
