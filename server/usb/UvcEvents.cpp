/*
 * Answers the UVC gadget's control requests for one camera function from its format list.
 * ProcessSinkEvents dequeues one V4L2 event. A setup stage runs through ProcessSetupEvents and
 * ProcessClass to ProcessControl or ProcessStreaming, which fill a response that starts as a
 * stall. The data stage after a SET_CUR goes to ProcessDataEvents, which m_ControlSelector steers
 * to probe, commit or brightness. Probe and commit are kept as 34-byte images, and a commit sets
 * format and frame rate on the capture node. Connect and stream events only raise flags that the
 * function's thread reads.
 */
#include "usb/UvcEvents.h"

#include "usb/UvcV4l2Ops.h"
#include "xp/Log.h"

#include <linux/usb/ch9.h>
#include <linux/usb/g_uvc.h>
#include <linux/usb/video.h>
#include <log4cpp/Category.hh>

#include <algorithm>
#include <cstring>
#include <endian.h>

namespace {

// clang-format off
constexpr uint8_t  ENTITY_INTERFACE          = 0;
constexpr uint8_t  ENTITY_CAMERA_TERMINAL    = 1;
constexpr uint8_t  ENTITY_PROCESSING_UNIT    = 2;
// Request error codes the host reads back after a stall.
constexpr uint8_t  ERROR_NONE                = 0;
constexpr uint8_t  ERROR_INVALID_CONTROL     = 6;
constexpr uint8_t  ERROR_INVALID_REQUEST     = 7;
// GET_INFO: GET and SET supported.
constexpr uint8_t  INFO_GET_SET              = 3;
constexpr uint8_t  AE_MODE_MANUAL            = 1;
constexpr uint8_t  AE_MODE_AUTO              = 2;
constexpr uint16_t BRIGHTNESS_MIN            = 0;
constexpr uint16_t BRIGHTNESS_MAX            = 255;
constexpr uint16_t BRIGHTNESS_RES            = 1;
constexpr uint16_t BRIGHTNESS_DEF            = 127;
constexpr uint32_t MAX_PAYLOAD_TRANSFER_SIZE = 1024;
constexpr uint8_t  FRAMING_FID_EOF           = 3;
constexpr uint8_t  BYTES_PER_PIXEL           = 2;
constexpr uint32_t INTERVALS_PER_SECOND      = 10000000; // intervals are in 100 ns
constexpr int32_t  CONTROL_SIZE              = sizeof(uvc_streaming_control);
static_assert(CONTROL_SIZE == 34, "the probe/commit block is 34 bytes");
constexpr int      EINVAL_RESULT             = -22;
// clang-format on

// The subscribed events, in the order they are subscribed and unsubscribed.
constexpr unsigned EVENTS[] = {UVC_EVENT_CONNECT, UVC_EVENT_DISCONNECT, UVC_EVENT_SETUP,
                               UVC_EVENT_DATA,    UVC_EVENT_STREAMON,   UVC_EVENT_STREAMOFF};

void Answer8(UvcReqData_t* response, uint8_t value)
{
    response->length = 1;
    response->data[0] = value;
}

// Writes little-endian, as USB data stages are: 0x01FF goes out as the bytes FF 01.
void Answer16(UvcReqData_t* response, uint16_t value)
{
    response->length = 2;
    response->data[0] = static_cast<uint8_t>(value & 0xFF);
    response->data[1] = static_cast<uint8_t>(value >> 8);
}

void AnswerControl(UvcReqData_t* response, const uvc_streaming_control& control)
{
    response->length = CONTROL_SIZE;
    memcpy(response->data, &control, sizeof(control));
}

// Rebuilds a control from its stored image, and Store is its inverse. Both copy exactly
// sizeof(uvc_streaming_control), which the static_assert pins to the array's 34 bytes.
uvc_streaming_control Load(const std::array<uint8_t, 34>& bytes)
{
    uvc_streaming_control control{};
    memcpy(&control, bytes.data(), sizeof(control));
    return control;
}

void Store(const uvc_streaming_control& control, std::array<uint8_t, 34>& bytes)
{
    memcpy(bytes.data(), &control, sizeof(control));
}

// Returns 0 when the frame lists no intervals, and that 0 makes ApplyCommit skip setting a frame
// rate.
uint32_t FirstInterval(const UvcStreamFrameInfo_t& frame)
{
    return frame.intervals.empty() ? 0 : frame.intervals.front();
}

// Gives a worst-case size at two bytes per pixel: 640x480 gives 614400. It fills
// dwMaxVideoFrameSize and an MJPEG format's sizeimage.
uint32_t MaxFrameSize(const UvcStreamFrameInfo_t& frame)
{
    return frame.width * frame.height * BYTES_PER_PIXEL;
}

// bFormatIndex/bFrameIndex - 1 taken as unsigned, so 0 and anything beyond pick the last.
unsigned Limited(uint8_t announced, size_t count)
{
    // With 3 entries, index 2 gives 1. Index 0 wraps to UINT_MAX and index 5 gives 4, and both
    // clamp to 2. count must not be 0, which SelectFrame and FillControl check first.
    const unsigned index = static_cast<unsigned>(announced) - 1U;
    return std::min<unsigned>(index, static_cast<unsigned>(count - 1));
}

} // namespace

