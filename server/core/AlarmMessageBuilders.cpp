/*
 * Defines the alarm-text builders and registers each one under its parameter-server name through
 * file-local creator objects. Every builder goes through BuildTransition, which picks the clear or
 * raised text from newVal. The IPMX input continuity builder and the video encode builder first
 * compose their text from the instance row. They then record it in syscondName, but only when
 * BuildTransition accepted newVal. LinkAlarmMessageBuilders has an empty body; calling it only
 * pulls this object, and so its creators, into the link.
 */
#include "core/AlarmMessageBuilders.h"

#include "csf/COid.h"
#include "csf/CServerDataEngine.h"

namespace {

// The two-state answer every builder gives: newVal 1 is the clear text (transition 2),
// newVal 2 the raised text (transition 3); anything else fails with neither key set.
CSF::CRet BuildTransition(const CSF::CParam& args, const std::string& clearText, const std::string& raisedText,
                          std::string* built = nullptr)
{
    CSF::CRet ret;
    // A missing or unreadable newVal reads as the default 0 and is rejected below.
    const int32_t newVal = args["newVal"].ToInt32(0);
    if (newVal != 1 && newVal != 2) {
        ret.SetSuccess(false);
        return ret;
    }
    const std::string& text = newVal == 1 ? clearText : raisedText;
    ret.Val()["msg"] = CSF::CParam(text);
    ret.Val()["transition"] = CSF::CParam::FromInt(newVal == 1 ? 2 : 3);
    // built is written only on success, so callers take an empty string afterwards to mean newVal
    // was rejected.
    if (built) {
        *built = text;
    }
    return ret;
}

// syscondName is written only through the server's own engine.
void WriteConditionName(CSF::CDataEngine& engine, const std::string& label, const std::string& instText,
                        const std::string& text)
{
    // With any other engine type the write is skipped silently; the builder's result does not
    // change.
    auto* server = dynamic_cast<CSF::CServerDataEngine*>(&engine);
    if (!server) {
        return;
    }
    // The instance text is appended as-is after the oid string formed from "v" and the label.
    const std::string row = CSF::COid::Format("v", label).OidStr() + instText;
    (void)server->UpdateVar("syscondName", CSF::COid(row), text, false, CSF::CParam::FromInt(5), true);
}

// These objects do the registration while they are constructed; the names are the ones the server
// looks up.
const CSF::CCsfFunctorCreator<HdmiInputConnectionErrMsgBuilder>
    s_HdmiInputConnection("sollwind.logmsg.hdmiinputConnectionErrCond");
const CSF::CCsfFunctorCreator<HdmiOutputConnectionErrMsgBuilder>
    s_HdmiOutputConnection("sollwind.logmsg.hdmioutputConnectionErrCond");
const CSF::CCsfFunctorCreator<IpmxInputContinuityErrorCondMsgBuilder>
    s_IpmxInputContinuity("sollwind.logmsg.ipmxinputContinuityErrorCond");
const CSF::CCsfFunctorCreator<IpmxOutputResourceContentionMsgBuilder>
    s_IpmxOutputContention("sollwind.logmsg.ipmxoutputResourceContentionCond");
const CSF::CCsfFunctorCreator<VideoDecodeNotDecodingCondMsgBuilder>
    s_VideoDecodeNotDecoding("sollwind.logmsg.videodecodeNotDecodingCond");
const CSF::CCsfFunctorCreator<VideoEncodeNotEncodingMsgBuilder>
    s_VideoEncodeNotEncoding("sollwind.logmsg.videoencodeNotEncodingCond");

} // namespace

CSF::CRet HdmiInputConnectionErrMsgBuilder::Execute(const CSF::CParam& args, CSF::CDataEngine&)
{
    return BuildTransition(args, "HDMI Input Connection OK", "HDMI Input Connection Error");
}

CSF::CRet HdmiOutputConnectionErrMsgBuilder::Execute(const CSF::CParam& args, CSF::CDataEngine&)
{
    return BuildTransition(args, "HDMI Output Connection OK", "HDMI Output Connection Error");
}

CSF::CRet IpmxInputContinuityErrorCondMsgBuilder::Execute(const CSF::CParam& args, CSF::CDataEngine& engine)
{
    const std::string label = args["label"].ToString("");
    const CSF::COid inst(args["inst"].ToString(""));
    // Digit 2 of the IPMX input row is the stream type, digit 0 the input (2: the H.26x one).
    std::string media = "Video ";
    // Example: an inst with digit 2 equal to 2 and digit 0 equal to 2, raised, gives "VCU Audio
    // Input RTP Continuity Bad". Any digit-2 value other than 2 or 3 stays "Video".
    if (inst.GetDigitL(2) == 2) {
        media = "Audio ";
    } else if (inst.GetDigitL(2) == 3) {
        media = "Data ";
    }
    const std::string codec = inst.GetDigitL(0) == 2 ? "VCU " : "JPEG XS ";
    std::string text;
    CSF::CRet ret = BuildTransition(args, codec + media + "Input RTP Continuity Good",
                                    codec + media + "Input RTP Continuity Bad", &text);
    // Empty only when newVal was rejected, so a failed call records no condition name.
    if (!text.empty()) {
        WriteConditionName(engine, label, inst.OidStr(), text);
    }
    return ret;
}

CSF::CRet IpmxOutputResourceContentionMsgBuilder::Execute(const CSF::CParam& args, CSF::CDataEngine&)
{
    return BuildTransition(args, "H.26x stream is running normally",
                           "H.26x may stutter due to share NIC with JPEG XS, please assign dedicated NIC");
}

CSF::CRet VideoDecodeNotDecodingCondMsgBuilder::Execute(const CSF::CParam& args, CSF::CDataEngine&)
{
    return BuildTransition(args, "Video Decoding", "Video Not Decoding");
}

CSF::CRet VideoEncodeNotEncodingMsgBuilder::Execute(const CSF::CParam& args, CSF::CDataEngine& engine)
{
    const std::string label = args["label"].ToString("");
    const std::string instText = args["inst"].ToString("");
    // Only the exact text ".2" selects H.26x; any other inst, an empty one included, gives JPEG
    // XS. Example: raised on ".2" gives "H.26x Video Not Encoding".
    const std::string codec = instText == ".2" ? "H.26x " : "JPEG XS ";
    std::string text;
    CSF::CRet ret = BuildTransition(args, codec + "Video Encoding", codec + "Video Not Encoding", &text);
    if (!text.empty()) {
        WriteConditionName(engine, label, instText, text);
    }
    return ret;
}

// Does nothing at run time.
void LinkAlarmMessageBuilders()
{
}
