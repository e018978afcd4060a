// SdpController: the description built from the paths and the encoder's output format, the
// field operations, and the files written from it.
#include "ipmx/SdpController.h"

#include "cmf/PictureInfo.h"
#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CFile.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cctype>
#include <cstdio>
#include <fcntl.h>

namespace {

constexpr const char* REQUESTER = "csf.server";
// Encoder output parameters and the HDMI input colorimetry are read on instance .1, and the HDR
// status on the group instance .0.
const CSF::COid ENCODER_INSTANCE(".1");
const CSF::COid GROUP_INSTANCE(".0");
// These payload types are fixed for every video and audio entry in the description.
constexpr const char* VIDEO_PAYLOAD_TYPE = "112";
constexpr const char* AUDIO_PAYLOAD_TYPE = "97";
// This value fills the ttl field of both video and audio entries.
constexpr const char* ADDRESS_SUFFIX = "32";
constexpr const char* PROFILE = "IPMX";
// Each file is first written under its final name plus this suffix and then renamed over the final
// name.
constexpr const char* TEMP_SUFFIX = ".tmp";
// Octal 0644 gives the owner read-write access and everyone else read-only access when the file is
// created.
constexpr int FILE_ACCESS = 0644;

// What SetVideoInfo reads at every rebuild.
struct Format_t {
    DisplayType_e format;
    VideoTimingStandard_e timing;
    VideoChromaFormat_e chroma;
    VideoColorDepth_e depth;
    Colorimetry_e colorimetry;
    uint32_t hdr;
};

// Maps the encoder's chroma format to the SDP sampling code. Any value other than 4:2:2, 4:4:4 and
// RGB, unknown ones included, falls back to 4:2:0.
uint32_t SamplingOf(VideoChromaFormat_e chroma)
{
    switch (chroma) {
    case VIDEO_CHROMA_YCBCR422: return Cmf::Sdp::SAMPLING_YCBCR_422;
    case VIDEO_CHROMA_YCBCR444: return Cmf::Sdp::SAMPLING_YCBCR_444;
    case VIDEO_CHROMA_RGB444: return Cmf::Sdp::SAMPLING_RGB;
    default: return Cmf::Sdp::SAMPLING_YCBCR_420;
    }
}

// Writes the whole text to a new file (never through a link) and flushes it.
bool WriteWhole(const std::string& path, const std::string& text)
{
    XP::CFile file(path, XP::CFile::MODE_CREATE_WRITE, FILE_ACCESS, O_NOFOLLOW);
    if (!file.Open()) {
        return false;
    }
    // A write may take only part of the text, so the loop continues from where it stopped. A zero
    // or negative result fails the whole file and leaves the partial temporary file for
    // GenerateFile to delete.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = file.Write(text.data() + done, text.size() - done);
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // A file whose every byte was written still counts as failed if the flush fails.
    return file.Flush();
}

} // namespace

// ---- The description ----

void SdpController::Rebuild()
{
    // The description is built from scratch on the stored session info and assigned only once both
    // video and audio are set, so m_Sdp never holds a half-configured description.
    Cmf::Sdp sdp(m_SessionInfo);
    ConfigureVideoPaths(sdp);
    ConfigureAudioPaths(sdp);
    m_Sdp = sdp;
}

void SdpController::ConfigureVideoPaths(Cmf::Sdp& sdp) const
{
    sdp.SetRedundancy(false);
    // Both video paths are added whatever their state flag: path 1 as index 0 and path 2 as index
    // 1.
    SetVideoInfo(m_Config.video.path[0], sdp, 0);
    SetVideoInfo(m_Config.video.path[1], sdp, 1);
}

