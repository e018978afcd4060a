#pragma once
// The answering side of one camera function's control endpoint: the UVC gadget driver hands
// the computer's class requests to the output node as V4L2 events, and this answers each setup
// stage from the function's formats. It keeps the probe and commit controls, applies a
// committed format and frame interval and a new brightness to the camera's capture node, and
// raises the start, stop and shutdown requests that the function's thread carries out.
//
// Threads: used only on the thread of its UvcFunction; no lock. A request it does not support
// is stalled and its reason kept for the request error code control; a failed V4L2 call is
// logged by UvcV4l2Ops and otherwise ignored. Data of a data stage is read only within the
// length the driver gives and the control block's size.
#include "usb/UvcTypes.h"

#include <array>
#include <cstdint>
#include <vector>

// The kernel's setup packet and probe/commit block; their headers clash with the USB/IP
// library's, so only the implementation includes them.
struct usb_ctrlrequest;
struct uvc_streaming_control;

namespace log4cpp {
class Category;
}

class UvcEvents {
public:
    // The answer that makes the gadget driver stall the control endpoint.
    static constexpr int32_t STALL_LENGTH = -51;

    UvcEvents();
    ~UvcEvents();
    UvcEvents(const UvcEvents&) = delete;
    UvcEvents& operator=(const UvcEvents&) = delete;

    // Stores the nodes and the function, subscribes the six gadget events and fills probe and
    // commit with the first frame of the first format.
    void Initialize(int captureFd, int outputFd, const UvcFunctionParam_t& param);
    void Uninitialize();
    // Handles one pending event of the output node; nothing when none can be dequeued.
    void ProcessSinkEvents();
    void ProcessSetupEvents(const usb_ctrlrequest* ctrl, UvcReqData_t* response);
    void ProcessClass(const usb_ctrlrequest* ctrl, UvcReqData_t* response);
    void ProcessControl(uint8_t request, uint8_t selector, uint8_t entity, uint16_t length, UvcReqData_t* response);
    void ProcessStreaming(uint8_t request, uint8_t selector, UvcReqData_t* response);
    // 0, or -22 for brightness data above 255.
    int ProcessDataEvents(const UvcReqData_t* data);
    int ProcessControlData(uint8_t selector, uint8_t entity, const UvcReqData_t* data);
    // A negative index is the last one; an index outside its list leaves the control unchanged.
    void FillControl(uvc_streaming_control* control, int frameIndex, int formatIndex) const;

    bool IsStreamStartRequest() const { return m_StartRequest; }
    bool IsStreamStopRequest() const { return m_StopRequest; }
    bool IsStreamShutdownRequst() const { return m_ShutdownRequest; }
    void ClearStreamStartFlag() { m_StartRequest = false; }
    void ClearStreamStopFlag() { m_StopRequest = false; }
    void ClearStreamShutdownFlag() { m_ShutdownRequest = false; }

private:
    // The answer to a request of one entity of the control interface; false stalls it with the
    // error code given.
    bool AnswerInterface(uint8_t selector, UvcReqData_t* response, uint8_t& code) const;
    bool AnswerCameraTerminal(uint8_t request, uint8_t selector, UvcReqData_t* response, uint8_t& code) const;
    bool AnswerProcessingUnit(uint8_t request, uint8_t selector, uint16_t length, UvcReqData_t* response,
                              uint8_t& code) const;
    // The format and frame the host's probe or commit picks; false when the function has none.
    bool SelectFrame(const uvc_streaming_control& host, unsigned& format, unsigned& frame) const;
    void ApplyCommit(const UvcStreamFormatInfo_t& format, const UvcStreamFrameInfo_t& frame, uint32_t interval);

    int m_CaptureFd = -1;
    int m_OutputFd = -1;
    unsigned m_ControlInterface = 0;
    unsigned m_StreamingInterface = 1;
    uint8_t m_RequestErrorCode = 0;
    uint16_t m_Brightness = 127;
    uint8_t m_ControlSelector = 0;
    // The probe and commit blocks as the host reads them.
    std::array<uint8_t, 34> m_Probe{};
    std::array<uint8_t, 34> m_Commit{};
    std::vector<UvcStreamFormatInfo_t> m_Formats;
    bool m_StartRequest = false;
    bool m_StopRequest = false;
    bool m_ShutdownRequest = false;
    log4cpp::Category& m_Log;
};
