// Any sequence of stream ring blocks passes through the ring input's block reader into the
// stream parser without a read outside a buffer: a block fragment holds at most 1008 bytes,
// an assembled one at most the 4 MiB assembly buffer, and the parser's chain stays in one of
// its three states. The first input byte picks the assemble switch (bit 0), forwarding after
// the probe (bit 1) and local time stamps (bit 2); then each block is 16 header bytes followed
// by as many payload bytes as its size field says (at most 1008), the rest of the block zero.
#include "FuzzRequire.h"
#include "codec/VcuDecoderInputBlockReader.h"
#include "codec/VideoStreamParser.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstring>

namespace {

struct Wiring {
    VcuDecoderInputBlockReader* reader = nullptr;
    VideoStreamParser* parser = nullptr;
    bool assemble = false;

    void Fragment(const Cmf::Fragment& fragment)
    {
        Fuzz::Require(fragment.GetSize() <= (assemble ? VcuDecoderInputBlockReader::ASSEMBLY_SIZE
                                                      : VcuDecoderInputBlockReader::MAX_PAYLOAD),
                      "fragment larger than its source");
        parser->ReceiveFragment(fragment);
        Fuzz::Require(parser->GetChainState() <= VideoStreamParser::CHAIN_FORWARDING, "chain state out of range");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    VcuDecodeInputConfig_t config;
    config.assemble = (data[0] & 1) != 0;
    config.localTimestampEnable = (data[0] & 4) != 0 ? 1 : 2;
    VideoStreamParser parser;
    parser.Configure({0, (data[0] & 2) != 0});
    VcuDecoderInputBlockReader reader(log4cpp::Category::getInstance("fuzz"), [] { return 0u; });
    Wiring wiring{&reader, &parser, config.assemble};
    reader.FragmentReceivers().Subscribe(XP::CFunctor<void(const Cmf::Fragment&)>(&wiring, &Wiring::Fragment));
    reader.CodecReceivers().Subscribe(
        XP::CFunctor<void(const HcCodec_e&)>(&parser, &VideoStreamParser::ReceiveStreamCodec));
    reader.GopModeReceivers().Subscribe(
        XP::CFunctor<void(const HcStreamGopMode_e&)>(&parser, &VideoStreamParser::ReceiveStreamGopMode));
    reader.EndOfStreamReceivers().Subscribe(XP::CFunctor<void()>(&parser, &VideoStreamParser::ReceiveEndOfStream));
    VcuDecoderInputBlockReader::ResetProcessState();

    uint8_t block[VcuDecoderInputBlockReader::BLOCK_SIZE];
    size_t at = 1;
    for (uint32_t index = 0; at < size; index = (index + 1) % 0x4000) {
        std::memset(block, 0, sizeof(block));
        const size_t header = std::min<size_t>(VcuDecoderInputBlockReader::HEADER_SIZE, size - at);
        std::memcpy(block, data + at, header);
        at += header;
        const VcuDecoderInputBlockReader::Header_t h = VcuDecoderInputBlockReader::ParseHeader(block);
        const size_t payload = std::min<size_t>({h.size, VcuDecoderInputBlockReader::MAX_PAYLOAD, size - at});
        std::memcpy(block + VcuDecoderInputBlockReader::HEADER_SIZE, data + at, payload);
        at += payload;
        (void)reader.Process(block, index, config);
    }
    return 0;
}
