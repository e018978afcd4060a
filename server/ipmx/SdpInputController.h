#pragma once
// Configures the IPMX receivers from uploaded SDP files. Six rows of the upload list
// ("VideoSdp", "AudioSdp" and their ".ch1"/".ch2" forms) take a sender's SDP file; the
// destination address and port of every described stream go into the receiver rows at once,
// and the video and audio format the file describes are kept per AV group as fall-back
// settings. They are written into the decoder's native-format and the ST 2110 audio input
// parameters, once per upload, by the first RTCP reception report that does not describe the
// stream itself (UpdateSdpSettings).
//
// Threads: HandleEvent runs on the parameter server's thread that delivers the upload request,
// UpdateSdpSettings on the shared schedule's thread. m_Mutex is held by each for its whole
// run (from the apply step to the status write of an upload), so an upload and a fall-back
// never interleave; the four pending flags are atomics, set while saving and taken by the
// fall-back with an exchange.
//
// Files: only a regular file (not a link) whose real path lies in "/mnt/upload/" under the
// device root is read and then deleted; anything else is refused and left where it is. The
// outcome is reported in uploadFileStatus (1 applied, 3 empty or missing path, 4 no
// description of the row's kind, 5 refused, unreadable or larger than MAX_FILE_SIZE).
#include "cmf/Sdp.h"
#include "common/AudioTypes.h"
#include "common/UnitTypes.h"
#include "common/VideoTypes.h"
#include "csf/CCsfServer.h"
#include "csf/COid.h"
#include "csf/IManagedEventSink.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace log4cpp {
class Category;
}

class SdpInputController : public CSF::IManagedEventSink {
public:
    static constexpr long MAX_FILE_SIZE = 4096;
    static constexpr uint32_t GROUP_COUNT = 2;

    struct AudioParams_t {
        uint32_t audioMode = 0;
        uint32_t sampleRate = AUDIO_SAMPLE_RATE_48000;
        uint32_t bitDepth = AUDIO_BIT_DEPTH_24;
        uint32_t packetInterval = AUDIO_PACKET_INTERVAL_1MS;
        uint32_t channelNumber = 2;
    };
    struct VideoParams_t {
        uint32_t videoFormat = 0;
        uint32_t chromaFormat = 0;
        uint32_t colorDepth = 0;
        uint32_t colorimetry = 0;
        uint32_t timingStandard = 0;
    };

    explicit SdpInputController(CSF::CCsfServer& server);
    ~SdpInputController() override;
    SdpInputController(const SdpInputController&) = delete;
    SdpInputController& operator=(const SdpInputController&) = delete;

    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& param) override;

    // The RTCP reception callback: applies the saved settings of a kind whose information the
    // report does not carry, once per upload.
    void UpdateSdpSettings(bool audioValid, unsigned int audioGroup, bool videoValid, unsigned int videoGroup);

    // The real path of an uploaded file that may be read and deleted: a regular file, not a
    // link, inside the upload directory. "" for anything else.
    static std::string CheckUploadFile(const std::string& devicePath);

    // Reads the file at a checked real path into sdp; the upload status of a failure, or
    // FILE_STATUS_ACCEPTED.
    CSF::CCsfServer::FileStatus_e ParseSdpFile(const std::string& path, Cmf::Sdp& sdp);
    // Apply one file on a receiver channel (1 or 2); FILE_STATUS_ACCEPTED when it was parsed and
    // held a description of the kind.
    CSF::CCsfServer::FileStatus_e ApplyVideoInfo(const std::string& path, uint32_t channel);
    CSF::CCsfServer::FileStatus_e ApplyAudioInfo(const std::string& path, uint32_t channel);
    void SaveVideoParams(const Cmf::Sdp::VideoInfo_t& info, uint32_t group);
    void SaveAudioParams(const Cmf::Sdp::AudioInfo_t& info, uint32_t group);

    // Copies of the saved records (tests).
    AudioParams_t GetSavedAudio(uint32_t group) const;
    VideoParams_t GetSavedVideo(uint32_t group) const;

private:
    // Checks, applies, deletes and reports one upload; the caller holds m_Mutex.
    void ProcessUpload(const CSF::COid& inst, bool video, uint32_t channel);
    void WriteReceiverRow(uint32_t channel, const char* suffix, const std::string& address, const std::string& port);
    void ApplyAudioFallback(unsigned int group);
    void ApplyVideoFallback(unsigned int group);

    CSF::CServerDataEngine& m_Engine;
    CSF::COid m_VideoSdp;
    CSF::COid m_AudioSdp;
    CSF::COid m_VideoSdpCh1;
    CSF::COid m_VideoSdpCh2;
    CSF::COid m_AudioSdpCh1;
    CSF::COid m_AudioSdpCh2;
    log4cpp::Category& m_Log;
    AudioParams_t m_Audio[GROUP_COUNT];
    uint32_t m_Aes67Enable = ENABLE_OFF;
    std::atomic<bool> m_AudioPending[GROUP_COUNT];
    VideoParams_t m_Video[GROUP_COUNT];
    std::atomic<bool> m_VideoPending[GROUP_COUNT];
    mutable std::mutex m_Mutex;
};
