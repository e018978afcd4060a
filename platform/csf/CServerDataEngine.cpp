/*
 * Implements the engine's calling-out machinery, its transaction gate and its handler and sink
 * registrations. Every call into a handler or sink is counted while it runs. Forgetting one waits,
 * at most FORGET_WAIT, for calls on other threads, and thread-local records excuse calls further
 * up the same thread's stack. Changes are delivered per key (name plus instance string) in
 * sequence order: Fire waits for earlier undelivered numbers of the key, calls each active sink
 * and the condition hook, then drops the number from m_Undelivered. Registration fills lists and
 * slots under the recursive m_Lock, and a handler or sink that nothing here refers to any longer
 * has its engine pointer cleared.
 */
#include "csf/CServerDataEngine.h"

#include "csf/IManagedEventSink.h"
#include "csf/internal/CServerDataEngineImpl.h"
#include "xp/UrlPassword.h"

#include <algorithm>

namespace CSF {

namespace internal {

// True when tail is the last characters of text, or is empty. The size check comes first so the
// subtraction never wraps.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace internal

namespace {

// Calls into sinks and handlers that are in progress on this thread, so that one that
// unregisters itself from inside its own callback does not wait for itself.
thread_local std::vector<const void*> t_ActiveCalls;
// Changes being delivered on this thread ("name.inst", seq): a sink that changes the same
// variable again has its change delivered at once instead of waiting for itself.
thread_local std::vector<std::pair<std::string, uint64_t>> t_Delivering;
// Attach calls minus detach calls made on this thread; DoDetachThread refuses when it is zero or
// less.
thread_local int t_AttachDepth = 0;

// Removes only the most recent entry for p, searching from the back, so nested calls of the same
// sink or handler pop in the order they were pushed. std::next(it).base() is the forward iterator
// of the element the reverse iterator points at. An absent p is ignored.
void PopActive(const void* p)
{
    auto it = std::find(t_ActiveCalls.rbegin(), t_ActiveCalls.rend(), p);
    if (it != t_ActiveCalls.rend()) {
        t_ActiveCalls.erase(std::next(it).base());
    }
}

} // namespace

CServerDataEngine::Impl::Impl(CServerDataEngine& self, const Options_t& options)
    : m_Self(self), m_Options(options), m_Log(log4cpp::Category::getInstance("csf.engine")),
      m_Store(options.saveDir, options.protectedDir)
{
}

// ---- calling out ---------------------------------------------------------------------------

bool CServerDataEngine::Impl::EnterHandler(const ICsfHandler* h)
{
    std::lock_guard<std::mutex> lock(m_CallLock);
    // A handler being forgotten is refused new calls and false is returned. Otherwise the
    // per-handler count lets ForgetHandler see calls on other threads, and the thread-local entry
    // lets it excuse calls on its own stack.
    if (m_ForgottenHandlers.count(h)) {
        return false;
    }
    ++m_HandlerCalls[h];
    t_ActiveCalls.push_back(h);
    return true;
}

void CServerDataEngine::Impl::LeaveHandler(const ICsfHandler* h)
{
    std::lock_guard<std::mutex> lock(m_CallLock);
    // The count is erased at zero, so m_HandlerCalls holds only handlers with calls running; the
    // notify wakes a ForgetHandler waiting on that.
    if (--m_HandlerCalls[h] == 0) {
        m_HandlerCalls.erase(h);
    }
    PopActive(h);
    m_CallCond.notify_all();
}

int CServerDataEngine::Impl::OwnCalls(const void* p) const
{
    // The number of p's running calls that sit on this thread's own stack. Example: a sink with
    // inflight 1 that unregisters itself inside its own HandleEvent has OwnCalls 1, so the
    // unregister's wait (inflight <= own calls) ends at once.
    return static_cast<int>(std::count(t_ActiveCalls.begin(), t_ActiveCalls.end(), p));
}

// Waits until every earlier change of the variable was delivered, or is being delivered
// further up this thread's own stack.
void CServerDataEngine::Impl::WaitForTurn(const std::string& key, uint64_t seq)
{
    std::unique_lock<std::mutex> lock(m_OrderLock);
    // A key with no undelivered changes is in turn at once. Otherwise every undelivered number
    // below seq (the loop stops at the first that is not below it) must be on this thread's
    // delivering stack. Example: undelivered {3, 5}, seq 5, 3 not delivering here, so it waits.
    const bool inTurn = m_OrderCond.wait_for(lock, internal::FORGET_WAIT, [&] {
        const auto found = m_Undelivered.find(key);
        if (found == m_Undelivered.end()) {
            return true;
        }
        for (auto it = found->second.begin(); it != found->second.end() && *it < seq; ++it) {
            const std::pair<std::string, uint64_t> earlier{key, *it};
            if (std::find(t_Delivering.begin(), t_Delivering.end(), earlier) == t_Delivering.end()) {
                return false;
            }
        }
        return true;
    });
    // After FORGET_WAIT the error is logged and the change is delivered all the same, out of
    // order, rather than blocking for ever.
    if (!inTurn) {
        m_Log.error("%s()%d: an earlier change of %s is still being delivered", __func__, __LINE__, key.c_str());
    }
}

void CServerDataEngine::Impl::FireOne(const Change_t& change)
{
    // One CParam built from the new text serves every sink of this change.
    const CParam value(change.newVal);
    for (const auto& reg : change.sinks) {
        {
            std::lock_guard<std::mutex> lock(m_CallLock);
            // A registration deactivated by ForgetSink or DoUnregisterVarSink is skipped. inflight
            // and the thread-local entry are raised before m_CallLock is let go, so a forget
            // taking the lock afterwards either sees this call or has already stopped it.
            if (!reg->active) {
                continue;
            }
            ++reg->inflight;
            t_ActiveCalls.push_back(reg.get());
        }
        try {
            reg->sink->HandleEvent(change.name, change.inst, change.oldVal, change.newVal, value);
        } catch (const std::exception& e) {
            m_Log.error("%s()%d: sink of %s threw: %s", __func__, __LINE__, change.name.c_str(), e.what());
        }
        {
            std::lock_guard<std::mutex> lock(m_CallLock);
            // Lowered and popped under the lock the forgets wait on; the notify below wakes them
            // to check again.
            --reg->inflight;
            PopActive(reg.get());
        }
        m_CallCond.notify_all();
    }
    // The hook is copied under m_Lock and called after that lock is let go, so it may call back
    // into the engine.
    if (internal::EndsWith(change.name, "Cond")) {
        ConditionHook_t hook;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Lock);
            hook = m_ConditionHook;
        }
        if (hook) {
            hook(change.name, change.inst, change.oldVal, change.newVal);
        }
    }
}

