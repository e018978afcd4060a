#pragma once
// The owner of parameter groups and lists. The server calls it on its own threads: validate
// a transaction (ValidateOpDependency), record and execute row creation and destruction,
// execute each written operation (ExecuteOp: store the value, mark dirty), tell it that a
// client transaction's operations have all run (HandleCsfEvent with CSF_EVENT_COMMIT, 7:
// commit what is pending), compute volatile values, and hand it saved values at start.
// Every slot does nothing by default.
//
// The owner's contract for a transaction: what ExecuteOp (or a row handler) keeps pending
// belongs to that transaction only. It ends in exactly one of two events: CSF_EVENT_COMMIT
// (7) when the transaction was stored, or CSF_EVENT_TXN_REFUSED (6), sent to every handler
// whose ExecuteOp or row handler ran in it, when a later step refused it; then the owner
// drops what it kept pending, because the parameter table keeps the old values.
#include "csf/COid.h"
#include "csf/CParam.h"
#include "csf/CRet.h"

#include <cstdint>
#include <string>

namespace CSF {

class COpS;
class CRowS;
class CTxnS;
class CDBImage;
class CServerDataEngine;

class ICsfHandler {
public:
    enum CsfEvent_e {
        CSF_EVENT_NONE = 0,
        CSF_EVENT_SERVER_STARTED = 1,
        CSF_EVENT_LISTENING = 2,
        CSF_EVENT_SAVED_VARS_LOADED = 3,
        CSF_EVENT_FACTORY_RESET = 4,
        CSF_EVENT_SHUTDOWN = 5,
        // The transaction whose operations this handler executed was refused: drop what is
        // pending.
        CSF_EVENT_TXN_REFUSED = 6,
        // A client transaction's operations have run: commit what is pending.
        CSF_EVENT_COMMIT = 7,
    };
    // When a dependency validator is asked, and what the server does with a refusal. The
    // server asks before it applies a transaction and refuses the transaction.
    enum ValidateCondition_e { VALIDATE_BEFORE_APPLY = 0, VALIDATE_ON_LOAD = 1 };
    enum ActionOnInvalid_e { ACTION_REFUSE = 0, ACTION_WARN = 1 };

    ICsfHandler() = default;
    ICsfHandler(const ICsfHandler&) = delete;
    ICsfHandler& operator=(const ICsfHandler&) = delete;
    // Unregisters the handler from the engine it was registered with.
    virtual ~ICsfHandler();

    virtual void HandleCsfEvent(CsfEvent_e event);
    // A failed result refuses the whole transaction; its message is what the client is told.
    virtual CRet ValidateOpDependency(CDBImage& image, ValidateCondition_e condition, ActionOnInvalid_e action);
    // Row destruction: the operation is the row-status write (value 6) at the row instance.
    virtual CRet RecordRowDestroy(COpS& op, CTxnS& txn, CServerDataEngine& engine);
    virtual CRet RecordRowCreate(CRowS& row, CTxnS& txn, CServerDataEngine& engine);
    virtual CRet ExecuteRowDestroy(COpS& op, CTxnS& txn, CServerDataEngine& engine);
    virtual CRet ExecuteRowCreate(CRowS& row, CTxnS& txn, CServerDataEngine& engine);
    // Before and after the operations of a transaction that touches the handler's groups.
    virtual CRet ExecuteTxn(CTxnS& txn, CServerDataEngine& engine);
    virtual CRet CommitTxn(CTxnS& txn, CServerDataEngine& engine);
    // A client wrote one of the handler's parameters. A failed result refuses the rest of
    // the transaction (nothing of it is stored).
    virtual CRet ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine);
    // The value of a volatile parameter, computed when it is read; null to fall back to the
    // stored value.
    virtual CParam GetVolatileVal(const std::string& name, const COid& inst, const CServerDataEngine& engine) const;
    // Alarm conditions and system events raised through the engine.
    virtual CRet AddSysCondition(const std::string& name, const COid& inst, const CParam& args, CServerDataEngine& engine);
    virtual CRet RemoveSysCondition(const std::string& name, const COid& inst, const CParam& args, CServerDataEngine& engine);
    virtual CRet AddSysEvent(const std::string& name, const COid& inst, const CParam& args, CServerDataEngine& engine);
    // A row is about to be inserted; the handler may complete its data.
    virtual CRet InitRow(const std::string& list, const COid& row, CParam& rowData, CServerDataEngine& engine);
    // The saved values of a group or list ({name: {inst: value}}), handed over when the group
    // is created. MigrateSavedVars comes first when they were saved by another definitions
    // version; the handler may rewrite them in place.
    virtual CRet ProcessSavedVars(const std::string& group, const COid& inst, CParam& saved, CServerDataEngine& engine);
    virtual CRet MigrateSavedVars(const std::string& group, const COid& inst, CParam& saved, uint32_t savedVersion,
                                  CServerDataEngine& engine);

private:
    friend class CServerDataEngine;
    CServerDataEngine* m_Engine = nullptr;
};

} // namespace CSF
