#pragma once
// Enumerations of the H.264/H.265 codec chain: the codec of the hardware codec wrappers, the
// codec and GOP mode detected in a received stream, and the encoder and decoder settings that
// travel in the "vcuencode" and "vcudecode" parameters. Values are the numbers the parameters
// carry, so every enumeration has a fixed 32-bit unsigned base and holds any number read;
// the converters of the encoder and decoder decide what an unnamed value means.
#include <cstdint>

namespace Vcu {

// Fixed when a hardware encoder or decoder is built.
enum Codec_e : uint32_t {
    CODEC_AVC = 0,
    CODEC_HEVC = 1,
};

} // namespace Vcu

// Codec detected in a received stream.
enum HcCodec_e : uint32_t {
    HC_CODEC_NONE = 0,
    HC_CODEC_AVC = 1,
    HC_CODEC_HEVC = 2,
};

// Group-of-pictures mode the sending encoder signals through its RTP payload type (96/97
// against 98/99).
enum HcStreamGopMode_e : uint32_t {
    HC_STREAM_GOP_MODE_NONE = 0,
    HC_STREAM_GOP_MODE_1 = 1,
    HC_STREAM_GOP_MODE_2 = 2,
};

// Latency of the codec chain: normal, reduced (no reordering), low (slice by slice) and low
// with the frame-buffer sync channel.
enum VcuLatencyMode_e : uint32_t {
    VCU_LATENCY_MODE_NORMAL = 1,
    VCU_LATENCY_MODE_REDUCED = 2,
    VCU_LATENCY_MODE_LOW = 3,
    VCU_LATENCY_MODE_LOW_SYNC = 5,
};

enum VcuRateCtrlMode_e : uint32_t {
    VCU_RATE_CTRL_MODE_CONST_QP = 0,
    VCU_RATE_CTRL_MODE_CBR = 1,
    VCU_RATE_CTRL_MODE_VBR = 2,
    VCU_RATE_CTRL_MODE_LOW_LATENCY = 3,
    VCU_RATE_CTRL_MODE_CAPPED_VBR = 4,
    VCU_RATE_CTRL_MODE_BYPASS = 5,
    VCU_RATE_CTRL_MODE_PLUGIN = 6,
};

enum VcuGopCtrlMode_e : uint32_t {
    VCU_GOP_CTRL_MODE_DEFAULT = 0,
    VCU_GOP_CTRL_MODE_LOW_DELAY_P = 1,
    VCU_GOP_CTRL_MODE_LOW_DELAY_B = 2,
    VCU_GOP_CTRL_MODE_ADAPTIVE = 3,
    VCU_GOP_CTRL_MODE_BYPASS = 4,
    VCU_GOP_CTRL_MODE_PYRAMIDAL = 5,
    VCU_GOP_CTRL_MODE_PYRAMIDAL_B = 6,
};

enum VcuGopGdrMode_e : uint32_t {
    VCU_GOP_GDR_MODE_OFF = 0,
    VCU_GOP_GDR_MODE_VERTICAL = 1,
    VCU_GOP_GDR_MODE_HORIZONTAL = 2,
};

enum VcuCodecUnitQpMode_e : uint32_t {
    VCU_CU_QP_MODE_UNIFORM = 0,
    VCU_CU_QP_MODE_AUTO = 1,
    VCU_CU_QP_MODE_ROI = 2,
    VCU_CU_QP_MODE_ADAPTIVE_AUTO = 3,
    VCU_CU_QP_MODE_LOAD_ABSOLUTE = 4,
    VCU_CU_QP_MODE_LOAD_RELATIVE = 5,
};
