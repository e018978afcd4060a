#pragma once
// Private state of CServerDataEngine, shared by the engine's source files only: values and
// groups (CServerDataEngineValues.cpp), calling out to handlers and sinks
// (CServerDataEngine.cpp), the client transaction (CServerDataEngineTxn.cpp) and persistence
// (CServerDataEnginePersist.cpp).
//
// Locks, always taken in this order and never held while a handler or sink runs: m_TxnGate
// (one client transaction at a time, re-entered by the thread that holds it), m_WriteLock
// (building and writing files is one step), m_Lock (every value, group and registration),
// m_OrderLock (delivery order of changes), m_CallLock (calls in progress).
#include "csf/CServerDataEngine.h"
#include "csf/CTxnS.h"
#include "csf/internal/CConfigStore.h"
#include "csf/internal/CParamDefs.h"

#include <log4cpp/Category.hh>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace CSF::internal {

constexpr const char* GLOBAL_GROUP = "Global";
constexpr int ROW_CREATE_AND_GO = 4;
constexpr int ROW_CREATE_AND_WAIT = 5;
constexpr int ROW_DESTROY = 6;
// How long an unregistration waits for a sink or handler that another thread is inside, and
// how long a change waits for the earlier changes of its variable to be delivered.
constexpr auto FORGET_WAIT = std::chrono::seconds(5);

bool EndsWith(const std::string& text, const std::string& tail);

struct Var_t {
    std::string value;
    // Set when the value is saved; the file it belongs to.
    bool saved = false;
    bool prot = false;
    std::string file;
};

struct Group_t {
    std::string name;
    std::string lower;
    COid inst;
    bool isList = false;
    bool declared = false;
    ICsfHandler* handler = nullptr;
    ICsfHandler* recordHandler = nullptr;
    ICsfHandler* createHandler = nullptr;
    ICsfHandler* destroyHandler = nullptr;
    std::set<COid> rows;
    std::set<COid> savedRows;
    std::string FileName() const { return name + inst.OidStr(); }
};

struct SinkReg_t {
    std::string name;
    bool namePattern = false;
    std::string instPattern;
    IManagedEventSink* sink = nullptr;
    bool active = true; // under m_CallLock
    int inflight = 0;   // under m_CallLock
};

// One stored change on its way to the sinks; seq orders the changes of one variable.
struct Change_t {
    std::string name;
    COid inst;
    std::string oldVal;
    std::string newVal;
    std::vector<std::shared_ptr<SinkReg_t>> sinks;
    uint64_t seq = 0;
};
using Changes_t = std::vector<Change_t>;
using Files_t = std::set<std::string>;

// A row as it was before a transaction's row step, put back when the transaction is refused.
struct RowUndo_t {
    Group_t* group = nullptr;
    COid row;
    bool existed = false;
    bool savedRow = false;
    std::map<std::string, Var_t> vars; // the list's values at the row
};

struct TxnStep_t {
    enum Kind_e { OP, ROW_CREATE, ROW_DESTROY } kind = OP;
    size_t opIndex = 0;
    std::string list;
    COid listInst;
    CParam rowData;
};

// One client transaction on its way through the numbered steps of ExecuteTransaction.
struct TxnRecord_t {
    TxnRecord_t(const std::string& requester, const std::vector<COp>& o, uint64_t id) : ops(o), txn(requester, o, id) {}
    const std::vector<COp>& ops;
    CTxnS txn;
    std::vector<TxnStep_t> steps;
    // Owners of the groups written (ExecuteTxn, CommitTxn), and whoever's ExecuteOp ran (told
    // of a refusal).
    std::vector<ICsfHandler*> owners;
    std::vector<ICsfHandler*> executed;
    std::vector<size_t> toStore;
    Files_t files;
    std::vector<RowUndo_t> undo;
    // Changes of the row steps, delivered only once the transaction commits.
    Changes_t changes;
};

} // namespace CSF::internal

namespace CSF {

struct CServerDataEngine::Impl {
    using Group_t = internal::Group_t;
    using Var_t = internal::Var_t;
    using SinkReg_t = internal::SinkReg_t;
    using Change_t = internal::Change_t;
    using Changes_t = internal::Changes_t;
    using Files_t = internal::Files_t;
    using TxnRecord_t = internal::TxnRecord_t;

    Impl(CServerDataEngine& self, const Options_t& options);

    CServerDataEngine& m_Self;
    Options_t m_Options;
    log4cpp::Category& m_Log;
    internal::CParamDefs m_Defs;
    internal::CConfigStore m_Store;

    mutable std::recursive_mutex m_Lock;
    std::map<std::string, std::map<COid, Var_t>> m_Vars;
    std::map<std::string, std::vector<std::unique_ptr<Group_t>>> m_Groups; // by lower-case name
    mutable std::unordered_map<std::string, std::string> m_OwnerCache;     // name -> owner lower name
    std::vector<std::shared_ptr<SinkReg_t>> m_Sinks;
    std::vector<ICsfHandler*> m_EventHandlers;
    std::vector<ICsfHandler*> m_DepValidators;
    // Saved values of each group file, kept until the group is created and its handler told.
    std::map<std::string, std::pair<CParam, uint32_t>> m_PendingSaved;
    ConditionHook_t m_ConditionHook;
    uint64_t m_ChangeSeq = 0;
    bool m_Loaded = false;
    // Saves of one file from several threads share its temporary file, and a save built
    // earlier must not land after one built later: building and writing are one step.
    std::mutex m_WriteLock;