void CServerDataEngine::Impl::Fire(Changes_t& changes)
{
    for (const auto& change : changes) {
        // The same key form that Discard uses for m_Undelivered.
        const std::string key = change.name + change.inst.OidStr();
        WaitForTurn(key, change.seq);
        // Pushed before and popped after delivery, so a sink that changes the same variable again,
        // whose nested Fire waits on this key, finds this earlier change on its own stack and goes
        // ahead.
        t_Delivering.emplace_back(key, change.seq);
        FireOne(change);
        t_Delivering.pop_back();
        {
            std::lock_guard<std::mutex> lock(m_OrderLock);
            auto it = m_Undelivered.find(key);
            if (it != m_Undelivered.end()) {
                // Dropping the delivered number, then erasing an emptied set, lets later changes
                // of the key stop waiting once notified.
                it->second.erase(change.seq);
                if (it->second.empty()) {
                    m_Undelivered.erase(it);
                }
            }
        }
        m_OrderCond.notify_all();
    }
}

// Drops the changes' numbers from m_Undelivered without calling any sink, so later changes of the
// same variables stop waiting for them.
void CServerDataEngine::Impl::Discard(const Changes_t& changes)
{
    {
        std::lock_guard<std::mutex> lock(m_OrderLock);
        for (const auto& change : changes) {
            auto it = m_Undelivered.find(change.name + change.inst.OidStr());
            if (it != m_Undelivered.end()) {
                it->second.erase(change.seq);
                if (it->second.empty()) {
                    m_Undelivered.erase(it);
                }
            }
        }
    }
    m_OrderCond.notify_all();
}

