/*
 * Implements the encoder calls by recording each call, then copying its arguments into the core's
 * register block at base. ipx_enc_send_cfg zeroes control before writing the settings, and
 * ipx_enc_start sets it to 1, so a caller configures first and starts last.
 * ipx_enc_load_pre_header is the only call that can refuse its input.
 */
#include "vendor/ipx/ipx_enc.h"

#include "vendor/XilIo.h"
#include "vendor/ipx/IpxStandIn.h"

using namespace IpxStandIn;

extern "C" int ipx_enc_send_cfg(uint32_t base, uint32_t width, uint32_t height, ipx_enc_colormode_t color_mode,
                                uint16_t bit_depth, uint32_t budget, uint32_t weight_type,
                                ipx_enc_cs_profile_t cs_profile, uint16_t profile, uint16_t level)
{
    Record({"ipx_enc_send_cfg",
            base,
            {width, height, color_mode, bit_depth, budget, weight_type, cs_profile, profile, level},
            {}});
    Xil_Out32WithOffset(base + REG_CONTROL, 0);
    Xil_Out32WithOffset(base + REG_WIDTH, width);
    Xil_Out32WithOffset(base + REG_HEIGHT, height);
    Xil_Out32WithOffset(base + REG_COLOR_MODE, color_mode);
    Xil_Out32WithOffset(base + REG_BIT_DEPTH, bit_depth);
    Xil_Out32WithOffset(base + REG_BUDGET, budget);
    Xil_Out32WithOffset(base + REG_WEIGHT, weight_type);
    Xil_Out32WithOffset(base + REG_CS_PROFILE, cs_profile);
    // Profile fills the upper half and level the lower: profile 2 with level 0x0301 is written as
    // 0x00020301.
    Xil_Out32WithOffset(base + REG_PROFILE_LEVEL, static_cast<uint32_t>(profile) << 16 | level);
    return 0;
}

extern "C" int ipx_enc_load_pre_header(uint32_t base, const uint32_t* words, uint32_t length, uint32_t mode,
                                       uint32_t position)
{
    // The header length must be a multiple of 4 within HEADER_MAX_BYTES, with words present unless
    // it is 0. For example, length 10 is refused, while length 0 with null words is accepted and
    // writes no words.
    const bool fits = length <= HEADER_MAX_BYTES && length % 4 == 0 && (words != nullptr || length == 0);
    Call_t call{"ipx_enc_load_pre_header", base, {length, mode, position}, {}};
    if (fits) {
        call.words.assign(words, words + length / 4);
    }
    // A refused header is still logged, with no words, and then no register is written.
    Record(std::move(call));
    if (!fits) {
        return -1;
    }
    Xil_Out32WithOffset(base + REG_HEADER_LENGTH, length);
    Xil_Out32WithOffset(base + REG_HEADER_MODE, mode);
    Xil_Out32WithOffset(base + REG_HEADER_POSITION, position);
    // Word i goes to REG_HEADER_WORDS + 4 * i, so a 64-byte header fills 16 consecutive registers.
    for (uint32_t i = 0; i < length / 4; ++i) {
        Xil_Out32WithOffset(base + REG_HEADER_WORDS + i * 4, words[i]);
    }
    return 0;
}

extern "C" int ipx_enc_start(uint32_t base)
{
    Record({"ipx_enc_start", base, {}, {}});
    Xil_Out32WithOffset(base + REG_CONTROL, 1);
    return 0;
}