    // The transaction gate: a plain mutex and condition, so that every wait can be given up
    // early and every lock is visible to the thread checker.
    std::mutex m_TxnGate;
    std::condition_variable m_TxnGateCond;
    std::thread::id m_TxnOwner;
    int m_TxnDepth = 0;
    std::atomic<uint64_t> m_TxnCount{0};
    std::atomic<uint64_t> m_NextTxnId{1};
    std::atomic<int> m_Attached{0};

    // Changes stored but not yet delivered, per variable ("name.inst"), so that each
    // variable's sinks hear its changes in the order they were stored.
    std::mutex m_OrderLock;
    std::condition_variable m_OrderCond;
    std::map<std::string, std::set<uint64_t>> m_Undelivered;

    // In-flight calls into sinks and handlers.
    std::mutex m_CallLock;
    std::condition_variable m_CallCond;
    std::map<const ICsfHandler*, int> m_HandlerCalls;
    std::set<const ICsfHandler*> m_ForgottenHandlers;

    // ---- ownership and values (under m_Lock) ------------------------------------------
    std::string OwnerName(const std::string& name) const;
    Group_t* FindGroup(const std::string& name, const COid& inst) const;
    Group_t* OwnerGroup(const std::string& name, const COid& inst) const;
    Group_t& EnsureGroup(const std::string& name, const COid& inst, bool isList);
    std::vector<std::string> KnownNames() const;
    std::set<COid> InstancesOf(const std::string& name) const;
    bool Lookup(const std::string& name, const COid& inst, std::string& value, bool useDefault) const;
    // The value is write-only and the requester not its owner: the reader gets "".
    bool Hidden(const std::string& requester, const std::string& name) const;
    // The value as the requester is shown it (see ClientView); the owner sees it whole.
    std::string Shown(const std::string& requester, const std::string& name, const std::string& value) const;
    ICsfHandler* VolatileOwner(const std::string& name, const COid& inst) const;
    // force: the sinks hear the value even when its text did not change (trigger parameters).
    bool Store(const std::string& name, const COid& inst, const std::string& value, bool notify, Changes_t& changes,
               bool force = false);
    bool InstanceExists(const std::string& owner, const COid& inst) const;
    std::string MarkSaved(const std::string& name, const COid& inst);
    // Row steps that collect their files and changes instead of writing and firing them.
    void StoreRow(Group_t& g, const COid& row, const CParam& data, Changes_t& changes);
    void EraseRow(Group_t& g, const COid& row, Files_t& files);
    internal::RowUndo_t SnapshotRow(Group_t& g, const COid& row) const;
    void RestoreRow(const internal::RowUndo_t& undo);
    bool ReleaseIfUnused(ICsfHandler* handler);
    void SetSlot(ICsfHandler*& slot, ICsfHandler* handler);

    // ---- calling out (no m_Lock held) ---------------------------------------------------
    bool EnterHandler(const ICsfHandler* h);
    void LeaveHandler(const ICsfHandler* h);
    template <typename F>
    CRet CallHandler(ICsfHandler* h, F&& call);
    int OwnCalls(const void* p) const;
    void Fire(Changes_t& changes);
    // Changes that will never be delivered (a refused transaction's).
    void Discard(const Changes_t& changes);
    void FireOne(const Change_t& change);
    void WaitForTurn(const std::string& key, uint64_t seq);

    // ---- the transaction gate ------------------------------------------------------------
    bool EnterTxn(uint32_t timeoutMs, const std::atomic<bool>* abandon);
    void LeaveTxn();

    // ---- transaction steps (CServerDataEngineTxn.cpp) --------------------------------------
    CRet CheckOp(TxnRecord_t& t, size_t index);
    CRet ValidateDependencies(TxnRecord_t& t);
    CRet PlanRows(TxnRecord_t& t);
    CRet CallOwners(TxnRecord_t& t);
    CRet RunOp(TxnRecord_t& t, const internal::TxnStep_t& step);
    CRet RunRowCreate(TxnRecord_t& t, const internal::TxnStep_t& step);
    CRet RunRowDestroy(TxnRecord_t& t, const internal::TxnStep_t& step);
    // False when the files could not be saved: the stored values are taken back, and the
    // caller refuses the transaction.
    bool Commit(TxnRecord_t& t);
    CRet Refuse(TxnRecord_t& t, CRet ret);

    // ---- persistence (CServerDataEnginePersist.cpp) ----------------------------------------
    void LoadSaved();
    void LoadFile(const std::string& file, const CParam& content, bool prot);
    void HandOverSaved(Group_t& g);
    CParam BuildFile(const std::string& file, bool prot) const;
    std::pair<std::string, COid> SplitFile(const std::string& file) const;
    // Writes the files together (called without m_Lock, contents built under it).
    // False when a file could not be written.
    bool WriteFiles(const Files_t& files);
};

template <typename F>
CRet CServerDataEngine::Impl::CallHandler(ICsfHandler* h, F&& call)
{
    if (!h || !EnterHandler(h)) {
        return CRet();
    }
    CRet ret;
    try {
        ret = call(h);
    } catch (const std::exception& e) {
        ret = CRet::Fail(std::string("Internal error: ") + e.what());
        m_Log.error("%s()%d: handler threw: %s", __func__, __LINE__, e.what());
    }
    LeaveHandler(h);
    return ret;
}

} // namespace CSF
