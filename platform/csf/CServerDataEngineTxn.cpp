// The client transaction: its numbered steps as functions on one transaction record.
#include "csf/CServerDataEngine.h"

#include "csf/CDBImage.h"
#include "csf/COpS.h"
#include "csf/CRowS.h"
#include "csf/CValidator.h"
#include "csf/internal/CServerDataEngineImpl.h"

#include <algorithm>

namespace CSF {

using internal::EndsWith;
using internal::TxnStep_t;

namespace {

// Runs one client transaction as a fixed series of steps on one TxnRecord_t: each operation is
// checked, the whole is validated, row creations and removals are planned, the owners are told,
// each planned step runs, and the result is committed. Before the steps run nothing in memory
// changes, so a failure simply returns; once they run, each change is recorded in the record (row
// snapshots in undo, sink changes in changes, acting handlers in executed) so that Refuse can undo
// it. Values of plain operations are only collected in toStore while running and reach memory in
// Commit, which saves the touched files and puts the values back if that fails. EnterTxn and
// LeaveTxn bracket every run.
CRet Refusal(const CRet& ret, const std::string& fallback)
{
    // Keeps a handler's own refusal message; a refusal with no message gets the fallback text.
    return ret.Message().empty() ? CRet::Fail(fallback) : ret;
}

bool IsRowCreation(int status)
{
    return status == internal::ROW_CREATE_AND_GO || status == internal::ROW_CREATE_AND_WAIT;
}

void AddOnce(std::vector<ICsfHandler*>& v, ICsfHandler* h)
{
    // Null handlers are ignored and duplicates skipped, so each handler is called once, in the
    // order it was first added.
    if (h && std::find(v.begin(), v.end(), h) == v.end()) {
        v.push_back(h);
    }
}

} // namespace

CRet CServerDataEngine::ExecuteTransaction(const std::string& requester, const std::vector<COp>& ops,
                                           uint32_t timeoutMs, const std::atomic<bool>* abandon)
{
    Impl& impl = *m_Impl;
    // When EnterTxn gives up, within timeoutMs or on abandon, the transaction never starts and
    // LeaveTxn is not called.
    if (!impl.EnterTxn(timeoutMs, abandon)) {
        return CRet::Fail("Server busy: transaction timed out");
    }
    // Calls LeaveTxn on every return after EnterTxn succeeded, including the empty-transaction
    // refusal.
    struct Leave_t {
        Impl& impl;
        ~Leave_t() { impl.LeaveTxn(); }
    } leave{impl};
    if (ops.empty()) {
        return CRet::Fail("Empty transaction");
    }
    Impl::TxnRecord_t t(requester, ops, impl.m_NextTxnId++);

    // 1. Each operation on its own: known owner, writable, its validator.
    for (size_t i = 0; i < ops.size(); ++i) {
        // The first refused operation ends the transaction; nothing has been changed yet, so no
        // undo is needed.
        CRet ret = impl.CheckOp(t, i);
        if (!ret.IsSuccess()) {
            return ret;
        }
    }
    // 2. The transaction as a whole.
    CRet ret = impl.ValidateDependencies(t);
    // 3. Row creation and destruction, found by the row-status operations.
    if (ret.IsSuccess()) {
        // Row planning runs only when the dependency validators accepted the transaction.
        ret = impl.PlanRows(t);
    }
    if (!ret.IsSuccess()) {
        return ret;
    }
    // 4. The owners act, in the order written; from here on a refusal is undone.
    ret = impl.CallOwners(t);
    // Steps run in the order the operations were written; the first failing step stops the rest.
    for (size_t i = 0; ret.IsSuccess() && i < t.steps.size(); ++i) {
        const TxnStep_t& step = t.steps[i];
        ret = step.kind == TxnStep_t::OP           ? impl.RunOp(t, step)
              : step.kind == TxnStep_t::ROW_CREATE ? impl.RunRowCreate(t, step)
                                                   : impl.RunRowDestroy(t, step);
    }
    if (!ret.IsSuccess()) {
        return impl.Refuse(t, ret);
    }
    // 5. Store what ran, save, tell the sinks and the owners. A client told its change was made
    // must find it after a restart, so a save that fails refuses the transaction.
    if (!impl.Commit(t)) {
        // Commit has already put back the plain values; Refuse then restores the rows and tells
        // the handlers that acted.
        return impl.Refuse(t, CRet::Fail("The change could not be saved, so it was not made"));
    }
    return CRet();
}

CRet CServerDataEngine::Impl::CheckOp(TxnRecord_t& t, size_t index)
{
    const COp& op = t.ops[index];
    // Each operation needs a label and a valid, non-empty instance.
    if (op.Label().empty() || !op.Inst().IsValid() || op.Inst().IsEmpty()) {
        return CRet::Fail("Invalid operation " + op.Label() + op.Inst().OidStr());
    }
    std::string validatorKey;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // A name is known when some group's name prefixes it or the definitions hold it.
        if (OwnerName(op.Label()).empty() && !m_Defs.IsDefined(op.Label())) {
            return CRet::Fail("Unknown parameter " + op.Label());
        }
        if (m_Defs.IsReadOnly(op.Label())) {
            return CRet::Fail(op.Label() + " is read-only");
        }
        // A write lands on an existing group instance or row, or on a row the same
        // transaction creates; anything else would plant a phantom row in the tables.
        const std::string owner = OwnerName(op.Label());
        // Example: a write to serialBaud at .3, when no serial group or row has .3, passes only if
        // the same transaction has a serial...RowStatus operation at .3 whose value is
        // create-and-go or create-and-wait.
        if (!owner.empty() && !InstanceExists(owner, op.Inst())) {
            const bool created = std::any_of(t.ops.begin(), t.ops.end(), [&](const COp& other) {
                return other.Inst() == op.Inst() && EndsWith(other.Label(), "RowStatus") &&
                       OwnerName(other.Label()) == owner && IsRowCreation(other.Value().ToInt32(0));
            });
            if (!created) {
                return CRet::Fail("No such instance " + op.Label() + op.Inst().OidStr());
            }
        }
        validatorKey = m_Defs.ValidatorKey(op.Label());
    }
    // A parameter without a validator key, or whose key has no registered factory, is accepted;
    // the latter only logs a warning.
    if (validatorKey.empty()) {
        return CRet();
    }
    auto& map = GetValidatorMap();
    auto it = map.find(validatorKey);
    if (it == map.end() || !it->second) {
        m_Log.warn("%s()%d: validator %s of %s is not registered", __func__, __LINE__, validatorKey.c_str(),
                   op.Label().c_str());
        return CRet();
    }
    // A fresh validator per operation, freed when it goes out of scope; a factory returning null
    // accepts the operation.
    std::unique_ptr<CValidator> validator(it->second->Create());
    COpS opS(op);
    CRet ret = validator ? validator->ValidateOp(opS, t.txn, op.Value(), m_Self) : CRet();
    if (!ret.IsSuccess()) {
        // Reached only with a validator, since a null one yields success; it fills in a message
        // for the refusal.
        validator->PopulateDefaultErrorMessage(ret, opS);
    }
    return ret;
}