UvcEvents::UvcEvents() : m_Log(log4cpp::Category::getInstance("sw.usbuvcevents"))
{
}

UvcEvents::~UvcEvents() = default;

void UvcEvents::Initialize(int captureFd, int outputFd, const UvcFunctionParam_t& param)
{
    m_CaptureFd = captureFd;
    m_OutputFd = outputFd;
    m_Formats = param.formats;
    m_ControlInterface = param.controlInterface;
    m_StreamingInterface = param.streamingInterface;
    // Subscription results are ignored.
    for (unsigned type : EVENTS) {
        (void)UvcV4l2Ops::SubscribeEvent(m_OutputFd, type);
    }
    // With no formats FillControl leaves this zeroed, so probe and commit start all zero.
    // Otherwise both start at format 1, frame 1.
    uvc_streaming_control first{};
    FillControl(&first, 0, 0);
    Store(first, m_Probe);
    Store(first, m_Commit);
}

void UvcEvents::Uninitialize()
{
    // Unsubscribes in the order Initialize subscribed, ignoring the results.
    for (unsigned type : EVENTS) {
        (void)UvcV4l2Ops::UnsubscribeEvent(m_OutputFd, type);
    }
}

void UvcEvents::ProcessSinkEvents()
{
    v4l2_event event{};
    if (UvcV4l2Ops::DequeEvent(m_OutputFd, event) != 0) {
        return;
    }
    // The UVC payload is copied out of the V4L2 event's data bytes rather than read in place.
    uvc_event uvc{};
    static_assert(sizeof(uvc) <= sizeof(event.u.data), "a UVC event fits the V4L2 event's data");
    memcpy(&uvc, event.u.data, sizeof(uvc));
    UvcReqData_t response;
    // Any path that fills no response leaves this stall length, so an unsupported or unrouted
    // setup stage is stalled.
    response.length = STALL_LENGTH;
    switch (event.type) {
    // Connect, disconnect and stream on/off only log or set a flag and send no response.
    case UVC_EVENT_CONNECT: SW_LOG_DEBUG(m_Log, "Connect event"); return;
    case UVC_EVENT_DISCONNECT:
        SW_LOG_DEBUG(m_Log, "Disconnect event");
        m_ShutdownRequest = true;
        return;
    case UVC_EVENT_STREAMON:
        SW_LOG_DEBUG(m_Log, "Start streaming request from host");
        m_StartRequest = true;
        return;
    case UVC_EVENT_STREAMOFF:
        SW_LOG_DEBUG(m_Log, "Stop streaming request from host");
        m_StopRequest = true;
        return;
    case UVC_EVENT_SETUP: ProcessSetupEvents(&uvc.req, &response); break;
    // The data stage sends no response, and ProcessDataEvents' result is discarded.
    case UVC_EVENT_DATA: {
        UvcReqData_t data;
        data.length = uvc.data.length;
        memcpy(data.data, uvc.data.data, sizeof(data.data));
        (void)ProcessDataEvents(&data);
        return;
    }
    // Unknown event types fall through and send the stall.
    default: break;
    }
    (void)UvcV4l2Ops::SendResponse(m_OutputFd, response);
}

void UvcEvents::ProcessSetupEvents(const usb_ctrlrequest* ctrl, UvcReqData_t* response)
{
    // Cleared on every setup stage. A data stage is therefore taken as probe or commit only right
    // after a streaming SET_CUR, and any other data stage takes ProcessDataEvents' brightness
    // path. Standard and vendor requests stay stalled.
    m_ControlSelector = 0;
    if ((ctrl->bRequestType & USB_TYPE_MASK) == USB_TYPE_CLASS) {
        ProcessClass(ctrl, response);
    }
}