void SdpController::SetVideoInfo(const PathConfig_t& path, Cmf::Sdp& sdp, unsigned long index) const
{
    // These values are read again for each path, so one rebuild reads them twice. A failed read
    // yields 0.
    const Format_t in = {
        static_cast<DisplayType_e>(ReadNumber("videoencodeOutputFormat", ENCODER_INSTANCE)),
        static_cast<VideoTimingStandard_e>(ReadNumber("videoencodeOutputTimingStandard", ENCODER_INSTANCE)),
        static_cast<VideoChromaFormat_e>(ReadNumber("videoencodeOutputChromaFormat", ENCODER_INSTANCE)),
        static_cast<VideoColorDepth_e>(ReadNumber("videoencodeOutputColorDepth", ENCODER_INSTANCE)),
        static_cast<Colorimetry_e>(ReadNumber("hdmiinputVideoColorimetry", ENCODER_INSTANCE)),
        ReadNumber("hdrStatus", GROUP_INSTANCE),
    };
    const IpmxCommon::VideoInfo_t geometry = IpmxCommon::GetTranslateVideoInfo(in.format);
    const IpmxCommon::VideoTimingInfo_t timing = IpmxCommon::GetVideoTimingInfo(in.format, in.timing);
    Cmf::PictureInfo_t picture;
    picture.width = geometry.width;
    picture.height = geometry.height;
    IpmxCommon::GetTranslateFrameRateRatio(geometry.frameRate, picture.frameRate.numerator,
                                           picture.frameRate.denominator);
    picture.scanType = geometry.scanType == VIDEO_SCAN_PROGRESSIVE ? Cmf::PictureInfo_t::SCAN_TYPE_PROGRESSIVE
                                                                   : Cmf::PictureInfo_t::SCAN_TYPE_INTERLACED;
    // The product of the totals is a 32-bit one; the rate is applied in 64 bits.
    const uint32_t perFrame = timing.hTotal * timing.vTotal;
    // The pixel clock is the per-frame total times the frame rate, truncated. For example, 2200 x
    // 1125 = 2,475,000 per frame gives 148,500,000 at 60/1 and 148,351,648 at 60000/1001. A zero
    // denominator gives 0 instead of dividing.
    const uint64_t pixelClock =
        picture.frameRate.denominator == 0
            ? 0
            : static_cast<uint64_t>(perFrame) * picture.frameRate.numerator / picture.frameRate.denominator;

    Cmf::Sdp::VideoInfo_t v;
    v.port = std::to_string(path.dstPort);
    v.payloadType = VIDEO_PAYLOAD_TYPE;
    v.destinationAddress = path.dstIp.ToString();
    v.ttl = ADDRESS_SUFFIX;
    v.sourceAddress = path.srcIp.ToString();
    v.sampling = SamplingOf(in.chroma);
    v.depth = std::to_string(IpmxCommon::GetTranslateColorDepth(in.depth));
    v.width = std::to_string(picture.width);
    v.height = std::to_string(picture.height);
    v.exactFrameRate = Cmf::Sdp::TranslateFrameRate(picture);
    v.colorimetry = GetTranslatedColorimetry(in.colorimetry);
    // Only hdrStatus 1 selects PQ; 0 or any other value gives SDR.
    v.tcs = in.hdr == 1 ? Cmf::Sdp::TCS_PQ : Cmf::Sdp::TCS_SDR;
    v.range = Cmf::Sdp::RANGE_NARROW;
    // The kind and the clock text follow the same test: the local MAC unless the source was set to
    // 3.
    v.refClockKind = GetRefClockSource() ? Cmf::Sdp::REF_CLOCK_LOCAL_MAC : Cmf::Sdp::REF_CLOCK_PTP;
    v.refClock = GetRefClock(path);
    v.interlace = Cmf::Sdp::GetInterlace(picture);
    v.segmented = Cmf::Sdp::GetSegmented(picture);
    // Only 0 and 1 are passed here; anything larger would be clamped to 0.
    v.index = index <= 1 ? static_cast<uint32_t>(index) : 0;
    v.profile = PROFILE;
    v.pixelClock = std::to_string(pixelClock);
    v.vTotal = std::to_string(timing.vTotal);
    v.hTotal = std::to_string(timing.hTotal);
    v.fmtpOrder = {0, 1, 2, 3, 4};
    v.packetTiming = 0;
    sdp.AddVideoInfo(v);
}

void SdpController::ConfigureAudioPaths(Cmf::Sdp& sdp) const
{
    sdp.SetRedundancy(false);
    // The loop stops at the shorter of the two vectors, so audio entries without a channel-count
    // slot are left out.
    for (size_t j = 0; j < m_Config.audio.size() && j < m_AudioChannelCounts.size(); ++j) {
        const StreamConfig_t& entry = m_Config.audio[j];
        // Only sending paths are added, so an entry with both paths off contributes nothing.
        if (entry.path[0].state) {
            SetAudioInfo(entry.path[0], sdp, 0, m_AudioChannelCounts[j], false);
        }
        if (entry.path[1].state) {
            // The second path is told whether the first was added. If it was not, it gets the same
            // attribute order as a first path.
            SetAudioInfo(entry.path[1], sdp, 1, m_AudioChannelCounts[j], entry.path[0].state);
        }
    }
}

