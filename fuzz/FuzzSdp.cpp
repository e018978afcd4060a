// Any text parses into an SDP description without a crash; what the description writes parses
// again into as many video and audio descriptions; and from the second round on, writing and
// parsing change nothing (the first may still renumber descriptions whose text says nothing
// of their path).
#include "FuzzFiles.h"
#include "cmf/Sdp.h"

#include <string>

namespace {

Cmf::Sdp Parse(const std::string& text)
{
    Cmf::Sdp sdp;
    (void)sdp.SetMessage(text);
    (void)sdp.GetVideoMessage();
    (void)sdp.GetAudioMessage();
    return sdp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Cmf::Sdp first = Parse(std::string(reinterpret_cast<const char*>(data), size));
    const Cmf::Sdp second = Parse(first.GetMessage());
    Fuzz::Require(second.GetVideoInfo().size() == first.GetVideoInfo().size(), "video descriptions lost or gained");
    Fuzz::Require(second.GetAudioInfo().size() == first.GetAudioInfo().size(), "audio descriptions lost or gained");
    const std::string text = second.GetMessage();
    Fuzz::Require(Parse(text).GetMessage() == text, "a written description does not read back to itself");
    return 0;
}
