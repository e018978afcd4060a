/*
 * Implements the decoder calls over the register port, logging each call through Record before
 * touching the core at base; each returns 0. ipx_dec_send_cfg hands only the width and height to
 * ConfigureDecoder. ipx_dec_start then publishes DecodedStream(base) in the status registers,
 * which ipx_dec_stop clears.
 */
#include "vendor/ipx/ipx_dec.h"

#include "vendor/XilIo.h"
#include "vendor/ipx/IpxStandIn.h"

using namespace IpxStandIn;

namespace {

// Writes the four status registers; ipx_dec_stop passes a value-initialised stream here to clear
// them.
void WriteStream(uint32_t base, const DecoderStream_t& stream)
{
    Xil_Out32WithOffset(base + REG_DEC_WIDTH, stream.width);
    Xil_Out32WithOffset(base + REG_DEC_HEIGHT, stream.height);
    Xil_Out32WithOffset(base + REG_DEC_COLOR_MODE, stream.colorMode);
    Xil_Out32WithOffset(base + REG_DEC_BIT_DEPTH, stream.bitDepth);
}

} // namespace

extern "C" int ipx_dec_stop(uint32_t base)
{
    Record({"ipx_dec_stop", base, {}, {}});
    Xil_Out32WithOffset(base + REG_CONTROL, 0);
    WriteStream(base, DecoderStream_t{});
    return 0;
}

extern "C" int ipx_dec_send_cfg(uint32_t base, uint16_t width, uint32_t height, uint16_t first_count,
                                uint16_t second_count, uint8_t mode, uint16_t option, uint8_t flags)
{
    Record({"ipx_dec_send_cfg", base, {width, height, first_count, second_count, mode, option, flags}, {}});
    // Control drops to 0 before the size is taken; the other five arguments reach only the call
    // log.
    Xil_Out32WithOffset(base + REG_CONTROL, 0);
    ConfigureDecoder(base, width, height);
    return 0;
}

extern "C" int ipx_dec_start(uint32_t base)
{
    Record({"ipx_dec_start", base, {}, {}});
    Xil_Out32WithOffset(base + REG_CONTROL, 1);
    // Runs after control goes to 1, so the status registers show the stream DecodedStream gives
    // for this base.
    WriteStream(base, DecodedStream(base));
    return 0;
}