void UvcEvents::ProcessClass(const usb_ctrlrequest* ctrl, UvcReqData_t* response)
{
    if ((ctrl->bRequestType & USB_RECIP_MASK) != USB_RECIP_INTERFACE) {
        return;
    }
    // wIndex holds the interface in its low byte and the entity in its high byte, and wValue holds
    // the selector in its high byte. For example, wIndex 0x0200 is entity 2 on interface 0. Other
    // recipients and interfaces stay stalled.
    const uint16_t value = le16toh(ctrl->wValue);
    const uint16_t index = le16toh(ctrl->wIndex);
    const unsigned interface = index & 0xFF;
    if (interface == m_ControlInterface) {
        ProcessControl(ctrl->bRequest, value >> 8, index >> 8, le16toh(ctrl->wLength), response);
    } else if (interface == m_StreamingInterface) {
        ProcessStreaming(ctrl->bRequest, value >> 8, response);
    }
}

void UvcEvents::ProcessControl(uint8_t request, uint8_t selector, uint8_t entity, uint16_t length,
                               UvcReqData_t* response)
{
    SW_LOG_DEBUG(m_Log, "control request (req %02x cs %02x)", request, selector);
    // Every control-interface request overwrites the stored error code. It becomes ERROR_NONE once
    // answered, or else the handler's code, which is invalid control for unknown entities.
    uint8_t code = ERROR_INVALID_CONTROL;
    bool answered = false;
    switch (entity) {
    case ENTITY_INTERFACE: answered = AnswerInterface(selector, response, code); break;
    case ENTITY_CAMERA_TERMINAL: answered = AnswerCameraTerminal(request, selector, response, code); break;
    case ENTITY_PROCESSING_UNIT: answered = AnswerProcessingUnit(request, selector, length, response, code); break;
    default: break;
    }
    // Runs after AnswerInterface has read the old value. A read of the error code therefore
    // returns the previous request's code and then resets it to none.
    m_RequestErrorCode = answered ? ERROR_NONE : code;
}

bool UvcEvents::AnswerInterface(uint8_t selector, UvcReqData_t* response, uint8_t& code) const
{
    if (selector != UVC_VC_REQUEST_ERROR_CODE_CONTROL) {
        code = ERROR_INVALID_CONTROL;
        return false;
    }
    Answer8(response, m_RequestErrorCode);
    return true;
}

bool UvcEvents::AnswerCameraTerminal(uint8_t request, uint8_t selector, UvcReqData_t* response, uint8_t& code) const
{
    // Only the auto-exposure mode control exists. GET_CUR, GET_RES and GET_DEF all answer auto,
    // and SET_CUR gets one byte of AE_MODE_MANUAL.
    if (selector != UVC_CT_AE_MODE_CONTROL) {
        code = ERROR_INVALID_CONTROL;
        return false;
    }
    switch (request) {
    case UVC_SET_CUR: Answer8(response, AE_MODE_MANUAL); return true;
    case UVC_GET_CUR:
    case UVC_GET_RES:
    case UVC_GET_DEF: Answer8(response, AE_MODE_AUTO); return true;
    case UVC_GET_INFO: Answer8(response, INFO_GET_SET); return true;
    default: code = ERROR_INVALID_REQUEST; return false;
    }
}

bool UvcEvents::AnswerProcessingUnit(uint8_t request, uint8_t selector, uint16_t length, UvcReqData_t* response,
                                     uint8_t& code) const
{
    if (selector != UVC_PU_BRIGHTNESS_CONTROL) {
        code = ERROR_INVALID_CONTROL;
        return false;
    }
    switch (request) {
    case UVC_SET_CUR:
        // The driver takes the data stage's length from here: never more than its buffer.
        response->length = std::min<int32_t>(length, UvcReqData_t::DATA_SIZE);
        // A nonnegative length accepts the data stage. The value itself arrives later through
        // ProcessDataEvents, where a wLength of 2 is what ProcessControlData takes.
        response->data[0] = 0;
        return true;
    // Reads give the last brightness the host set, starting at 127.
    case UVC_GET_CUR: Answer16(response, m_Brightness); return true;
    case UVC_GET_MIN: Answer16(response, BRIGHTNESS_MIN); return true;
    case UVC_GET_MAX: Answer16(response, BRIGHTNESS_MAX); return true;
    case UVC_GET_RES: Answer16(response, BRIGHTNESS_RES); return true;
    case UVC_GET_DEF: Answer16(response, BRIGHTNESS_DEF); return true;
    case UVC_GET_INFO: Answer8(response, INFO_GET_SET); return true;
    default: code = ERROR_INVALID_REQUEST; return false;
    }
}