void SdpController::SetAudioInfo(const PathConfig_t& path, Cmf::Sdp& sdp, unsigned long index,
                                 Cmf::Sdp::AudioChannelCount_e count, bool hasFirstPath) const
{
    Cmf::Sdp::AudioInfo_t a;
    a.port = std::to_string(path.dstPort);
    a.payloadType = AUDIO_PAYLOAD_TYPE;
    a.destinationAddress = path.dstIp.ToString();
    a.ttl = ADDRESS_SUFFIX;
    a.sourceAddress = path.srcIp.ToString();
    a.bitDepth = 1;
    a.sampleRate = 1;
    a.channelCount = count;
    a.channelGroups = {Cmf::Sdp::CHANNEL_GROUP_ST};
    a.mediaClockOffset = "0";
    a.packetTime = 0;
    a.refClockKind = GetRefClockSource() ? Cmf::Sdp::REF_CLOCK_LOCAL_MAC : Cmf::Sdp::REF_CLOCK_PTP;
    a.refClock = GetRefClock(path);
    a.index = index <= 1 ? static_cast<uint32_t>(index) : 0;
    // Path 1 always takes this branch because it is passed false. Path 2 takes it only when path 1
    // is not sending.
    if (!hasFirstPath) {
        a.attributeOrder = {1, 2, 5, 3, 4, 0};
    }
    sdp.AddAudioInfo(a);
}

// ---- Field operations ----

bool SdpController::GetRefClockSource() const
{
    return m_RefClockSource != REF_CLOCK_SOURCE_PTP;
}

void SdpController::SetRefClockSource(uint32_t source, uint64_t ptpClockIdentity)
{
    // The identity is stored before the source, so a reader that sees source 3 also sees the new
    // identity, since both stores are sequentially consistent.
    m_PtpClockIdentity = ptpClockIdentity;
    m_RefClockSource = source;
    // Marks an input as changed so that the commit call which follows rebuilds the description in
    // this thread.
    m_Pending.store(true, std::memory_order_release);
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

std::string SdpController::GetRefClock(const PathConfig_t& path) const
{
    if (GetRefClockSource()) {
        // Each path names the MAC held for its own adapter.
        return path.srcMac.ToString(true);
    }
    // The eight bytes are printed high byte first, two lowercase hex digits each, joined by dashes
    // and followed by the domain. For example, 0x0011223344556677 gives
    // IEEE1588-2008:00-11-22-33-44-55-66-77:127.
    const uint64_t identity = m_PtpClockIdentity;
    std::string text = "IEEE1588-2008:";
    char group[4];
    for (int shift = 56; shift >= 0; shift -= 8) {
        std::snprintf(group, sizeof(group), "%02x", static_cast<unsigned>((identity >> shift) & 0xff));
        text += group;
        text += shift > 0 ? "-" : "";
    }
    return text + ":" + std::to_string(PTP_DOMAIN);
}

void SdpController::SetAudioChannelCount(size_t slot, Cmf::Sdp::AudioChannelCount_e count)
{
    {
        XP::CMutexLocker lock(m_Mutex);
        // A slot outside the table changes nothing and triggers no rebuild.
        if (slot >= m_AudioChannelCounts.size()) {
            return;
        }
        m_AudioChannelCounts[slot] = count;
    }
    // The flag and the commit run after the lock is released, so the commit handler runs without
    // m_Mutex held.
    m_Pending.store(true, std::memory_order_release);
    HandleCsfEvent(CSF_EVENT_COMMIT);
}

uint32_t SdpController::GetTranslatedColorimetry(Colorimetry_e colorimetry)
{
    // Colorimetry_e 2 to 10, from BT.601 on; the extended-gamut YCC kinds have no SDP name.
    static const uint32_t CODES[] = {0, 1, 6, 6, 6, 6, 6, 2, 2};
    // Inside the range 2 to 10, the value minus 2 indexes the table. For example, 4 gives CODES[2]
    // = 6 and 9 gives CODES[7] = 2.
    if (colorimetry < 2 || colorimetry > 10) {
        return Cmf::Sdp::COLORIMETRY_UNSPECIFIED;
    }
    return CODES[colorimetry - 2];
}

std::string SdpController::InsertField(const std::string& text, const std::string& marker, const std::string& field)
{
    // Positions are collected against the unchanged text and then inserted left to right with a
    // growing offset. For example, text aaa, marker aa and field X match at 0 and 1 and give
    // XaXaa.
    std::vector<size_t> positions;
    if (marker.empty()) {
        // An empty marker matches at every position including the end, so abc with field X becomes
        // XaXbXcX.
        for (size_t at = 0; at <= text.size(); ++at) {
            positions.push_back(at);
        }
    } else {
        for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
            positions.push_back(at);
        }
    }
    std::string result = text;
    size_t moved = 0;
    for (size_t at : positions) {
        result.insert(at + moved, field);
        moved += field.size();
    }
    return result;
}

