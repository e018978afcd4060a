/*
 * Holds the four fixed constraint-set texts that the sender builders copy into sender records.
 * Each getter returns a pointer to one static string literal, so the text lives for the whole
 * program and the caller must not free or change it. The texts are constant, so any thread may
 * read them at any time.
 */
#include "nmos/SenderCapabilities.h"

// The texts are what IS-11 controllers read as the sender's constraint sets, so their members
// keep this order; the layout is for the reader only.
namespace {

// The two video texts differ only in the media types: the codec path sends either codec, as
// videoencodeCodec selects.
constexpr const char* VIDEO_JPEGXS = R"({
  "constraint_sets": [
    {
      "urn:x-nmos:cap:meta:label": "1080p Format Group as per VSF TR-05:2018",
      "urn:x-nmos:cap:meta:preference": 0,
      "urn:x-nmos:cap:meta:enabled": true,
      "urn:x-nmos:cap:format:media_type": {"enum": ["video/jxsv"]},
      "urn:x-nmos:cap:format:frame_width": {"enum": [1280, 1920, 3840, 4096]},
      "urn:x-nmos:cap:format:frame_height": {"enum": [720, 1080, 2160, 2304]},
      "urn:x-nmos:cap:format:grain_rate": {
        "enum": [
          {"numerator": 24000, "denominator": 1001},
          {"numerator": 24, "denominator": 1},
          {"numerator": 25, "denominator": 1},
          {"numerator": 30000, "denominator": 1001},
          {"numerator": 30, "denominator": 1},
          {"numerator": 50, "denominator": 1},
          {"numerator": 60000, "denominator": 1001},
          {"numerator": 60, "denominator": 1}
        ]
      },
      "urn:x-nmos:cap:format:interlace_mode": {"enum": ["progressive"]},
      "urn:x-nmos:cap:format:color_sampling": {"enum": ["YCbCr-4:2:0", "YCbCr-4:2:2", "YCbCr-4:4:4", "RGB"]},
      "urn:x-nmos:cap:format:component_depth": {"enum": [8, 10]}
    }
  ]
}
)";

// Matches VIDEO_JPEGXS apart from listing two media types, so a format change belongs in both
// texts.
constexpr const char* VIDEO_H264 = R"({
  "constraint_sets": [
    {
      "urn:x-nmos:cap:meta:label": "1080p Format Group as per VSF TR-05:2018",
      "urn:x-nmos:cap:meta:preference": 0,
      "urn:x-nmos:cap:meta:enabled": true,
      "urn:x-nmos:cap:format:media_type": {"enum": ["video/H264", "video/H265"]},
      "urn:x-nmos:cap:format:frame_width": {"enum": [1280, 1920, 3840, 4096]},
      "urn:x-nmos:cap:format:frame_height": {"enum": [720, 1080, 2160, 2304]},
      "urn:x-nmos:cap:format:grain_rate": {
        "enum": [
          {"numerator": 24000, "denominator": 1001},
          {"numerator": 24, "denominator": 1},
          {"numerator": 25, "denominator": 1},
          {"numerator": 30000, "denominator": 1001},
          {"numerator": 30, "denominator": 1},
          {"numerator": 50, "denominator": 1},
          {"numerator": 60000, "denominator": 1001},
          {"numerator": 60, "denominator": 1}
        ]
      },
      "urn:x-nmos:cap:format:interlace_mode": {"enum": ["progressive"]},
      "urn:x-nmos:cap:format:color_sampling": {"enum": ["YCbCr-4:2:0", "YCbCr-4:2:2", "YCbCr-4:4:4", "RGB"]},
      "urn:x-nmos:cap:format:component_depth": {"enum": [8, 10]}
    }
  ]
}
)";

// Channel count is fixed at two, and the three sample depths pair one-for-one with the three L
// media types.
constexpr const char* AUDIO = R"({
  "constraint_sets": [
    {
      "urn:x-nmos:cap:meta:label": "Audio Format Group",
      "urn:x-nmos:cap:meta:preference": 0,
      "urn:x-nmos:cap:meta:enabled": true,
      "urn:x-nmos:cap:format:media_type": {"enum": ["audio/L24", "audio/L20", "audio/L16"]},
      "urn:x-nmos:cap:format:channel_count": {"enum": [2]},
      "urn:x-nmos:cap:format:sample_rate": {
        "enum": [
          {"numerator": 44100, "denominator": 1},
          {"numerator": 48000, "denominator": 1}
        ]
      },
      "urn:x-nmos:cap:format:sample_depth": {"enum": [16, 20, 24]}
    }
  ]
}
)";

// Only the media type is constrained. Its preference of 100 sets it apart from the other texts,
// which use 0.
constexpr const char* ANC = R"({
  "constraint_sets": [
    {
      "urn:x-nmos:cap:meta:label": "Default ANC sender capabilities",
      "urn:x-nmos:cap:meta:preference": 100,
      "urn:x-nmos:cap:meta:enabled": true,
      "urn:x-nmos:cap:format:media_type": {"enum": ["video/smpte291"]}
    }
  ]
}
)";

} // namespace

// Every getter returns the same pointer on each call, and nothing is built at run time.
const char* GetVideoSenderConstraintJpegxs()
{
    return VIDEO_JPEGXS;
}

// Used for the codec path. Which of the two codecs is sent depends on videoencodeCodec, not on
// this text.
const char* GetVideoSenderConstraintH264()
{
    return VIDEO_H264;
}

// Returns the only audio text; there is no per-sender variant.
const char* GetAudioSenderConstraintDefault()
{
    return AUDIO;
}

// Returns the only ANC text, shared by every ANC sender.
const char* GetAncSenderConstraintDefault()
{
    return ANC;
}