CRet CServerDataEngine::Impl::ValidateDependencies(TxnRecord_t& t)
{
    std::vector<ICsfHandler*> validators;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // The list is copied under the lock and the validators are called without it held.
        validators = m_DepValidators;
    }
    CDBImage image(m_Self, t.txn);
    for (auto* v : validators) {
        CRet ret = CallHandler(v, [&](ICsfHandler* h) {
            return h->ValidateOpDependency(image, ICsfHandler::VALIDATE_BEFORE_APPLY, ICsfHandler::ACTION_REFUSE);
        });
        if (!ret.IsSuccess()) {
            // The first refusing validator ends the check; the rest are not asked.
            return Refusal(ret, "Transaction refused");
        }
    }
    return CRet();
}

CRet CServerDataEngine::Impl::PlanRows(TxnRecord_t& t)
{
    // Indexes of operations absorbed into a row step; they are not run again as plain steps.
    std::set<size_t> consumed;
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    for (size_t i = 0; i < t.ops.size(); ++i) {
        const COp& op = t.ops[i];
        // Only row-status operations of an owned list can become row steps; anything else is
        // planned later as a plain step.
        const std::string owner = EndsWith(op.Label(), "RowStatus") ? OwnerName(op.Label()) : std::string();
        Group_t* list = owner.empty() ? nullptr : OwnerGroup(op.Label(), op.Inst());
        if (!list || !list->isList) {
            continue;
        }
        const int status = op.Value().ToInt32(0);
        const bool exists = list->rows.count(op.Inst()) > 0;
        TxnStep_t step;
        step.opIndex = i;
        step.list = list->name;
        step.listInst = list->inst;
        // A create status on a row that already exists is neither creation nor removal and falls
        // to the plain branch, so it runs as an ordinary write.
        if (IsRowCreation(status) && !exists) {
            step.kind = TxnStep_t::ROW_CREATE;
            step.rowData = CParam(CParam::TYPE_OBJECT);
            // Example: ops [listRowStatus.5 = create-and-go, listName.5 = "a"] make one ROW_CREATE
            // step at index 0 with rowData {listName: "a"}, and index 1 is consumed.
            for (size_t j = 0; j < t.ops.size(); ++j) {
                if (j != i && t.ops[j].Inst() == op.Inst() && OwnerName(t.ops[j].Label()) == owner) {
                    step.rowData[t.ops[j].Label()] = t.ops[j].Value();
                    consumed.insert(j);
                }
            }
        } else if (status == internal::ROW_DESTROY) {
            if (!exists) {
                // Removing a row that is not there refuses the transaction before any owner hears
                // of it.
                return CRet::Fail("No row " + op.Inst().OidStr() + " in " + list->name);
            }
            step.kind = TxnStep_t::ROW_DESTROY;
        } else {
            continue;
        }
        t.steps.push_back(step);
        consumed.insert(i);
    }
    // Every index not consumed becomes a step carrying only its index.
    for (size_t i = 0; i < t.ops.size(); ++i) {
        if (!consumed.count(i)) {
            TxnStep_t step;
            step.opIndex = i;
            t.steps.push_back(step);
        }
    }
    // Each index is in at most one step, so sorting by it restores the written order; stable keeps
    // equal keys as built.
    std::stable_sort(t.steps.begin(), t.steps.end(),
                     [](const TxnStep_t& a, const TxnStep_t& b) { return a.opIndex < b.opIndex; });
    return CRet();
}

