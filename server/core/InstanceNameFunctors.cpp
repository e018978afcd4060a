/*
 * Six functor types each answer with a fixed display name, ignoring both the arguments and the
 * engine. The file-scope creators register them under their "sollwind." names when static objects
 * are constructed, so no code has to register them at run time.
 */
#include "core/InstanceNameFunctors.h"

namespace {

// Wraps the name as the CRet's value, leaving the rest of the CRet default.
CSF::CRet Named(const char* name)
{
    CSF::CRet ret;
    ret.Val() = CSF::CParam(name);
    return ret;
}

const CSF::CCsfFunctorCreator<HdmiInputInstFunctor> s_HdmiInput("sollwind.hdmiinput");
const CSF::CCsfFunctorCreator<HdmiOutputInstFunctor> s_HdmiOutput("sollwind.hdmioutput");
const CSF::CCsfFunctorCreator<VideoDecodeInstFunctor> s_VideoDecode("sollwind.videodecode");
const CSF::CCsfFunctorCreator<VideoEncodeInstFunctor> s_VideoEncode("sollwind.videoencode");
const CSF::CCsfFunctorCreator<IpmxInputInstFunctor> s_IpmxInput("sollwind.ipmxinput");
const CSF::CCsfFunctorCreator<IpmxOutputInstFunctor> s_IpmxOutput("sollwind.ipmxoutput");

} // namespace

CSF::CRet HdmiInputInstFunctor::Execute(const CSF::CParam&, CSF::CDataEngine&) { return Named("Hdmi Input"); }
CSF::CRet HdmiOutputInstFunctor::Execute(const CSF::CParam&, CSF::CDataEngine&) { return Named("Hdmi Output"); }
CSF::CRet VideoDecodeInstFunctor::Execute(const CSF::CParam&, CSF::CDataEngine&) { return Named("Video Decode"); }
CSF::CRet VideoEncodeInstFunctor::Execute(const CSF::CParam&, CSF::CDataEngine&) { return Named("Video Encode"); }
CSF::CRet IpmxInputInstFunctor::Execute(const CSF::CParam&, CSF::CDataEngine&) { return Named("Ipmx Input"); }
CSF::CRet IpmxOutputInstFunctor::Execute(const CSF::CParam&, CSF::CDataEngine&) { return Named("Ipmx Output"); }

// The empty body is enough: a call to it makes the caller reference this file, so a static link
// keeps the creators above.
void LinkInstanceNameFunctors()
{
}
