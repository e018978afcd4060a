// Any byte stream, cut into fragments of any size, passes through an H.264 or H.265
// defragmenter and its data extractor without a read outside a buffer: every access unit
// begins with a start code, together they hold no more bytes than came in, and the codec
// information and frame types keep to their codes. The first input byte picks the codec (bit
// 0) and seeds the fragment sizes.
#include "FuzzRequire.h"
#include "cmf/VideoParsers.h"

#include <algorithm>

namespace {

struct Checker {
    size_t bytes = 0;

    void OnUnit(const Cmf::AccessUnit& au)
    {
        const uint8_t* d = au.GetData();
        const size_t n = au.GetSize();
        Fuzz::Require(n >= 4, "access unit shorter than a start code and a header");
        const bool threeByte = d[0] == 0 && d[1] == 0 && d[2] == 1;
        const bool fourByte = n >= 5 && d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 1;
        Fuzz::Require(threeByte || fourByte, "access unit does not begin with a start code");
        bytes += n;
    }
    void OnVideoUnit(const Cmf::VideoAccessUnit& au)
    {
        Fuzz::Require(au.GetFrameType() <= Cmf::VideoAccessUnit::FRAME_TYPE_I, "frame type out of range");
        OnInfo(au.GetCodecInfo());
    }
    void OnInfo(const Cmf::VideoCodecInfo_t& info)
    {
        const int32_t format = info.picture.pixelFormat.format;
        Fuzz::Require(format == -1 || (format >= 8 && format <= 11), "pixel format out of range");
        Fuzz::Require(info.tier >= Cmf::VideoCodecInfo_t::TIER_NONE && info.tier <= Cmf::VideoCodecInfo_t::TIER_HIGH,
                      "tier out of range");
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) {
        return 0;
    }
    const bool hevc = (data[0] & 1) != 0;
    uint32_t seed = data[0];
    ++data;
    --size;
    const Cmf::VideoParsers_t parsers = Cmf::MakeVideoParsers(hevc);
    Cmf::Defragmenter& defragmenter = *parsers.defragmenter;
    Cmf::VideoDataExtractor& extractor = *parsers.extractor;
    Checker checker;
    defragmenter.Subscribe(XP::MakeFunctor(&checker, &Checker::OnUnit));
    defragmenter.Subscribe(XP::MakeFunctor(&extractor, &Cmf::VideoDataExtractor::PutAu));
    extractor.Subscribe(XP::MakeFunctor(&checker, &Checker::OnVideoUnit));
    extractor.SubscribeCodecInfo(XP::MakeFunctor(&checker, &Checker::OnInfo));

    for (size_t at = 0; at < size;) {
        seed = seed * 1103515245u + 12345u;
        const size_t length = std::min<size_t>(size - at, (seed >> 16) % 1500); // 0 included
        defragmenter.PutFragment(Cmf::Fragment(data + at, length, Cmf::Pcr(at)));
        at += length;
    }
    defragmenter.Flush();
    Fuzz::Require(checker.bytes <= size, "access units hold more bytes than came in");
    return 0;
}