void UvcEvents::ProcessStreaming(uint8_t request, uint8_t selector, UvcReqData_t* response)
{
    SW_LOG_DEBUG(m_Log, "streaming request (req %02x cs %02x)", request, selector);
    // Other streaming selectors stay stalled.
    if (selector != UVC_VS_PROBE_CONTROL && selector != UVC_VS_COMMIT_CONTROL) {
        return;
    }
    if (m_Formats.empty()) {
        // Nothing to negotiate: the host is told so rather than given a control for no format.
        SW_LOG_ERROR(m_Log, "no format to negotiate, request stalled");
        return;
    }
    const uvc_streaming_control stored = Load(selector == UVC_VS_PROBE_CONTROL ? m_Probe : m_Commit);
    uvc_streaming_control control{};
    // Set before the switch so that a SET_CUR accepts a 34-byte data stage.
    response->length = CONTROL_SIZE;
    // GET_CUR answers the stored block of the selector asked. GET_MIN and GET_DEF both give format
    // 1, frame 1, and GET_MAX gives the last frame of the last format.
    switch (request) {
    // Only records which block the coming data stage writes; the block itself changes in
    // ProcessDataEvents.
    case UVC_SET_CUR: m_ControlSelector = selector; break;
    case UVC_GET_CUR: AnswerControl(response, stored); break;
    case UVC_GET_MIN:
    case UVC_GET_DEF:
        FillControl(&control, 0, 0);
        AnswerControl(response, control);
        break;
    case UVC_GET_MAX:
        FillControl(&control, -1, -1);
        AnswerControl(response, control);
        break;
    case UVC_GET_LEN: Answer16(response, CONTROL_SIZE); break;
    case UVC_GET_INFO: Answer8(response, INFO_GET_SET); break;
    default: break;
    }
}

int UvcEvents::ProcessDataEvents(const UvcReqData_t* data)
{
    std::array<uint8_t, 34>* target = nullptr;
    if (m_ControlSelector == UVC_VS_PROBE_CONTROL) {
        SW_LOG_DEBUG(m_Log, "setting probe control, length = %d", data->length);
        target = &m_Probe;
    } else if (m_ControlSelector == UVC_VS_COMMIT_CONTROL) {
        SW_LOG_DEBUG(m_Log, "setting commit control, length = %d", data->length);
        target = &m_Commit;
    } else {
        SW_LOG_ERROR(m_Log, "setting unknown control, length = %d", data->length);
        // Any other data stage is taken as brightness: its first four bytes, little-endian, must
        // not exceed 255.
        const uint32_t value =
            data->data[0] | data->data[1] << 8 | data->data[2] << 16 | static_cast<uint32_t>(data->data[3]) << 24;
        if (value > BRIGHTNESS_MAX) {
            return EINVAL_RESULT;
        }
        // The selector is m_ControlSelector, which is 0 after the setup reset, and the entity is
        // fixed. Both are used only for the log.
        return ProcessControlData(m_ControlSelector, ENTITY_INTERFACE, data);
    }
    // The host decides the data stage's length: only what it sent, and no more than a control.
    uvc_streaming_control host{};
    // A negative driver length copies nothing and leaves the host block zeroed, so SelectFrame
    // then picks the last format and frame.
    const int32_t length = std::clamp<int32_t>(data->length, 0, UvcReqData_t::DATA_SIZE);
    memcpy(&host, data->data, std::min<int32_t>(length, CONTROL_SIZE));
    unsigned format = 0;
    unsigned frame = 0;
    // Fails only for an empty format list or a chosen format with no frames, and the stored block
    // then stays unchanged.
    if (!SelectFrame(host, format, frame)) {
        SW_LOG_ERROR(m_Log, "no format to take the control for");
        return 0;
    }
    const UvcStreamFormatInfo_t& chosenFormat = m_Formats[format];
    const UvcStreamFrameInfo_t& chosenFrame = chosenFormat.frames[frame];
    const auto& intervals = chosenFrame.intervals;
    // With listed intervals {333333, 666666}, an asked 500000 becomes 333333, while an asked
    // 666666 is kept.
    const uint32_t asked = host.dwFrameInterval;
    const bool listed = std::find(intervals.begin(), intervals.end(), asked) != intervals.end();
    const uint32_t interval = listed ? asked : FirstInterval(chosenFrame);
    // Starts from the stored block, not the host's. Only format, frame, interval and frame size
    // follow the host, and the other fields keep what FillControl set in Initialize.
    uvc_streaming_control updated = Load(*target);
    // Written back 1-based, so a host asking frame 9 of a 3-frame format reads frame 3 on its next
    // GET_CUR.
    updated.bFormatIndex = static_cast<uint8_t>(format + 1);
    updated.bFrameIndex = static_cast<uint8_t>(frame + 1);
    updated.dwFrameInterval = interval;
    updated.dwMaxVideoFrameSize = MaxFrameSize(chosenFrame);
    Store(updated, *target);
    // Only a commit reaches the camera; a probe is just stored.
    if (target == &m_Commit) {
        ApplyCommit(chosenFormat, chosenFrame, interval);
    }
    return 0;
}