// A handler no longer registered anywhere in this engine forgets it, so that its destructor
// does not reach an engine that may be gone by then. Under m_Lock.
bool CServerDataEngine::Impl::ReleaseIfUnused(ICsfHandler* handler)
{
    // A null handler, or one whose engine pointer is another engine or already null, is left
    // alone.
    if (!handler || handler->m_Engine != &m_Self) {
        return false;
    }
    auto listed = [handler](const std::vector<ICsfHandler*>& v) {
        return std::find(v.begin(), v.end(), handler) != v.end();
    };
    // A handler stays tied while it is in either handler list or in any slot of any group.
    if (listed(m_EventHandlers) || listed(m_DepValidators)) {
        return false;
    }
    for (const auto& [lower, list] : m_Groups) {
        for (const auto& g : list) {
            if (g->handler == handler || g->recordHandler == handler || g->createHandler == handler ||
                g->destroyHandler == handler) {
                return false;
            }
        }
    }
    // Clearing the pointer is how the handler forgets this engine; the return tells whether that
    // happened.
    handler->m_Engine = nullptr;
    return true;
}

// ---- the transaction gate --------------------------------------------------------------------

bool CServerDataEngine::Impl::EnterTxn(uint32_t timeoutMs, const std::atomic<bool>* abandon)
{
    const auto me = std::this_thread::get_id();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(m_TxnGate);
    // Waits in short slices so that a caller that goes away (a closing connection) is let go
    // at once rather than after the whole time-out.
    while (m_TxnDepth > 0 && m_TxnOwner != me) {
        // Checked before each wait, so a zero time-out fails at once while another thread holds
        // the gate; a false return takes nothing.
        if ((abandon && abandon->load()) || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        // Each wait ends at the deadline or 50 ms from now, whichever comes first; a LeaveTxn
        // notify wakes it sooner.
        m_TxnGateCond.wait_until(lock, std::min(deadline, slice));
    }
    m_TxnOwner = me;
    ++m_TxnDepth;
    return true;
}

void CServerDataEngine::Impl::LeaveTxn()
{
    {
        std::lock_guard<std::mutex> lock(m_TxnGate);
        // The owner is cleared only when the outermost entry leaves; each EnterTxn needs its own
        // LeaveTxn.
        if (--m_TxnDepth == 0) {
            m_TxnOwner = std::thread::id();
        }
    }
    m_TxnGateCond.notify_all();
}

// ---- construction ----------------------------------------------------------------------------

CServerDataEngine::CServerDataEngine()
    : m_Impl(std::make_unique<Impl>(*this, Options_t{"", "/var/config/save/", "/var/config/protected/", false}))
{
    // Only this constructor loads, with fixed options: no definitions, the default directories and
    // persist false. The options constructor leaves Load to its caller.
    Load();
}

CServerDataEngine::CServerDataEngine(const Options_t& options) : m_Impl(std::make_unique<Impl>(*this, options)) {}

CServerDataEngine::~CServerDataEngine()
{
    // Every sink and handler still pointing at this engine has its pointer cleared, so their
    // destructors do not call ForgetSink or ForgetHandler on a destroyed engine; ones tied to
    // another engine are left.
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    for (const auto& reg : m_Impl->m_Sinks) {
        if (reg->sink && reg->sink->m_Engine == this) {
            reg->sink->m_Engine = nullptr;
        }
    }
    auto clear = [this](ICsfHandler* h) {
        if (h && h->m_Engine == this) {
            h->m_Engine = nullptr;
        }
    };
    for (auto* h : m_Impl->m_EventHandlers) {
        clear(h);
    }
    for (auto* h : m_Impl->m_DepValidators) {
        clear(h);
    }
    for (const auto& [lower, list] : m_Impl->m_Groups) {
        for (const auto& g : list) {
            clear(g->handler);
            clear(g->recordHandler);
            clear(g->createHandler);
            clear(g->destroyHandler);
        }
    }
}

const CServerDataEngine::Options_t& CServerDataEngine::GetOptions() const
{
    return m_Impl->m_Options;
}

uint64_t CServerDataEngine::GetTxnCount() const
{
    return m_Impl->m_TxnCount.load();
}

uint32_t CServerDataEngine::GetDefinitionsVersion() const
{
    return m_Impl->m_Defs.Version();
}

CParam CServerDataEngine::GetDefinition(const std::string& name) const
{
    return m_Impl->m_Defs.Describe(name);
}

bool CServerDataEngine::IsWriteOnly(const std::string& name) const
{
    return m_Impl->m_Defs.IsWriteOnly(name);
}

bool CServerDataEngine::Impl::Hidden(const std::string& requester, const std::string& name) const
{
    // Any requester other than OWNER_REQUESTER is hidden from write-only parameters.
    return requester != OWNER_REQUESTER && m_Defs.IsWriteOnly(name);
}

std::string CServerDataEngine::Impl::Shown(const std::string& requester, const std::string& name,
                                           const std::string& value) const
{
    // The owner sees the stored text; others get an empty text for write-only parameters and the
    // XP::RedactedUrl form for url-password ones.
    if (requester == OWNER_REQUESTER) {
        return value;
    }
    if (m_Defs.IsWriteOnly(name)) {
        return "";
    }
    return m_Defs.RedactsUrlPassword(name) ? XP::RedactedUrl(value) : value;
}

std::string CServerDataEngine::ClientView(const std::string& name, const std::string& value) const
{
    // The requester is not OWNER_REQUESTER, so the client rules of Shown apply.
    return m_Impl->Shown("", name, value);
}

// ---- handlers ----------------------------------------------------------------------------------

// Puts a handler into a slot; the one it replaces forgets the engine unless still registered.
void CServerDataEngine::Impl::SetSlot(ICsfHandler*& slot, ICsfHandler* handler)
{
    // Setting the same handler again only refreshes its engine pointer. A replaced one is checked
    // after the new one is in place, so a handler still in another slot keeps the engine.
    ICsfHandler* replaced = slot;
    slot = handler;
    if (handler) {
        handler->m_Engine = &m_Self;
    }
    if (replaced != handler) {
        ReleaseIfUnused(replaced);
    }
}

CRet CServerDataEngine::RegRecordRowHandler(const std::string& list, const COid& listInst, ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    // Each row-handler registration fills one slot of the list's entry; nullptr empties the slot
    // and may release the handler it held.
    m_Impl->SetSlot(m_Impl->EnsureGroup(list, listInst, true).recordHandler, handler);
    return CRet();
}

CRet CServerDataEngine::RegRowCreateHandler(const std::string& list, const COid& listInst, ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    m_Impl->SetSlot(m_Impl->EnsureGroup(list, listInst, true).createHandler, handler);
    return CRet();
}

CRet CServerDataEngine::RegRowDestroyHandler(const std::string& list, const COid& listInst, ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    m_Impl->SetSlot(m_Impl->EnsureGroup(list, listInst, true).destroyHandler, handler);
    return CRet();
}

namespace {

// Keeps registration order and ignores a second registration of the same handler, so it is called
// once per broadcast.
void AddOnce(std::vector<ICsfHandler*>& v, ICsfHandler* h)
{
    if (std::find(v.begin(), v.end(), h) == v.end()) {
        v.push_back(h);
    }
}

void Drop(std::vector<ICsfHandler*>& v, ICsfHandler* h)
{
    // Removes every occurrence; an unlisted handler leaves the vector unchanged.
    v.erase(std::remove(v.begin(), v.end(), h), v.end());
}

} // namespace

CRet CServerDataEngine::RegOpDependencyValidator(ICsfHandler* validator)
{
    if (!validator) {
        return CRet::Fail("No validator");
    }
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    AddOnce(m_Impl->m_DepValidators, validator);
    // Set even when the validator was already listed.
    validator->m_Engine = this;
    return CRet();
}

CRet CServerDataEngine::UnregOpDependencyValidator(ICsfHandler* validator)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    // Unlike ForgetHandler, this does not wait for calls in progress. The engine pointer stays
    // while the validator is still in the event list or a group slot.
    Drop(m_Impl->m_DepValidators, validator);
    m_Impl->ReleaseIfUnused(validator);
    return CRet();
}

