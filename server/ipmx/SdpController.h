#pragma once
// The SDP description of the JPEG XS sender (AV group 0, the IPMX sender rows .1.P.T.1): kept
// up to date in memory from the sender's rows, the network adapters, the host name and the
// encoder's output format, and written on request ("sdpoutputSdpGenerate") as the files
// video_<name>, audio_<name> and their ".txt" copies under "/rfs/active/sdp/", whose URL paths
// it publishes. Built only where feature 1 exists; it runs in every unit mode.
//
// Threads: the parameter server calls HandleEvent and HandleCsfEvent on its own threads; the
// rebuild and the file writing run in the calling thread. One mutex guards the paths, the
// description and the file name; parameters are written (status, URLs) after it is released.
// It keeps the shared schedule and posts nothing to it. No thread of its own. It has no
// operations of its own, so a refused transaction leaves it nothing to drop: its sinks hear
// committed changes only.
//
// Failures: a generation writes temporary files and renames them over the old ones only when
// all four were written whole; any failure leaves status "2" and the old files and URLs.
// Parameter reads fall back to 0 or "", a missing adapter to empty addresses.
#include "cmf/Sdp.h"
#include "common/NetworkTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"
#include "xp/CMutex.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace XP {
class CSchedule;
}
namespace log4cpp {
class Category;
}

