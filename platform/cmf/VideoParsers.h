#pragma once
// The two parsers of one video codec, H.264 or H.265: the defragmenter that cuts an Annex B
// byte stream into access units and the data extractor that reads them. Made as a matched
// pair so that no caller can put one codec's units into the other codec's extractor. Nothing
// is subscribed: the caller wires the pair as it needs it. Threads and failures are the
// parsers' own.
#include "cmf/Defragmenter.h"
#include "cmf/VideoDataExtractor.h"

#include <memory>

namespace Cmf {

struct VideoParsers_t {
    std::unique_ptr<Defragmenter> defragmenter;
    std::unique_ptr<VideoDataExtractor> extractor;
};

// The H.265 pair when hevc, else the H.264 pair.
VideoParsers_t MakeVideoParsers(bool hevc);

} // namespace Cmf