CRet CServerDataEngine::RegCsfEventHandler(ICsfHandler* handler)
{
    if (!handler) {
        return CRet::Fail("No handler");
    }
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    AddOnce(m_Impl->m_EventHandlers, handler);
    handler->m_Engine = this;
    return CRet();
}

CRet CServerDataEngine::UnregCsfEventHandler(ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    Drop(m_Impl->m_EventHandlers, handler);
    m_Impl->ReleaseIfUnused(handler);
    return CRet();
}

void CServerDataEngine::BroadcastCsfEvent(ICsfHandler::CsfEvent_e event)
{
    std::vector<ICsfHandler*> handlers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        // Copied under m_Lock and called without it, so a handler may register or unregister
        // during the broadcast.
        handlers = m_Impl->m_EventHandlers;
    }
    for (auto* h : handlers) {
        m_Impl->CallHandler(h, [event](ICsfHandler* handler) {
            handler->HandleCsfEvent(event);
            return CRet();
        });
    }
}

CRet CServerDataEngine::RaiseSysEvent(const std::string& name, const COid& inst, const CParam& args)
{
    std::vector<ICsfHandler*> handlers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        handlers = m_Impl->m_EventHandlers;
    }
    for (auto* h : handlers) {
        // Each handler's AddSysEvent result is dropped; the raise always succeeds.
        m_Impl->CallHandler(h, [&](ICsfHandler* handler) { return handler->AddSysEvent(name, inst, args, *this); });
    }
    return CRet();
}

