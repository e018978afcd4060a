/*
 * Cuts an H.264 or H.265 byte stream into access units with the framework's parsers, and records
 * where each NAL unit starts inside each unit. Load hands the whole stream to the defragmenter as
 * one fragment. The defragmenter's access-unit callback copies each unit and passes it on to the
 * extractor, whose codec-info callback captures the frame rate. Stored units and rate are replaced
 * only when at least one unit came out.
 */
#include "simlogic/RxRingWriterModelSource.h"

#include "cmf/VideoParsers.h"

#include <fstream>
#include <iterator>
#include <utility>

namespace SimLogic {

bool RxRingWriterModelSource::Load(const std::vector<uint8_t>& stream, bool hevc)
{
    const Cmf::VideoParsers_t parsers = Cmf::MakeVideoParsers(hevc);
    Cmf::Defragmenter& defragmenter = *parsers.defragmenter;
    Cmf::VideoDataExtractor& extractor = *parsers.extractor;
    std::vector<AccessUnit_t> units;
    // Stays 0/1 unless a codec-info report carries a nonzero numerator and denominator; a later
    // valid report overwrites an earlier one.
    Cmf::PictureInfo_t::Rational_t rate{0, 1};
    defragmenter.Subscribe(Cmf::Defragmenter::AccessUnitFunctor::FromCallable([&](const Cmf::AccessUnit& au) {
        AccessUnit_t unit;
        unit.bytes.assign(au.GetData(), au.GetData() + au.GetSize());
        unit.unitStarts = FindUnitStarts(unit.bytes);
        units.push_back(std::move(unit));
        extractor.PutAu(au);
    }));
    extractor.SubscribeCodecInfo(
        Cmf::VideoDataExtractor::CodecInfoFunctor::FromCallable([&](const Cmf::VideoCodecInfo_t& info) {
            if (info.picture.frameRate.numerator != 0 && info.picture.frameRate.denominator != 0) {
                rate = info.picture.frameRate;
            }
        }));
    defragmenter.PutFragment(Cmf::Fragment(stream.data(), stream.size(), Cmf::Pcr(0)));
    // Flush follows the only PutFragment, so the callbacks have run by the time units is checked
    // below.
    defragmenter.Flush();
    if (units.empty()) {
        return false;
    }
    m_Units = std::move(units);
    m_FrameRate = rate;
    return true;
}

bool RxRingWriterModelSource::LoadFile(const std::string& path, bool hevc)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return Load(bytes, hevc);
}

std::vector<size_t> RxRingWriterModelSource::FindUnitStarts(const std::vector<uint8_t>& bytes)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < bytes.size(); ++i) {
        if (bytes[i] != 0 || bytes[i + 1] != 0 || bytes[i + 2] != 1) {
            continue;
        }
        // A zero just before 00 00 01 makes it a four-byte start code, so the unit begins at that
        // zero: for 00 00 00 01 found at i = 1, start is 0.
        const size_t start = i > 0 && bytes[i - 1] == 0 ? i - 1 : i;
        // Keeps the starts strictly increasing.
        if (starts.empty() || start > starts.back()) {
            starts.push_back(start);
        }
        // Skips the 00 00 01 so its bytes are not scanned again; with the loop's ++i, the scan
        // resumes right after the 01.
        i += 2;
    }
    return starts;
}

} // namespace SimLogic