CRet CServerDataEngine::Impl::CallOwners(TxnRecord_t& t)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // Owners of every step, each once, in step order; a step with no owning group adds
        // nothing.
        for (const auto& step : t.steps) {
            const COp& op = t.ops[step.opIndex];
            Group_t* g = OwnerGroup(op.Label(), op.Inst());
            AddOnce(t.owners, g ? g->handler : nullptr);
        }
    }
    for (auto* h : t.owners) {
        // ExecuteTxn is called without the lock; the first refusing owner stops the rest from
        // being asked.
        CRet ret = CallHandler(h, [&](ICsfHandler* handler) { return handler->ExecuteTxn(t.txn, m_Self); });
        if (!ret.IsSuccess()) {
            return Refusal(ret, "Transaction refused");
        }
    }
    return CRet();
}

CRet CServerDataEngine::Impl::RunOp(TxnRecord_t& t, const TxnStep_t& step)
{
    const COp& op = t.ops[step.opIndex];
    ICsfHandler* handler = nullptr;
    bool owned = false;
    std::vector<ICsfHandler*> watchers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        Group_t* g = OwnerGroup(op.Label(), op.Inst());
        owned = g != nullptr;
        handler = g ? g->handler : nullptr;
        watchers = m_EventHandlers;
    }
    COpS opS(op);
    // For a declared group with no operation handler, every event handler sees the operation and
    // is added to executed, so it also hears of a refusal.
    if (owned && !handler) {
        // A group declared without an operation handler: its values are stored as written,
        // and the event handlers may watch the operation (their results cannot refuse it).
        for (auto* watcher : watchers) {
            AddOnce(t.executed, watcher);
            (void)CallHandler(watcher, [&](ICsfHandler* h) { return h->ExecuteOp(opS, t.txn, m_Self); });
        }
    }
    AddOnce(t.executed, handler);
    CRet ret = CallHandler(handler, [&](ICsfHandler* h) { return h->ExecuteOp(opS, t.txn, m_Self); });
    if (!ret.IsSuccess()) {
        return Refusal(ret, "Operation " + op.Label() + op.Inst().OidStr() + " refused");
    }
    // The value is not stored yet; Commit stores every index collected here, in this order.
    t.toStore.push_back(step.opIndex);
    return CRet();
}

