#pragma once
// Driver of the logic's IPMX stream block: video parameters of the JPEG XS and hardware-codec
// paths, RTP payload types and timestamps, the IPMX and AES67 audio inputs and the audio
// outputs, the CPU buffers through which RTCP packets and HDR metadata pass, output enables
// and mutes, and a few measurements. Several instances share the same registers; every
// multi-register sequence holds the register window's lock.
#include "common/VideoTypes.h"
#include "hal/IMemAdapter.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CSlice.h"

#include <cstdint>

namespace log4cpp {
class Category;
}

// RTP payload type of the hardware-codec stream; it tells the receiver the codec and, 96/97
// against 98/99, the stream's GOP mode.
enum RtpPayloadType_e : uint32_t {
    RTP_PAYLOAD_TYPE_H264 = 96,
    RTP_PAYLOAD_TYPE_H265 = 97,
    RTP_PAYLOAD_TYPE_H264_MODE1 = 98,
    RTP_PAYLOAD_TYPE_H265_MODE1 = 99,
};

class IpmxFpgaHal {
public:
    struct EncoderStatus_t {
        uint32_t state = 0;       // always 0
        uint32_t outputCount = 0; // encoder output count register x 64
    };

    explicit IpmxFpgaHal(IMemAdapter& memAdapter);
    ~IpmxFpgaHal();
    IpmxFpgaHal(const IpmxFpgaHal&) = delete;
    IpmxFpgaHal& operator=(const IpmxFpgaHal&) = delete;

    // ---- Status ----
    void GetVcuEncoderStatus(EncoderStatus_t& status) const;
    uint32_t GetVideoTxClock();
    uint32_t GetAudioTxSampleRate();
    // Audio mode of the first (secondInput 0) or second audio input: 3 or 2.
    uint32_t GetAudioMode(uint8_t secondInput);

    // ---- Video ----
    void SetPixelsPerline(uint32_t pixels);
    void SetVideoInputSelection(uint32_t selector, uint32_t value);
    void SetVideoOutputSelection(uint32_t value);
    void SetJpegVideoParamRegister(const IpmxCommon::VideoTimingInfo_t& timing);
    void SetVcuVideoParamRegister(const IpmxCommon::VideoTimingInfo_t& timing);
    void SetVcuVideoOutDelay(uint32_t delay);
    void SetVcuTxRtpPayloadType(RtpPayloadType_e payloadType);
    void SetVcuRxRtpPayloadType(uint32_t payloadTypes);
    // Sets or clears bit output (0 JPEG XS, 1 hardware codec) of the output enables.
    void SetVideoOutputEnable(uint32_t output, bool enable);
    // RTP timestamp increments of the IPMX video output for the frame rate.
    void SetVideoTimestampIpmxOutput(VideoFrameRate_e frameRate);

    // ---- Audio ----
    void SetAudioIpmxOutput(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4, uint32_t word5);
    void SetAudioIpmxInput(uint32_t word1, uint32_t word2, uint32_t word3, uint32_t word4, uint32_t word5);
    void SetAudioIpmxInputAes67(uint32_t enable, uint32_t clockSource, uint32_t word3, uint32_t word4,
                                uint32_t word5, uint32_t word6, uint32_t word7, uint32_t word8);
    void SetAudioIpmxInputAes67Enable(uint32_t value);
    void SetAudioIpmxInputAes67ClockSource(uint32_t value);
    void SetAudioIpmxOutputVolume(uint8_t volume);
    void SetAudioIpmxOutputCodecType(uint32_t value);
    void SetAudioIpmxInputSeletion(uint32_t value);
    void SetAudioClockRcvChannel(uint32_t value);
    void SetAudioOutputMute(bool mute);
    void SetSecondAudioOutputMute(bool mute);
    void SetSecondAudioOutputEnable(bool enable);
    void SetSt2110AudioOutputEnable(bool enable);

    // ---- RTCP and HDR buffers ----
    void WriteRtcpCpuLength(uint32_t channel, uint32_t length);
    void WriteRtcpCpuData(uint32_t channel, const XP::CSlice<uint32_t>& words);
    // Fills the whole slice from the channel's receive buffer.
    void ReadRtcpCpuData(uint32_t channel, XP::CSlice<uint32_t>& words);
    void SetRtcpTxOverRide(bool on);
    bool IsRtcpRcvValid(uint32_t channel);
    // The RTCP-reported video clock of channel 0, 0 while it holds no valid data.
    uint32_t GetRtcpVideoClock();
    void WriteHdrCpuData(const XP::CSlice<uint32_t>& words);
    // Fills the whole slice from the HDR receive buffer, starting at its fourth word.
    void ReadHdrCpuData(XP::CSlice<uint32_t>& words);

private:
    log4cpp::Category& m_Log;
    IMemAdapter& m_MemAdapter;
};
