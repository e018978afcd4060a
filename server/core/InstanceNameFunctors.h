/*
 * Six functor types with the same shape, each overriding only Execute; the name each returns and
 * the key it is registered under are set in the matching source file.
 */
#pragma once
// Display names of the components that raise alarms, registered under "sollwind." + group.
#include "csf/CCsfFunctor.h"

class HdmiInputInstFunctor : public CSF::CCsfFunctor {
public:
    // Both arguments go unused; the result depends only on the class.
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class HdmiOutputInstFunctor : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class VideoDecodeInstFunctor : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class VideoEncodeInstFunctor : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class IpmxInputInstFunctor : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

class IpmxOutputInstFunctor : public CSF::CCsfFunctor {
public:
    CSF::CRet Execute(const CSF::CParam& args, CSF::CDataEngine& engine) override;
};

// See LinkAlarmMessageBuilders.
void LinkInstanceNameFunctors();