CRet CServerDataEngine::Impl::RunRowCreate(TxnRecord_t& t, const TxnStep_t& step)
{
    const COp& op = t.ops[step.opIndex];
    const std::string refused = "Row " + op.Inst().OidStr() + " of " + step.list + " refused";
    ICsfHandler* handler = nullptr;
    ICsfHandler* recordHandler = nullptr;
    ICsfHandler* createHandler = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // The three handlers are copied under the lock and called without it; an unknown list
        // leaves all of them null.
        if (Group_t* g = FindGroup(step.list, step.listInst)) {
            handler = g->handler;
            recordHandler = g->recordHandler;
            createHandler = g->createHandler;
        }
    }
    CRowS row(op, step.list, step.listInst, step.rowData);
    if (recordHandler) {
        AddOnce(t.executed, recordHandler);
        CRet ret = CallHandler(recordHandler, [&](ICsfHandler* h) { return h->RecordRowCreate(row, t.txn, m_Self); });
        // A record handler owns the row; a refusal, or a success without marking the row recorded,
        // refuses the step.
        if (!ret.IsSuccess() || !row.IsRecorded()) {
            return ret.Message().empty() ? CRet::Fail(refused) : CRet::Fail(ret.Message());
        }
    } else {
        // The engine's own row: entered in memory now (later steps may read it), saved and
        // announced only when the transaction commits.
        CParam data = step.rowData;
        // InitRow works on a copy and may adjust it before it is stored; its result is ignored.
        CallHandler(handler, [&](ICsfHandler* h) { return h->InitRow(step.list, op.Inst(), data, m_Self); });
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        Group_t& g = EnsureGroup(step.list, step.listInst, true);
        // The snapshot is taken before StoreRow so Refuse can put the row back as it was;
        // StoreRow's changes wait in t.changes for the commit.
        t.undo.push_back(SnapshotRow(g, op.Inst()));
        StoreRow(g, op.Inst(), data, t.changes);
        row.MarkRecorded();
    }
    if (createHandler) {
        AddOnce(t.executed, createHandler);
        CRet ret = CallHandler(createHandler, [&](ICsfHandler* h) { return h->ExecuteRowCreate(row, t.txn, m_Self); });
        if (!ret.IsSuccess()) {
            return Refusal(ret, refused);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    Group_t* g = FindGroup(step.list, step.listInst);
    // Only a row that now exists in memory has its status stored and is marked saved.
    if (g && g->rows.count(op.Inst())) {
        if (recordHandler) {
            // A row kept by the engine was snapshotted before StoreRow; a recorded row is
            // snapshotted here, before its status value is stored.
            t.undo.push_back(SnapshotRow(*g, op.Inst()));
        }
        // The status operation is stored here rather than through toStore, and with notify on, so
        // sinks hear of it at commit.
        Store(op.Label(), op.Inst(), op.Value().ToString(), true, t.changes);
        g->savedRows.insert(op.Inst());
        t.files.insert(g->FileName());
        for (auto& [name, insts] : m_Vars) {
            // Persistent values of this list at the new row are marked saved, and their files join
            // the commit's set.
            if (insts.count(op.Inst()) && OwnerName(name) == g->lower && m_Defs.IsPersistent(name)) {
                t.files.insert(MarkSaved(name, op.Inst()));
            }
        }
    }
    return CRet();
}

CRet CServerDataEngine::Impl::RunRowDestroy(TxnRecord_t& t, const TxnStep_t& step)
{
    const COp& op = t.ops[step.opIndex];
    const std::string refused = "Removal of row " + op.Inst().OidStr() + " refused";
    ICsfHandler* recordHandler = nullptr;
    ICsfHandler* destroyHandler = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        if (Group_t* g = FindGroup(step.list, step.listInst)) {
            recordHandler = g->recordHandler;
            destroyHandler = g->destroyHandler;
        }
    }
    COpS opS(op);
    if (recordHandler) {
        AddOnce(t.executed, recordHandler);
        CRet ret = CallHandler(recordHandler, [&](ICsfHandler* h) { return h->RecordRowDestroy(opS, t.txn, m_Self); });
        if (!ret.IsSuccess() || !opS.IsRecorded()) {
            return ret.Message().empty() ? CRet::Fail(refused) : CRet::Fail(ret.Message());
        }
    } else {
        // Gone from memory now; its file is written only when the transaction commits.
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        Group_t* g = FindGroup(step.list, step.listInst);
        if (g && g->rows.count(op.Inst())) {
            t.undo.push_back(SnapshotRow(*g, op.Inst()));
            // EraseRow adds the files that held the row or its saved values to t.files.
            EraseRow(*g, op.Inst(), t.files);
        }
        // Marked recorded even when the row was already gone from memory.
        opS.MarkRecorded();
    }
    if (destroyHandler) {
        AddOnce(t.executed, destroyHandler);
        CRet ret =
            CallHandler(destroyHandler, [&](ICsfHandler* h) { return h->ExecuteRowDestroy(opS, t.txn, m_Self); });
        if (!ret.IsSuccess()) {
            return Refusal(ret, refused);
        }
    }
    std::lock_guard<std::recursive_mutex> lock(m_Lock);
    if (Group_t* g = FindGroup(step.list, step.listInst)) {
        // The list's file is always added, so its rows are written again at commit.
        t.files.insert(g->FileName());
    }
    return CRet();
}

