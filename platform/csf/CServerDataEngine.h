#pragma once
// The server's data engine: every parameter value, the groups and lists that own them, the
// variable sinks, client transactions and persistence.
//
// Ownership: a parameter belongs to the group or list whose lower-cased name is the longest
// prefix of the parameter's name ("ipmxinputigmpRowStatus" belongs to "IpmxInputIgmp" before
// "IpmxInput"); among several of that name, the one created at the parameter's instance,
// else the list holding that row, else the one whose instance is the longest prefix.
//
// Threads: every call may come from any thread. Values are kept under one engine lock that is
// never held while a handler or sink runs. Client transactions run one at a time.
//
// Persistence: values written by client transactions (and UpdateVar with persist) are saved
// per group and instance to "<save dir><Group><inst>" ("/var/config/save/NetworkSettings.0";
// protected parameters under "/var/config/protected/"). The files of one transaction land
// together: after a power cut each holds the old or the new contents, all of them alike.
// Rows created by a client transaction are saved with their list, when it commits. A client
// transaction whose files cannot be written is refused and changes nothing; UpdateVar and
// RemoveRow keep their change in memory and fail, saying it was not saved.
//
// Sinks hear a transaction's changes after it commits and never those of a refused one; each
// variable's changes reach its sinks in the order they were stored.
//
// Write-only parameters (secrets such as passwords): clients write them, but every read whose
// requester is not the owner's name OWNER_REQUESTER gives "" (GetVar, GetVarTable, GetGroups,
// FindVarsByValue); the components that own them read them as OWNER_REQUESTER.
#include "csf/CDataEngine.h"
#include "csf/COp.h"
#include "csf/ICsfHandler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace CSF {

class CServerDataEngine : public CDataEngine {
public:
    static constexpr const char* OWNER_REQUESTER = "csf.server";

    struct Options_t {
        // Parameter definitions (JSON); "" for none.
        std::string definitionsPath = "/usr/share/sollwind/parameters.json";
        std::string saveDir = "/var/config/save/";
        std::string protectedDir = "/var/config/protected/";
        // False keeps everything in memory (no files read or written).
        bool persist = true;
    };

    CServerDataEngine();
    explicit CServerDataEngine(const Options_t& options);
    ~CServerDataEngine() override;

    // Loads the definitions and the saved values. The server calls it once before any
    // component exists; an engine used alone calls it itself (the default constructor does).
    void Load();

    // Declaring owned parameters. The trailing values are accepted for compatibility and
    // not used. Creating an existing group or list again only updates its handler.
    CRet CreateGroup(const std::string& name, const COid& inst, ICsfHandler* handler, const CParam& a = CParam(),
                     const CParam& b = CParam(), const CParam& c = CParam());
    // recordHandler, when given, records client row creation and destruction.
    CRet CreateList(const std::string& name, const COid& inst, ICsfHandler* handler, ICsfHandler* recordHandler = nullptr,
                    const CParam& a = CParam(), const CParam& b = CParam());
    // Adds the row (or updates it) and writes its data {column: value}; the list is created
    // without handler when missing. Changed values reach the sinks.
    CRet InsertRow(const std::string& list, const COid& listInst, const COid& rowInst, const CParam& rowData = CParam(),
                   const CParam& a = CParam(), const CParam& b = CParam());
    // Removes the row and every value at its instance that belongs to the list.
    CRet RemoveRow(const std::string& list, const COid& listInst, const COid& rowInst, bool flag = false);
    CRet RemoveAllRows(const std::string& list, const COid& listInst);
    CRet RegRecordRowHandler(const std::string& list, const COid& listInst, ICsfHandler* handler);
    CRet RegRowCreateHandler(const std::string& list, const COid& listInst, ICsfHandler* handler);
    CRet RegRowDestroyHandler(const std::string& list, const COid& listInst, ICsfHandler* handler);
    // The handler's ValidateOpDependency is asked for every client transaction.
    CRet RegOpDependencyValidator(ICsfHandler* validator);
    CRet RegOpDependencyValidator(ICsfHandler& validator) { return RegOpDependencyValidator(&validator); }
    CRet UnregOpDependencyValidator(ICsfHandler* validator);
    // Handlers that hear HandleCsfEvent broadcasts, in registration order.
    CRet RegCsfEventHandler(ICsfHandler* handler);
    CRet UnregCsfEventHandler(ICsfHandler* handler);
    void BroadcastCsfEvent(ICsfHandler::CsfEvent_e event);

