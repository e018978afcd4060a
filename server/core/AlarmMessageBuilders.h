#pragma once
// Texts of the alarm conditions this process raises, registered with the parameter server
// under "sollwind.logmsg." + condition variable name. The server calls them with "newVal"
// (1 clear, 2 raised), "label" and "inst"; the result carries "msg" and "transition".
#include "csf/CCsfFunctor.h"

class HdmiInputConnectionErrMsgBuilder : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class HdmiOutputConnectionErrMsgBuilder : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

// Also records the text in the condition-name table (syscondName).
class IpmxInputContinuityErrorCondMsgBuilder : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class IpmxOutputResourceContentionMsgBuilder : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class VideoDecodeNotDecodingCondMsgBuilder : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

// Also records the text in the condition-name table (syscondName).
class VideoEncodeNotEncodingMsgBuilder : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

// The builders register themselves during static initialisation; calling this from the server
// keeps the linker from leaving their object out of a static archive.
void LinkAlarmMessageBuilders();