class SdpController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr const char* NONE_HOST_NAME = "(none)";
    static constexpr const char* DEFAULT_FILE_NAME = "sollwind.sdp";
    static constexpr const char* SDP_DIRECTORY = "/rfs/active/sdp/";
    static constexpr const char* URL_PREFIX = "/sdp/";
    static constexpr const char* VIDEO_PREFIX = "video_";
    static constexpr const char* AUDIO_PREFIX = "audio_";
    static constexpr const char* COPY_SUFFIX = ".txt";
    static constexpr const char* FILE_SUFFIX = ".sdp";
    static constexpr const char* VIDEO_ENCODING = "jxsv";
    static constexpr const char* SSN_UNCOMPRESSED = "SSN=ST2110-20:2017;";
    static constexpr const char* SSN_JPEG_XS = "SSN=ST2110-22:2022;";
    static constexpr const char* SOURCE_FILTER = "a=source-filter:";
    // A reference-clock source of 3 selects the PTP form; nothing in the system sets it.
    static constexpr uint32_t REF_CLOCK_SOURCE_PTP = 3;
    static constexpr uint32_t PTP_DOMAIN = 127;
    static constexpr size_t AUDIO_CHANNEL_SLOTS = 8;

    // One stream on one path.
    struct PathConfig_t {
        bool state = false; // the path sends
        XP::CIpAddress dstIp{0u};
        uint16_t dstPort = 0;
        NetworkConnector_e connector = NETWORK_CONNECTOR_NONE;
        XP::CIpAddress srcIp{0u}; // address of the connector's adapter
        XP::CMacAddress srcMac;   // MAC of that adapter
        XP::CIpAddress srcIpCopy{0u};
    };
    // Path 1 and path 2 of a stream; stream is digit 3 of the rows it comes from.
    struct StreamConfig_t {
        PathConfig_t path[2];
        uint32_t stream = 1;
    };
    struct Config_t {
        StreamConfig_t video;
        std::vector<StreamConfig_t> audio;
    };

    // The kind of row value HandleIpmxOutput stores.
    enum SdpIpmxSetType_e : uint32_t {
        SDP_IPMX_SET_DST_IP = 0,
        SDP_IPMX_SET_DST_PORT = 1,
        SDP_IPMX_SET_STATE = 2,
        SDP_IPMX_SET_CONNECTOR = 3,
    };

    // Creates the group "SdpOutput", registers the fourteen sinks, reads the rows and builds
    // the first description.
    SdpController(CSF::CCsfServer& server, XP::CSchedule& schedule);
    ~SdpController() override;
    SdpController(const SdpController&) = delete;
    SdpController& operator=(const SdpController&) = delete;

    void HandleEvent(const std::string& label, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // Commit (7): rebuilds the description when an input changed since the last rebuild.
    void HandleCsfEvent(CsfEvent_e event) override;

    // Writes the four files and, when all were written, the URLs; true on success. The
    // status parameter is the caller's.
    bool GenerateFile();

    // The adapter row whose index is 1 for connector 2, 2 for connector 3, 0 otherwise; empty
    // when no adapter has it or the table cannot be read.
    CSF::COid GetNetworkConnectNicOid(NetworkConnector_e connector) const;
    // The own MAC ("02-00-00-00-00-01"), or the PTP form when the source is 3.
    std::string GetRefClock(const PathConfig_t& path) const;
    // True unless the reference-clock source is 3.
    bool GetRefClockSource() const;
    // Selects the reference clock (3 PTP with the clock identity); nothing in the system calls it.
    void SetRefClockSource(uint32_t source, uint64_t ptpClockIdentity);
    void SetAudioChannelCount(size_t slot, Cmf::Sdp::AudioChannelCount_e count);

    static bool Translate(Enable_e value) { return value == ENABLE_ON; }
    // Colorimetry_e to the SDP object's colorimetry code.
    static uint32_t GetTranslatedColorimetry(Colorimetry_e colorimetry);
    // The text with the field placed before every occurrence of the marker (overlapping ones
    // too, found before any insertion); an empty marker matches at every position.
    static std::string InsertField(const std::string& text, const std::string& marker, const std::string& field);
    // The text-to-number rule of row values: a signed decimal kept in 16 bits, or "true" 1
    // and "false" 0 in any letter case.
    static uint16_t TextToNumber(const std::string& text);
    // The file name of a host name: the name and ".sdp" when it is letters, digits, ".", "-"
    // and "_" only and not "." or "..", else DEFAULT_FILE_NAME.
    static std::string FileNameOf(const std::string& hostName);

    // Copies for tests.
    Config_t GetConfig() const;
    Cmf::Sdp GetSdp() const;
    std::string GetFileName() const;

private:
    void CreateDataGroup();
    void RegisterSinks(bool reg);
    void InitSdp();
    void InitStreamInfo();
    void InitSessionInfo();
    std::string ReadText(const std::string& name, const CSF::COid& inst) const;
    uint32_t ReadNumber(const std::string& name, const CSF::COid& inst) const;
    void GetPathConfig(PathConfig_t& path, const CSF::COid& row) const;
    void SetSourceIp(PathConfig_t& path, const CSF::COid& adapter) const;
    void HandleAdapter(const CSF::COid& adapter);
    void HandleIpmxOutput(const CSF::COid& row, const std::string& value, SdpIpmxSetType_e kind);
    // The halves a row addresses: the video path, or that path of the audio entry of the
    // row's stream (made when missing).
    PathConfig_t* TargetOf(const CSF::COid& row);
    StreamConfig_t& AudioEntry(uint32_t stream);
    // True when the event changed an input of the description.
    bool ApplyEvent(const std::string& label, const CSF::COid& inst, const std::string& newVal);
    void Rebuild();
    void SetVideoInfo(const PathConfig_t& path, Cmf::Sdp& sdp, unsigned long index) const;
    void ConfigureVideoPaths(Cmf::Sdp& sdp) const;
    void ConfigureAudioPaths(Cmf::Sdp& sdp) const;
    void SetAudioInfo(const PathConfig_t& path, Cmf::Sdp& sdp, unsigned long index, Cmf::Sdp::AudioChannelCount_e count,
                      bool hasFirstPath) const;
    std::string VideoText() const;
    void Publish(const std::string& name, const std::string& value);

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    log4cpp::Category& m_Log;
    // Guards everything below but the pending flag.
    mutable XP::CMutex m_Mutex;
    std::string m_FileName;
    Cmf::Sdp m_Sdp;
    Cmf::Sdp::SessionInfo_t m_SessionInfo;
    Config_t m_Config;
    std::vector<Cmf::Sdp::AudioChannelCount_e> m_AudioChannelCounts;
    // Read without the lock by the field operations.
    std::atomic<uint32_t> m_RefClockSource{0};
    std::atomic<uint64_t> m_PtpClockIdentity{0};
    std::atomic<bool> m_Pending{false};
};
