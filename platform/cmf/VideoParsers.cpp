/*
 * Builds the matched parser pair for one codec. The caller owns both parsers and wires their
 * subscriptions itself.
 */
#include "cmf/VideoParsers.h"

#include "cmf/AvcDataExtractor.h"
#include "cmf/AvcDefragmenter.h"
#include "cmf/HevcDataExtractor.h"
#include "cmf/HevcDefragmenter.h"

namespace Cmf {

VideoParsers_t MakeVideoParsers(bool hevc)
{
    VideoParsers_t parsers;
    // Both parsers come from the same branch, so the two codecs are never mixed.
    if (hevc) {
        parsers.defragmenter = std::make_unique<HevcDefragmenter>();
        parsers.extractor = std::make_unique<HevcDataExtractor>();
    } else {
        parsers.defragmenter = std::make_unique<AvcDefragmenter>();
        parsers.extractor = std::make_unique<AvcDataExtractor>();
    }
    return parsers;
}

} // namespace Cmf