bool UvcEvents::SelectFrame(const uvc_streaming_control& host, unsigned& format, unsigned& frame) const
{
    if (m_Formats.empty()) {
        return false;
    }
    // An out-of-range format index picks the last format. If that format has no frames, nothing is
    // selected, even when another format has frames.
    format = Limited(host.bFormatIndex, m_Formats.size());
    const auto& frames = m_Formats[format].frames;
    if (frames.empty()) {
        return false;
    }
    frame = Limited(host.bFrameIndex, frames.size());
    return true;
}

void UvcEvents::ApplyCommit(const UvcStreamFormatInfo_t& format, const UvcStreamFrameInfo_t& frame, uint32_t interval)
{
    // The format goes to the capture node, not the output node, and the results of SetFormat and
    // SetFrameRate are ignored.
    v4l2_format v4l2{};
    v4l2.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    v4l2.fmt.pix.width = frame.width;
    v4l2.fmt.pix.height = frame.height;
    v4l2.fmt.pix.pixelformat = UvcV4l2Ops::GetFourCC(format.fourcc);
    v4l2.fmt.pix.field = V4L2_FIELD_ANY;
    // An MJPEG format passes the worst-case size as its buffer size; other formats pass 0.
    v4l2.fmt.pix.sizeimage = format.fourcc == "MJPG" ? MaxFrameSize(frame) : 0;
    (void)UvcV4l2Ops::SetFormat(m_CaptureFd, v4l2);
    // Skipped when the frame lists no intervals, since that would give a zero denominator.
    // Otherwise 333333 gives 10000000/333333, about 30 per second.
    if (interval != 0) {
        const v4l2_fract rate{INTERVALS_PER_SECOND, interval};
        (void)UvcV4l2Ops::SetFrameRate(m_CaptureFd, rate);
    }
}

int UvcEvents::ProcessControlData(uint8_t selector, uint8_t entity, const UvcReqData_t* data)
{
    // Reads little-endian: bytes 80 00 give 128. A payload of any other length is logged and
    // dropped, and 0 is returned either way.
    if (data->length == 2) {
        m_Brightness = static_cast<uint16_t>(data->data[0] | data->data[1] << 8);
        (void)UvcV4l2Ops::SetControl(m_CaptureFd, m_Brightness, V4L2_CID_BRIGHTNESS);
    } else {
        SW_LOG_ERROR(m_Log, "brightness ctrl length %d error, sholud be 2", data->length);
    }
    SW_LOG_ERROR(m_Log, "Control Request data phase (cs %02x entity %02x)", selector, entity);
    return 0;
}

void UvcEvents::FillControl(uvc_streaming_control* control, int frameIndex, int formatIndex) const
{
    if (m_Formats.empty()) {
        return;
    }
    // A formatIndex of -1 with 4 formats gives 3. A positive index past the end returns at once.
    const size_t format = formatIndex < 0 ? m_Formats.size() - 1 : static_cast<size_t>(formatIndex);
    if (format >= m_Formats.size()) {
        return;
    }
    const auto& frames = m_Formats[format].frames;
    if (frames.empty()) {
        return;
    }
    const size_t frame = frameIndex < 0 ? frames.size() - 1 : static_cast<size_t>(frameIndex);
    if (frame >= frames.size()) {
        return;
    }
    *control = {};
    control->bmHint = 1;
    control->bFormatIndex = static_cast<uint8_t>(format + 1);
    control->bFrameIndex = static_cast<uint8_t>(frame + 1);
    control->dwFrameInterval = FirstInterval(frames[frame]);
    control->dwMaxVideoFrameSize = MaxFrameSize(frames[frame]);
    control->dwMaxPayloadTransferSize = MAX_PAYLOAD_TRANSFER_SIZE;
    control->bmFramingInfo = FRAMING_FID_EOF;
    control->bPreferedVersion = 1;
    control->bMinVersion = 0;
    control->bMaxVersion = 1;
}