void CServerDataEngine::SetConditionHook(ConditionHook_t hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    // FireOne copies the hook under the same lock, so a call already running keeps its old copy.
    m_Impl->m_ConditionHook = std::move(hook);
}

void CServerDataEngine::ForgetHandler(ICsfHandler* handler)
{
    {
        // Every list entry and slot holding the handler is cleared first, so no new lookup finds
        // it.
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        Drop(m_Impl->m_EventHandlers, handler);
        Drop(m_Impl->m_DepValidators, handler);
        for (auto& [lower, list] : m_Impl->m_Groups) {
            for (auto& g : list) {
                for (ICsfHandler** slot : {&g->handler, &g->recordHandler, &g->createHandler, &g->destroyHandler}) {
                    if (*slot == handler) {
                        *slot = nullptr;
                    }
                }
            }
        }
        if (handler->m_Engine == this) {
            handler->m_Engine = nullptr;
        }
    }
    std::unique_lock<std::mutex> lock(m_Impl->m_CallLock);
    // While listed here, EnterHandler refuses the handler. The wait ends once its running calls,
    // less those on this thread's own stack, are done, or after FORGET_WAIT with an error logged.
    m_Impl->m_ForgottenHandlers.insert(handler);
    const bool done = m_Impl->m_CallCond.wait_for(lock, internal::FORGET_WAIT, [&] {
        auto it = m_Impl->m_HandlerCalls.find(handler);
        return it == m_Impl->m_HandlerCalls.end() || it->second <= m_Impl->OwnCalls(handler);
    });
    // The address may be reused by a later handler.
    m_Impl->m_ForgottenHandlers.erase(handler);
    if (!done) {
        m_Impl->m_Log.error("%s()%d: a handler is still busy on another thread", __func__, __LINE__);
    }
}

// ---- sinks -------------------------------------------------------------------------------------