    // The status write. persist also saves the value; notify false keeps sinks quiet. Sinks
    // hear it only when the text changed, or every time for a trigger parameter. Fails when the
    // value's file could not be written (the value is stored all the same).
    CRet UpdateVar(const std::string& name, const COid& inst, const std::string& value, bool persist = false,
                   const CParam& extra = CParam(), bool notify = true);
    CRet UpdateVar(const std::string& name, const COid& inst, const char* value, bool persist = false,
                   const CParam& extra = CParam(), bool notify = true)
    {
        return UpdateVar(name, inst, std::string(value ? value : ""), persist, extra, notify);
    }
    CRet UpdateVar(const std::string& name, const COid& inst, const CParam& value, bool persist = false,
                   const CParam& extra = CParam(), bool notify = true)
    {
        return UpdateVar(name, inst, value.ToString(), persist, extra, notify);
    }

    // One client transaction: validation (definitions' validators, then the dependency
    // validators), row handling and ExecuteOp of the owners, storing, saving, then
    // CSF_EVENT_COMMIT to the event handlers. A refusal (a save that fails included) stores
    // nothing, its message is the result's, and every handler that acted on the transaction
    // hears CSF_EVENT_TXN_REFUSED.
    // timeoutMs bounds the wait for a transaction already running; the wait also ends when
    // *abandon turns true (its caller went away). An operation on a group declared without an
    // operation handler is shown to the event handlers' ExecuteOp (results ignored) and
    // stored as written.
    CRet ExecuteTransaction(const std::string& requester, const std::vector<COp>& ops, uint32_t timeoutMs = 240000,
                            const std::atomic<bool>* abandon = nullptr);

    // Raises a system event: every event handler's AddSysEvent.
    CRet RaiseSysEvent(const std::string& name, const COid& inst, const CParam& args);

    // Called (with no lock held) after a variable whose name ends in "Cond" changed; the
    // alarm logic hangs here.
    using ConditionHook_t = std::function<void(const std::string& name, const COid& inst, const std::string& oldVal,
                                               const std::string& newVal)>;
    void SetConditionHook(ConditionHook_t hook);

    // Every group and list: [{"name", "inst", "kind" ("group"/"list"), "rows": [..]}].
    CParam DescribeGroups() const;
    // The definition of a parameter (null when it has none).
    CParam GetDefinition(const std::string& name) const;
    // The parameter is defined write-only (see above).
    bool IsWriteOnly(const std::string& name) const;
    // The value as a client is shown it: "" for a write-only parameter, a location's password
    // as "***" for one defined with "redact": "url-password", else the value itself.
    std::string ClientView(const std::string& name, const std::string& value) const;
    // Definitions version in force.
    uint32_t GetDefinitionsVersion() const;
    const Options_t& GetOptions() const;
    // Number of client transactions applied.
    uint64_t GetTxnCount() const;

    // Drops every registration of a sink or handler (their destructors call these). A handler
    // that is unregistered or replaced everywhere forgets the engine as well.
    void ForgetSink(IManagedEventSink* sink);
    void ForgetHandler(ICsfHandler* handler);

    // Deletes the saved (not the protected) files and forgets which values were saved; the
    // values in memory stay until restart.
    bool ClearSavedSettings();

protected:
    CRet DoGetVar(const std::string& requester, const std::string& name, const COid& inst, bool useDefault) const override;
    CRet DoGetVarTable(const std::string& requester, const CParam& patterns) const override;
    CRet DoGetGroups(const std::string& requester, const CParam& names, const COid& inst, bool flag) const override;
    CRet DoFindVarsByValue(const std::string& requester, const CParam& patterns, const std::string& value) const override;
    CRet DoRegisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern) override;
    CRet DoUnregisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern) override;
    CRet DoAttachThread() override;
    CRet DoDetachThread() override;

private:
    friend class CDBImage;
    struct Impl;
    std::unique_ptr<Impl> m_Impl;
};

} // namespace CSF