bool CServerDataEngine::Impl::Commit(TxnRecord_t& t)
{
    // The values as they were before the store, for a save that fails; later entries are put
    // back first, so a value written twice ends as it was before both.
    struct Before_t {
        std::string name;
        COid inst;
        // named: the name had an entry in m_Vars; existed: that instance had a value; var holds
        // that value, saved marks included.
        bool named = false;
        bool existed = false;
        Var_t var;
    };
    std::vector<Before_t> before;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        for (size_t index : t.toStore) {
            const COp& op = t.ops[index];
            Before_t b{op.Label(), op.Inst(), false, false, {}};
            auto named = m_Vars.find(op.Label());
            if (named != m_Vars.end()) {
                b.named = true;
                auto it = named->second.find(op.Inst());
                if (it != named->second.end()) {
                    b.existed = true;
                    b.var = it->second;
                }
            }
            before.push_back(std::move(b));
            // Stored with notify; a trigger parameter records a change even when the text is
            // unchanged.
            Store(op.Label(), op.Inst(), op.Value().ToString(), true, t.changes, m_Defs.IsTrigger(op.Label()));
            if (m_Defs.IsPersistent(op.Label())) {
                t.files.insert(MarkSaved(op.Label(), op.Inst()));
            }
        }
    }
    // Written after the memory lock is released, since WriteFiles takes the write lock before the
    // memory lock.
    if (!WriteFiles(t.files)) {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // Example: x written "1" then "2" from "0" leaves entries (0) and (1); reverse order
        // restores 1 and then 0, so x ends at 0. Names and instances that Store created are
        // erased.
        for (auto it = before.rbegin(); it != before.rend(); ++it) {
            if (it->existed) {
                m_Vars[it->name][it->inst] = it->var;
            } else if (it->named) {
                m_Vars[it->name].erase(it->inst);
            } else {
                m_Vars.erase(it->name);
            }
        }
        return false;
    }
    // The changes leave the record before firing, so t.changes is empty afterwards.
    Changes_t changes = std::move(t.changes);
    Fire(changes);
    // Owners hear CommitTxn in the order they heard ExecuteTxn.
    for (auto* h : t.owners) {
        CallHandler(h, [&](ICsfHandler* handler) { return handler->CommitTxn(t.txn, m_Self); });
    }
    // Counted and broadcast only after the sinks and owners were told.
    ++m_TxnCount;
    m_Self.BroadcastCsfEvent(ICsfHandler::CSF_EVENT_COMMIT);
    return true;
}

// Puts back what the row steps changed in memory (nothing reached the disk or the sinks) and
// tells every handler that acted on the transaction, so none keeps a value pending for the
// next commit.
CRet CServerDataEngine::Impl::Refuse(TxnRecord_t& t, CRet ret)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Lock);
        // Reverse order, so a row snapshotted twice ends as in its first snapshot.
        for (auto it = t.undo.rbegin(); it != t.undo.rend(); ++it) {
            RestoreRow(*it);
        }
    }
    // The recorded changes go to Discard instead of Fire, so no sink hears of them.
    Discard(t.changes);
    for (auto* h : t.executed) {
        CallHandler(h, [](ICsfHandler* handler) {
            handler->HandleCsfEvent(ICsfHandler::CSF_EVENT_TXN_REFUSED);
            // The event's result is ignored; every handler that acted is told.
            return CRet();
        });
    }
    return ret;
}

} // namespace CSF
