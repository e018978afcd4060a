#pragma once
// Read access to the parameters and variable sinks: what every component, validator and
// functor may do with an engine. Values are texts; results come as CRet whose Val() holds
// the value or table.
//
// Patterns name variables and instances: "name.inst" where either part may hold '%' (any
// run of characters): "alarmState.%" (every instance), "networkadapterIndex%" (every name
// that begins so, every instance), "ipmxoutputState.1.%" (the rows under .1),
// "nmosPort.0" (one value). A pattern without an instance part means every instance.
// Instance patterns of sinks: ".%" or "%" (every instance), ".1.%" (below .1), or one
// exact instance such as ".0" or ".1.1.1.1".
#include "csf/COid.h"
#include "csf/CParam.h"
#include "csf/CRet.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace CSF {

class IManagedEventSink;

class CDataEngine {
public:
    CDataEngine() = default;
    CDataEngine(const CDataEngine&) = delete;
    CDataEngine& operator=(const CDataEngine&) = delete;
    virtual ~CDataEngine() = default;

    // One value. A missing variable gives a failed result whose Val() is null, so the
    // caller's conversion default applies; with useDefault a defined parameter without a
    // stored value gives its defined default instead. Volatile parameters are asked of
    // their owner's GetVolatileVal.
    CRet GetVar(const std::string& requester, const std::string& name, const COid& inst, bool useDefault = true) const
    {
        return DoGetVar(requester, name, inst, useDefault);
    }

    // Values of every variable matching the patterns (a list of texts, or one text):
    // Val() = {name: {instance text: value text}}, names in pattern order, instances in
    // instance order. Rows of a defined parameter without a stored value give its default.
    CRet GetVarTable(const std::string& requester, const CParam& patterns) const { return DoGetVarTable(requester, patterns); }
    CRet GetVarTable(const std::string& requester, std::initializer_list<std::string> patterns) const;
    CRet GetVarTable(const std::string& requester, const std::vector<std::string>& patterns) const;

    // Rows of groups and lists by name (a list of names, or one name):
    // Val() = {group: {row instance text: {column: value}}} in the order asked, rows in
    // instance order; a group's row is its instance. The instance ".0" (or empty) takes every
    // instance of each name; any other takes only the group or list created at it.
    CRet GetGroups(const std::string& requester, const CParam& names, const COid& inst = COid(), bool flag = false) const
    {
        return DoGetGroups(requester, names, inst, flag);
    }
    CRet GetGroups(const std::string& requester, std::initializer_list<std::string> names, const COid& inst = COid(),
                   bool flag = false) const;

    // Which variables matching the patterns hold exactly the text value:
    // Val() = {name: {instance text: value}}, or null when none does.
    CRet FindVarsByValue(const std::string& requester, const CParam& patterns, const std::string& value) const
    {
        return DoFindVarsByValue(requester, patterns, value);
    }
    CRet FindVarsByValue(const std::string& requester, std::initializer_list<std::string> patterns,
                         const std::string& value) const;

    // name may also be a pattern ("%" inside). A sink registered twice for the same name and
    // pattern is called once per change.
    CRet RegisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern)
    {
        return DoRegisterVarSink(name, sink, instPattern);
    }
    CRet RegisterVarSink(const std::string& name, IManagedEventSink* sink, const char* instPattern)
    {
        return DoRegisterVarSink(name, sink, instPattern ? instPattern : "");
    }
    CRet RegisterVarSink(const std::string& name, IManagedEventSink* sink, const COid& inst)
    {
        return DoRegisterVarSink(name, sink, inst.OidStr());
    }
    // Waits (a bounded while) until no other thread is inside the sink for this name.
    CRet UnregisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern)
    {
        return DoUnregisterVarSink(name, sink, instPattern);
    }
    CRet UnregisterVarSink(const std::string& name, IManagedEventSink* sink, const char* instPattern)
    {
        return DoUnregisterVarSink(name, sink, instPattern ? instPattern : "");
    }
    CRet UnregisterVarSink(const std::string& name, IManagedEventSink* sink, const COid& inst)
    {
        return DoUnregisterVarSink(name, sink, inst.OidStr());
    }

    // Bracket engine calls of threads the server did not make. Calls nest.
    CRet AttachThread() { return DoAttachThread(); }
    CRet DetachThread() { return DoDetachThread(); }

protected:
    virtual CRet DoGetVar(const std::string& requester, const std::string& name, const COid& inst, bool useDefault) const = 0;
    virtual CRet DoGetVarTable(const std::string& requester, const CParam& patterns) const = 0;
    virtual CRet DoGetGroups(const std::string& requester, const CParam& names, const COid& inst, bool flag) const = 0;
    virtual CRet DoFindVarsByValue(const std::string& requester, const CParam& patterns, const std::string& value) const = 0;
    virtual CRet DoRegisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern) = 0;
    virtual CRet DoUnregisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern) = 0;
    virtual CRet DoAttachThread() = 0;
    virtual CRet DoDetachThread() = 0;
};

} // namespace CSF