uint16_t SdpController::TextToNumber(const std::string& text)
{
    // Leading whitespace is skipped, and text that is empty or all whitespace yields 0.
    size_t i = text.find_first_not_of(" \t\n\v\f\r");
    if (i == std::string::npos) {
        return 0;
    }
    const bool negative = text[i] == '-';
    if (text[i] == '-' || text[i] == '+') {
        ++i;
    }
    uint32_t value = 0; // only the low 16 bits are kept, so wrapping loses nothing
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    }
    // Values wrap within 16 bits: -1 becomes 65535 and 70000 becomes 4464.
    const uint16_t number = static_cast<uint16_t>(negative ? 0u - value : value);
    // The word test runs only when the number does not print back as the whole text. TRUE gives 1,
    // while 12abc or " 5" still return 12 or 5.
    if (std::to_string(number) != text) {
        std::string lower;
        for (unsigned char c : text) {
            lower.push_back(static_cast<char>(std::tolower(c)));
        }
        if (lower == "true") {
            return 1;
        }
        if (lower == "false") {
            return 0;
        }
    }
    return number;
}

std::string SdpController::FileNameOf(const std::string& hostName)
{
    // The name becomes part of a path: anything that could leave the directory or name a
    // hidden or odd file falls back to the default.
    bool plain = !hostName.empty() && hostName != NONE_HOST_NAME && hostName != "." && hostName != "..";
    for (unsigned char c : hostName) {
        // Every character must pass. For example, enc-01 gives enc-01.sdp, while a/b, an empty
        // name or (none) gives the default name.
        plain = plain && (std::isalnum(c) || c == '.' || c == '-' || c == '_');
    }
    return plain ? hostName + FILE_SUFFIX : std::string(DEFAULT_FILE_NAME);
}

// ---- Files ----

std::string SdpController::VideoText() const
{
    // The bitrate status is divided by 1000 with truncation; a failed read gives b=AS:0.
    const uint32_t kbps = ReadNumber("videoencodeOutBitrateStatus", ENCODER_INSTANCE) / 1000;
    std::string text = InsertField(m_Sdp.GetVideoMessage(), SOURCE_FILTER, "b=AS:" + std::to_string(kbps) + "\r\n");
    // Only the media part names the encoding: the header carries the host name, which may
    // hold "raw" itself.
    const size_t media = text.compare(0, 2, "m=") == 0 ? 0 : text.find("\nm=");
    // Without any media line, the text is returned with only the bandwidth lines inserted.
    if (media == std::string::npos) {
        return text;
    }
    // media is 0 when the text opens with a media line, otherwise it is the newline before the
    // first media line, so from always points at its m.
    const size_t from = media == 0 ? 0 : media + 1;
    // Every raw in the media part becomes jxsv, and the uncompressed stream name becomes the JPEG
    // XS one. The header before it is copied unchanged.
    std::string body = CommonInterface::ReplaceString(text.substr(from), "raw", VIDEO_ENCODING);
    body = CommonInterface::ReplaceString(body, SSN_UNCOMPRESSED, SSN_JPEG_XS);
    return text.substr(0, from) + body;
}

bool SdpController::GenerateFile()
{
    std::string name;
    bool written = true;
    {
        XP::CMutexLocker lock(m_Mutex);
        // The file name and both texts are taken under one lock, so all four files come from the
        // same description.
        name = m_FileName;
        const std::string directory = XP::DeviceRoot::Resolve(SDP_DIRECTORY);
        const std::string video = VideoText();
        const std::string audio = m_Sdp.GetAudioMessage();
        const std::pair<std::string, const std::string*> files[] = {
            {directory + VIDEO_PREFIX + name, &video},
            {directory + AUDIO_PREFIX + name, &audio},
            {directory + VIDEO_PREFIX + name + COPY_SUFFIX, &video},
            {directory + AUDIO_PREFIX + name + COPY_SUFFIX, &audio},
        };
        // The old files stay until all four new ones are whole.
        for (const auto& [path, text] : files) {
            // After the first failure, no further temporary file is written and no rename is
            // attempted.
            written = written && WriteWhole(path + TEMP_SUFFIX, *text);
        }
        for (const auto& [path, text] : files) {
            // Each temporary name is deleted after its rename attempt, which also clears those
            // left by a failed write.
            written = written && XP::CFs::MoveFile(path + TEMP_SUFFIX, path);
            (void)XP::CFs::DelFile(path + TEMP_SUFFIX);
        }
    }
    // On failure nothing is published, so the URL parameters keep their earlier values.
    if (!written) {
        SW_LOG_ERROR(m_Log, "Generate SDP Files failed");
        return false;
    }
    // The URLs are written after the lock is released and name the file under URL_PREFIX, not the
    // directory on disk.
    Publish("sdpoutputVideoSdpUrl", std::string(URL_PREFIX) + VIDEO_PREFIX + name);
    Publish("sdpoutputAudioSdpUrl", std::string(URL_PREFIX) + AUDIO_PREFIX + name);
    return true;
}