void CServerDataEngine::ForgetSink(IManagedEventSink* sink)
{
    // Registrations are taken out under m_Lock, then marked inactive under m_CallLock so FireOne
    // skips them. These shared_ptr copies keep each registration alive while the wait reads its
    // inflight count.
    std::vector<std::shared_ptr<Impl::SinkReg_t>> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        auto& sinks = m_Impl->m_Sinks;
        for (auto it = sinks.begin(); it != sinks.end();) {
            if ((*it)->sink == sink) {
                removed.push_back(*it);
                it = sinks.erase(it);
            } else {
                ++it;
            }
        }
        if (sink->m_Engine == this) {
            sink->m_Engine = nullptr;
        }
    }
    std::unique_lock<std::mutex> lock(m_Impl->m_CallLock);
    for (auto& reg : removed) {
        reg->active = false;
    }
    const bool done = m_Impl->m_CallCond.wait_for(lock, internal::FORGET_WAIT, [&] {
        for (auto& reg : removed) {
            // One busy registration keeps the whole wait going until every removed one is down to
            // its own-thread calls.
            if (reg->inflight > m_Impl->OwnCalls(reg.get())) {
                return false;
            }
        }
        return true;
    });
    if (!done) {
        m_Impl->m_Log.error("%s()%d: a sink is still busy on another thread", __func__, __LINE__);
    }
}

CRet CServerDataEngine::DoRegisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern)
{
    // A null sink or an empty name is refused. The same sink, name and instPattern registered
    // again succeeds without a second entry.
    if (!sink || name.empty()) {
        return CRet::Fail("Invalid sink registration");
    }
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    for (const auto& reg : m_Impl->m_Sinks) {
        if (reg->sink == sink && reg->name == name && reg->instPattern == instPattern) {
            return CRet();
        }
    }
    auto reg = std::make_shared<Impl::SinkReg_t>();
    reg->name = name;
    // A name holding '%' is marked as a pattern.
    reg->namePattern = name.find('%') != std::string::npos;
    reg->instPattern = instPattern;
    reg->sink = sink;
    m_Impl->m_Sinks.push_back(reg);
    sink->m_Engine = this;
    return CRet();
}

CRet CServerDataEngine::DoUnregisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern)
{
    std::shared_ptr<Impl::SinkReg_t> removed;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        auto& sinks = m_Impl->m_Sinks;
        for (auto it = sinks.begin(); it != sinks.end(); ++it) {
            if ((*it)->sink == sink && (*it)->name == name && (*it)->instPattern == instPattern) {
                removed = *it;
                sinks.erase(it);
                // Only the first match is removed; DoRegisterVarSink never adds a duplicate.
                break;
            }
        }
        // A sink without registrations no longer refers to this engine, so its destructor
        // does not call an engine that may be gone by then.
        if (removed && sink->m_Engine == this &&
            std::none_of(sinks.begin(), sinks.end(), [sink](const auto& reg) { return reg->sink == sink; })) {
            sink->m_Engine = nullptr;
        }
    }
    if (!removed) {
        // A missing registration fails after the lock is let go, without waiting.
        return CRet::Fail("No such sink registration for " + name);
    }
    std::unique_lock<std::mutex> lock(m_Impl->m_CallLock);
    removed->active = false;
    const bool done = m_Impl->m_CallCond.wait_for(
        lock, internal::FORGET_WAIT, [&] { return removed->inflight <= m_Impl->OwnCalls(removed.get()); });
    if (!done) {
        m_Impl->m_Log.error("%s()%d: sink of %s still busy on another thread", __func__, __LINE__, name.c_str());
    }
    return CRet();
}

CRet CServerDataEngine::DoAttachThread()
{
    // No earlier attach is required; each attach needs one detach on the same thread.
    ++t_AttachDepth;
    ++m_Impl->m_Attached;
    return CRet();
}

CRet CServerDataEngine::DoDetachThread()
{
    // A detach with no matching attach on this thread is refused, so neither counter falls below
    // the attaches made.
    if (t_AttachDepth <= 0) {
        return CRet::Fail("Thread not attached");
    }
    --t_AttachDepth;
    --m_Impl->m_Attached;
    return CRet();
}

} // namespace CSF
