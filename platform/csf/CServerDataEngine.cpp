#include "csf/CServerDataEngine.h"

#include "csf/CDBImage.h"
#include "csf/COpS.h"
#include "csf/CRowS.h"
#include "csf/CTxnS.h"
#include "csf/CValidator.h"
#include "csf/IManagedEventSink.h"
#include "csf/internal/CConfigStore.h"
#include "csf/internal/CParamDefs.h"
#include "csf/internal/Pattern.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>

namespace CSF {

using internal::CConfigStore;
using internal::CParamDefs;
using internal::ToLower;

namespace {

constexpr const char* GLOBAL_GROUP = "Global";
// How long an unregistration waits for a sink or handler that another thread is inside.
constexpr auto FORGET_WAIT = std::chrono::seconds(5);

bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Calls into sinks and handlers that are in progress on this thread, so that one that
// unregisters itself from inside its own callback does not wait for itself.
thread_local std::vector<const void*> t_ActiveCalls;
thread_local int t_AttachDepth = 0;

} // namespace

struct CServerDataEngine::Impl {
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

    struct Change_t {
        std::string name;
        COid inst;
        std::string oldVal;
        std::string newVal;
        std::vector<std::shared_ptr<SinkReg_t>> sinks;
    };

    explicit Impl(CServerDataEngine& self, const Options_t& options)
        : m_Self(self), m_Options(options), m_Log(log4cpp::Category::getInstance("csf.engine")),
          m_Store(options.saveDir, options.protectedDir)
    {
    }

    CServerDataEngine& m_Self;
    Options_t m_Options;
    log4cpp::Category& m_Log;
    CParamDefs m_Defs;
    CConfigStore m_Store;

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
    // Saves of one file from several threads share its temporary file, and a save built
    // earlier must not land after one built later: building and writing are one step.
    std::mutex m_WriteLock;

    std::recursive_timed_mutex m_TxnLock;
    std::atomic<uint64_t> m_TxnCount{0};
    std::atomic<uint64_t> m_NextTxnId{1};
    std::atomic<int> m_Attached{0};

    // In-flight calls into sinks and handlers.
    std::mutex m_CallLock;
    std::condition_variable m_CallCond;
    std::map<const ICsfHandler*, int> m_HandlerCalls;
    std::set<const ICsfHandler*> m_ForgottenHandlers;
    bool m_Loaded = false;

    // ---- ownership -------------------------------------------------------------------

    // Lower-case name of the group or list owning a parameter name; "" when none.
    std::string OwnerName(const std::string& name) const
    {
        auto cached = m_OwnerCache.find(name);
        if (cached != m_OwnerCache.end()) {
            return cached->second;
        }
        const std::string lower = ToLower(name);
        std::string best;
        for (const auto& [groupLower, list] : m_Groups) {
            if (groupLower.size() > best.size() && lower.compare(0, groupLower.size(), groupLower) == 0) {
                best = groupLower;
            }
        }
        m_OwnerCache[name] = best;
        return best;
    }

    Group_t* FindGroup(const std::string& name, const COid& inst) const
    {
        auto it = m_Groups.find(ToLower(name));
        if (it == m_Groups.end()) {
            return nullptr;
        }
        for (const auto& g : it->second) {
            if (g->inst == inst) {
                return g.get();
            }
        }
        return nullptr;
    }

    // The group or list holding the parameter at that instance.
    Group_t* OwnerGroup(const std::string& name, const COid& inst) const
    {
        const std::string owner = OwnerName(name);
        if (owner.empty()) {
            return nullptr;
        }
        const auto& list = m_Groups.at(owner);
        Group_t* prefixed = nullptr;
        for (const auto& g : list) {
            if (!g->isList && g->inst == inst) {
                return g.get();
            }
        }
        for (const auto& g : list) {
            if (g->isList && g->rows.count(inst)) {
                return g.get();
            }
        }
        for (const auto& g : list) {
            if (g->inst.IsPrefixOf(inst) && (!prefixed || g->inst.DigitCount() > prefixed->inst.DigitCount())) {
                prefixed = g.get();
            }
        }
        if (prefixed) {
            return prefixed;
        }
        return list.empty() ? nullptr : list.front().get();
    }

    Group_t& EnsureGroup(const std::string& name, const COid& inst, bool isList)
    {
        const std::string lower = ToLower(name);
        auto& list = m_Groups[lower];
        for (auto& g : list) {
            if (g->inst == inst) {
                g->isList = g->isList || isList;
                return *g;
            }
        }
        auto group = std::make_unique<Group_t>();
        group->name = name;
        group->lower = lower;
        group->inst = inst;
        group->isList = isList;
        list.push_back(std::move(group));
        m_OwnerCache.clear();
        return *list.back();
    }

    // Names known: stored and defined.
    std::vector<std::string> KnownNames() const
    {
        std::set<std::string> names;
        for (const auto& [name, insts] : m_Vars) {
            if (!insts.empty()) {
                names.insert(name);
            }
        }
        for (const auto& name : m_Defs.Names()) {
            names.insert(name);
        }
        return std::vector<std::string>(names.begin(), names.end());
    }

    // Instances where a name has a value: stored ones, and for a defined parameter every
    // row of its owners.
    std::set<COid> InstancesOf(const std::string& name) const
    {
        std::set<COid> insts;
        auto it = m_Vars.find(name);
        if (it != m_Vars.end()) {
            for (const auto& [inst, var] : it->second) {
                insts.insert(inst);
            }
        }
        if (m_Defs.IsDefined(name)) {
            const std::string owner = OwnerName(name);
            if (!owner.empty()) {
                for (const auto& g : m_Groups.at(owner)) {
                    if (g->isList) {
                        insts.insert(g->rows.begin(), g->rows.end());
                    } else {
                        insts.insert(g->inst);
                    }
                }
            }
        }
        return insts;
    }

    // Stored value or definition default; false when neither.
    bool Lookup(const std::string& name, const COid& inst, std::string& value, bool useDefault) const
    {
        auto it = m_Vars.find(name);
        if (it != m_Vars.end()) {
            auto v = it->second.find(inst);
            if (v != it->second.end()) {
                value = v->second.value;
                return true;
            }
        }
        if (useDefault && m_Defs.IsDefined(name)) {
            value = m_Defs.Default(name);
            return true;
        }
        return false;
    }

    ICsfHandler* VolatileOwner(const std::string& name, const COid& inst) const
    {
        if (!m_Defs.IsVolatile(name)) {
            return nullptr;
        }
        Group_t* g = OwnerGroup(name, inst);
        return g ? g->handler : nullptr;
    }

    // ---- storing ---------------------------------------------------------------------

    // Stores a value; records a change for the sinks when the text changed.
    bool Store(const std::string& name, const COid& inst, const std::string& value, bool notify,
               std::vector<Change_t>& changes)
    {
        auto& insts = m_Vars[name];
        auto it = insts.find(inst);
        std::string oldVal;
        if (it == insts.end()) {
            oldVal = m_Defs.IsDefined(name) ? m_Defs.Default(name) : std::string();
            it = insts.emplace(inst, Var_t{}).first;
        } else {
            oldVal = it->second.value;
        }
        it->second.value = value;
        if (notify && oldVal != value) {
            Change_t change{name, inst, oldVal, value, {}};
            for (const auto& reg : m_Sinks) {
                const bool nameOk = reg->namePattern ? internal::Like(reg->name, name) : reg->name == name;
                if (nameOk && internal::InstMatches(reg->instPattern, inst)) {
                    change.sinks.push_back(reg);
                }
            }
            if (!change.sinks.empty() || EndsWith(name, "Cond")) {
                changes.push_back(std::move(change));
            }
        }
        return oldVal != value;
    }

    // True when the instance is a group of that (lower-case) name or a row of such a list.
    bool InstanceExists(const std::string& owner, const COid& inst) const
    {
        auto it = m_Groups.find(owner);
        if (it == m_Groups.end()) {
            return false;
        }
        for (const auto& g : it->second) {
            if ((!g->isList && g->inst == inst) || (g->isList && g->rows.count(inst))) {
                return true;
            }
        }
        return false;
    }

    // Marks a stored value saved; returns its file.
    std::string MarkSaved(const std::string& name, const COid& inst)
    {
        auto& var = m_Vars[name][inst];
        Group_t* g = OwnerGroup(name, inst);
        var.saved = true;
        var.prot = m_Defs.IsProtected(name);
        var.file = g ? g->FileName() : std::string(GLOBAL_GROUP) + ".0";
        return var.file;
    }

    // The contents of one group file (saved or protected part).
    CParam BuildFile(const std::string& file, bool prot) const
    {
        CParam vars(CParam::TYPE_OBJECT);
        for (const auto& [name, insts] : m_Vars) {
            for (const auto& [inst, var] : insts) {
                if (var.saved && var.prot == prot && var.file == file) {
                    vars[name][inst.OidStr()] = CParam(var.value);
                }
            }
        }
        CParam rows(CParam::TYPE_ARRAY);
        if (!prot) {
            for (const auto& [lower, list] : m_Groups) {
                for (const auto& g : list) {
                    if (g->FileName() == file) {
                        for (const auto& r : g->savedRows) {
                            rows.AddParam(CParam(r.OidStr()));
                        }
                    }
                }
            }
        }
        CParam content(CParam::TYPE_OBJECT);
        content["version"] = CParam::FromUInt(m_Defs.Version());
        content["vars"] = vars;
        content["rows"] = rows;
        return content;
    }

    std::pair<std::string, COid> SplitFile(const std::string& file) const
    {
        const auto dot = file.find('.');
        if (dot == std::string::npos) {
            return {file, COid()};
        }
        return {file.substr(0, dot), COid(file.substr(dot))};
    }

    // Writes the files (called without m_Lock, contents built under it).
    void WriteFiles(const std::set<std::string>& files)
    {
        if (!m_Options.persist || files.empty()) {
            return;
        }
        std::lock_guard<std::mutex> writeLock(m_WriteLock);
        std::vector<std::tuple<std::string, bool, CParam>> contents;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Lock);
            for (const auto& file : files) {
                contents.emplace_back(file, false, BuildFile(file, false));
                contents.emplace_back(file, true, BuildFile(file, true));
            }
        }
        for (const auto& [file, prot, content] : contents) {
            const bool empty = content["vars"].Length() == 0 && content["rows"].Length() == 0;
            if (!m_Store.Write(file, prot, content, empty)) {
                m_Log.error("%s()%d: cannot save %s", __func__, __LINE__, file.c_str());
            }
        }
    }

    // ---- calling out -------------------------------------------------------------------

    bool EnterHandler(const ICsfHandler* h)
    {
        std::lock_guard<std::mutex> lock(m_CallLock);
        if (m_ForgottenHandlers.count(h)) {
            return false;
        }
        ++m_HandlerCalls[h];
        t_ActiveCalls.push_back(h);
        return true;
    }

    void LeaveHandler(const ICsfHandler* h)
    {
        std::lock_guard<std::mutex> lock(m_CallLock);
        if (--m_HandlerCalls[h] == 0) {
            m_HandlerCalls.erase(h);
        }
        auto it = std::find(t_ActiveCalls.rbegin(), t_ActiveCalls.rend(), static_cast<const void*>(h));
        if (it != t_ActiveCalls.rend()) {
            t_ActiveCalls.erase(std::next(it).base());
        }
        m_CallCond.notify_all();
    }

    template <typename F>
    CRet CallHandler(ICsfHandler* h, F&& call)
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

    int OwnCalls(const void* p) const
    {
        return static_cast<int>(std::count(t_ActiveCalls.begin(), t_ActiveCalls.end(), p));
    }

    void Fire(std::vector<Change_t>& changes)
    {
        for (auto& change : changes) {
            const CParam value(change.newVal);
            for (const auto& reg : change.sinks) {
                {
                    std::lock_guard<std::mutex> lock(m_CallLock);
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
                    --reg->inflight;
                    auto it = std::find(t_ActiveCalls.rbegin(), t_ActiveCalls.rend(), static_cast<const void*>(reg.get()));
                    if (it != t_ActiveCalls.rend()) {
                        t_ActiveCalls.erase(std::next(it).base());
                    }
                }
                m_CallCond.notify_all();
            }
            if (EndsWith(change.name, "Cond")) {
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
    }

    // ---- loading -------------------------------------------------------------------------

    void LoadSaved()
    {
        if (!m_Options.persist) {
            return;
        }
        for (bool prot : {false, true}) {
            for (const auto& [file, content] : m_Store.ReadAll(prot)) {
                const auto [groupName, inst] = SplitFile(file);
                const uint32_t version = content["version"].ToUInt32(0);
                const CParam& vars = content["vars"];
                for (size_t i = 0; i < vars.Length(); ++i) {
                    const std::string name = vars.GetKey(i);
                    const CParam& insts = vars[i];
                    for (size_t j = 0; j < insts.Length(); ++j) {
                        const COid varInst(insts.GetKey(j));
                        if (name.empty() || !varInst.IsValid()) {
                            continue;
                        }
                        auto& var = m_Vars[name][varInst];
                        var.value = insts[j].ToString();
                        var.saved = true;
                        var.prot = prot;
                        var.file = file;
                    }
                }
                const CParam& rows = content["rows"];
                if (rows.Length() > 0 && groupName != GLOBAL_GROUP) {
                    Group_t& g = EnsureGroup(groupName, inst, true);
                    for (size_t i = 0; i < rows.Length(); ++i) {
                        const COid row(rows[i].ToString());
                        if (row.IsValid() && !row.IsEmpty()) {
                            g.rows.insert(row);
                            g.savedRows.insert(row);
                        }
                    }
                }
                auto& pending = m_PendingSaved[file];
                for (size_t i = 0; i < vars.Length(); ++i) {
                    pending.first[vars.GetKey(i)] = vars[i];
                }
                pending.second = version;
            }
        }
    }

    // Hands the saved values of a group to its handler when it is created.
    void HandOverSaved(Group_t& g)
    {
        ICsfHandler* handler = g.handler;
        if (!handler) {
            return;
        }
        CParam saved;
        uint32_t version = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(m_Lock);
            auto it = m_PendingSaved.find(g.FileName());
            if (it == m_PendingSaved.end()) {
                return;
            }
            saved = it->second.first;
            version = it->second.second;
            m_PendingSaved.erase(it);
        }
        const std::string name = g.name;
        const COid inst = g.inst;
        if (version != m_Defs.Version()) {
            CallHandler(handler, [&](ICsfHandler* h) { return h->MigrateSavedVars(name, inst, saved, version, m_Self); });
        }
        CallHandler(handler, [&](ICsfHandler* h) { return h->ProcessSavedVars(name, inst, saved, m_Self); });
    }
};

// ---- construction ----------------------------------------------------------------------

CServerDataEngine::CServerDataEngine() : m_Impl(std::make_unique<Impl>(*this, Options_t{"", "/var/config/save/", "/var/config/protected/", false}))
{
    Load();
}

CServerDataEngine::CServerDataEngine(const Options_t& options) : m_Impl(std::make_unique<Impl>(*this, options)) {}

CServerDataEngine::~CServerDataEngine()
{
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

void CServerDataEngine::Load()
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    if (m_Impl->m_Loaded) {
        return;
    }
    m_Impl->m_Loaded = true;
    if (!m_Impl->m_Options.definitionsPath.empty()) {
        if (!m_Impl->m_Defs.Load(m_Impl->m_Options.definitionsPath)) {
            m_Impl->m_Log.warn("%s()%d: no parameter definitions from %s; every parameter is dynamic", __func__, __LINE__,
                               m_Impl->m_Options.definitionsPath.c_str());
        }
    }
    m_Impl->LoadSaved();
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

// ---- groups and lists ------------------------------------------------------------------

namespace {

bool ValidGroupName(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

} // namespace

CRet CServerDataEngine::CreateGroup(const std::string& name, const COid& inst, ICsfHandler* handler, const CParam&,
                                    const CParam&, const CParam&)
{
    if (!ValidGroupName(name) || !inst.IsValid()) {
        return CRet::Fail("Invalid group " + name + inst.OidStr());
    }
    Impl::Group_t* group = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        group = &m_Impl->EnsureGroup(name, inst, false);
        group->declared = true;
        if (handler) {
            group->handler = handler;
            handler->m_Engine = this;
        }
    }
    m_Impl->HandOverSaved(*group);
    return CRet();
}

CRet CServerDataEngine::CreateList(const std::string& name, const COid& inst, ICsfHandler* handler,
                                   ICsfHandler* recordHandler, const CParam&, const CParam&)
{
    if (!ValidGroupName(name) || !inst.IsValid()) {
        return CRet::Fail("Invalid list " + name + inst.OidStr());
    }
    Impl::Group_t* group = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        group = &m_Impl->EnsureGroup(name, inst, true);
        group->declared = true;
        if (handler) {
            group->handler = handler;
            handler->m_Engine = this;
        }
        if (recordHandler) {
            group->recordHandler = recordHandler;
            recordHandler->m_Engine = this;
        }
    }
    m_Impl->HandOverSaved(*group);
    return CRet();
}

CRet CServerDataEngine::InsertRow(const std::string& list, const COid& listInst, const COid& rowInst,
                                  const CParam& rowData, const CParam&, const CParam&)
{
    if (!ValidGroupName(list) || !listInst.IsValid() || !rowInst.IsValid() || rowInst.IsEmpty()) {
        return CRet::Fail("Invalid row " + list + listInst.OidStr() + " " + rowInst.OidStr());
    }
    CParam data = rowData;
    ICsfHandler* handler = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        handler = m_Impl->EnsureGroup(list, listInst, true).handler;
    }
    if (handler) {
        m_Impl->CallHandler(handler, [&](ICsfHandler* h) { return h->InitRow(list, rowInst, data, *this); });
    }
    std::vector<Impl::Change_t> changes;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        Impl::Group_t& g = m_Impl->EnsureGroup(list, listInst, true);
        g.rows.insert(rowInst);
        if (data.IsObject()) {
            for (size_t i = 0; i < data.Length(); ++i) {
                m_Impl->Store(data.GetKey(i), rowInst, data[i].ToString(), true, changes);
            }
        }
    }
    m_Impl->Fire(changes);
    return CRet();
}

CRet CServerDataEngine::RemoveRow(const std::string& list, const COid& listInst, const COid& rowInst, bool)
{
    std::set<std::string> files;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        Impl::Group_t* g = m_Impl->FindGroup(list, listInst);
        if (!g || !g->rows.count(rowInst)) {
            return CRet::Fail("No row " + rowInst.OidStr() + " in " + list + listInst.OidStr());
        }
        const std::string lower = g->lower;
        g->rows.erase(rowInst);
        if (g->savedRows.erase(rowInst)) {
            files.insert(g->FileName());
        }
        for (auto& [name, insts] : m_Impl->m_Vars) {
            if (m_Impl->OwnerName(name) != lower) {
                continue;
            }
            auto it = insts.find(rowInst);
            if (it != insts.end()) {
                if (it->second.saved) {
                    files.insert(it->second.file);
                }
                insts.erase(it);
            }
        }
    }
    m_Impl->WriteFiles(files);
    return CRet();
}

CRet CServerDataEngine::RemoveAllRows(const std::string& list, const COid& listInst)
{
    std::set<COid> rows;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        Impl::Group_t* g = m_Impl->FindGroup(list, listInst);
        if (!g) {
            return CRet::Fail("No list " + list + listInst.OidStr());
        }
        rows = g->rows;
    }
    for (const auto& row : rows) {
        RemoveRow(list, listInst, row, false);
    }
    return CRet();
}

CRet CServerDataEngine::RegRecordRowHandler(const std::string& list, const COid& listInst, ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    auto& g = m_Impl->EnsureGroup(list, listInst, true);
    g.recordHandler = handler;
    if (handler) {
        handler->m_Engine = this;
    }
    return CRet();
}

CRet CServerDataEngine::RegRowCreateHandler(const std::string& list, const COid& listInst, ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    auto& g = m_Impl->EnsureGroup(list, listInst, true);
    g.createHandler = handler;
    if (handler) {
        handler->m_Engine = this;
    }
    return CRet();
}

CRet CServerDataEngine::RegRowDestroyHandler(const std::string& list, const COid& listInst, ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    auto& g = m_Impl->EnsureGroup(list, listInst, true);
    g.destroyHandler = handler;
    if (handler) {
        handler->m_Engine = this;
    }
    return CRet();
}

CRet CServerDataEngine::RegOpDependencyValidator(ICsfHandler* validator)
{
    if (!validator) {
        return CRet::Fail("No validator");
    }
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    auto& v = m_Impl->m_DepValidators;
    if (std::find(v.begin(), v.end(), validator) == v.end()) {
        v.push_back(validator);
    }
    validator->m_Engine = this;
    return CRet();
}

CRet CServerDataEngine::UnregOpDependencyValidator(ICsfHandler* validator)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    auto& v = m_Impl->m_DepValidators;
    v.erase(std::remove(v.begin(), v.end(), validator), v.end());
    return CRet();
}

CRet CServerDataEngine::RegCsfEventHandler(ICsfHandler* handler)
{
    if (!handler) {
        return CRet::Fail("No handler");
    }
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    auto& v = m_Impl->m_EventHandlers;
    if (std::find(v.begin(), v.end(), handler) == v.end()) {
        v.push_back(handler);
    }
    handler->m_Engine = this;
    return CRet();
}

CRet CServerDataEngine::UnregCsfEventHandler(ICsfHandler* handler)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    auto& v = m_Impl->m_EventHandlers;
    v.erase(std::remove(v.begin(), v.end(), handler), v.end());
    return CRet();
}

void CServerDataEngine::BroadcastCsfEvent(ICsfHandler::CsfEvent_e event)
{
    std::vector<ICsfHandler*> handlers;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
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
        m_Impl->CallHandler(h, [&](ICsfHandler* handler) { return handler->AddSysEvent(name, inst, args, *this); });
    }
    return CRet();
}

void CServerDataEngine::SetConditionHook(ConditionHook_t hook)
{
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    m_Impl->m_ConditionHook = std::move(hook);
}

void CServerDataEngine::ForgetSink(IManagedEventSink* sink)
{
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
    const bool done = m_Impl->m_CallCond.wait_for(lock, FORGET_WAIT, [&] {
        for (auto& reg : removed) {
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

void CServerDataEngine::ForgetHandler(ICsfHandler* handler)
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        auto drop = [handler](std::vector<ICsfHandler*>& v) { v.erase(std::remove(v.begin(), v.end(), handler), v.end()); };
        drop(m_Impl->m_EventHandlers);
        drop(m_Impl->m_DepValidators);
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
    m_Impl->m_ForgottenHandlers.insert(handler);
    const bool done = m_Impl->m_CallCond.wait_for(lock, FORGET_WAIT, [&] {
        auto it = m_Impl->m_HandlerCalls.find(handler);
        return it == m_Impl->m_HandlerCalls.end() || it->second <= m_Impl->OwnCalls(handler);
    });
    // The address may be reused by a later handler.
    m_Impl->m_ForgottenHandlers.erase(handler);
    if (!done) {
        m_Impl->m_Log.error("%s()%d: a handler is still busy on another thread", __func__, __LINE__);
    }
}

// ---- values -------------------------------------------------------------------------------

CRet CServerDataEngine::UpdateVar(const std::string& name, const COid& inst, const std::string& value, bool persist,
                                  const CParam&, bool notify)
{
    if (name.empty() || !inst.IsValid() || inst.IsEmpty()) {
        return CRet::Fail("Invalid variable " + name + inst.OidStr());
    }
    std::vector<Impl::Change_t> changes;
    std::set<std::string> files;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        const bool changed = m_Impl->Store(name, inst, value, notify, changes);
        if (persist && m_Impl->m_Defs.IsPersistent(name)) {
            files.insert(m_Impl->MarkSaved(name, inst));
        } else if (changed) {
            // A saved value corrected by its owner is saved as corrected.
            const auto& var = m_Impl->m_Vars[name][inst];
            if (var.saved) {
                files.insert(var.file);
            }
        }
    }
    m_Impl->WriteFiles(files);
    m_Impl->Fire(changes);
    return CRet();
}

CRet CServerDataEngine::DoGetVar(const std::string&, const std::string& name, const COid& inst, bool useDefault) const
{
    std::string value;
    bool found = false;
    ICsfHandler* volatileOwner = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        found = m_Impl->Lookup(name, inst, value, useDefault);
        volatileOwner = m_Impl->VolatileOwner(name, inst);
    }
    if (volatileOwner) {
        CParam computed;
        m_Impl->CallHandler(volatileOwner, [&](ICsfHandler* h) {
            computed = h->GetVolatileVal(name, inst, *this);
            return CRet();
        });
        if (!computed.IsNull()) {
            return CRet(true, computed);
        }
    }
    if (!found) {
        return CRet::Fail("No such variable " + name + inst.OidStr());
    }
    return CRet(true, CParam(value));
}

namespace {

std::vector<std::string> PatternList(const CParam& patterns)
{
    std::vector<std::string> out;
    if (patterns.IsString()) {
        out.push_back(patterns.ToString());
    } else {
        for (size_t i = 0; i < patterns.Length(); ++i) {
            const CParam& p = patterns[i];
            if (p.IsString() || p.IsNumber()) {
                out.push_back(p.ToString());
            } else if (patterns.IsObject()) {
                out.push_back(patterns.GetKey(i));
            }
        }
    }
    return out;
}

} // namespace

CRet CServerDataEngine::DoGetVarTable(const std::string&, const CParam& patterns) const
{
    struct Item_t {
        std::string name;
        COid inst;
        std::string value;
        ICsfHandler* volatileOwner;
    };
    std::vector<Item_t> items;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        std::vector<std::string> known;
        bool knownBuilt = false;
        for (const auto& pattern : PatternList(patterns)) {
            std::string namePart, instPart;
            internal::SplitPattern(pattern, namePart, instPart);
            std::vector<std::string> names;
            if (namePart.find('%') != std::string::npos) {
                if (!knownBuilt) {
                    known = m_Impl->KnownNames();
                    knownBuilt = true;
                }
                for (const auto& n : known) {
                    if (internal::Like(namePart, n)) {
                        names.push_back(n);
                    }
                }
            } else {
                names.push_back(namePart);
            }
            for (const auto& name : names) {
                for (const auto& inst : m_Impl->InstancesOf(name)) {
                    if (!internal::InstMatches(instPart, inst)) {
                        continue;
                    }
                    std::string value;
                    m_Impl->Lookup(name, inst, value, true);
                    items.push_back(Item_t{name, inst, value, m_Impl->VolatileOwner(name, inst)});
                }
            }
        }
    }
    CParam table(CParam::TYPE_OBJECT);
    for (auto& item : items) {
        CParam value(item.value);
        if (item.volatileOwner) {
            CParam computed;
            m_Impl->CallHandler(item.volatileOwner, [&](ICsfHandler* h) {
                computed = h->GetVolatileVal(item.name, item.inst, *this);
                return CRet();
            });
            if (!computed.IsNull()) {
                value = computed;
            }
        }
        table[item.name][item.inst.OidStr()] = value;
    }
    return CRet(true, table);
}

CRet CServerDataEngine::DoGetGroups(const std::string&, const CParam& names, const COid& inst, bool) const
{
    const bool all = inst.IsEmpty() || inst == COid(0u);
    CParam result(CParam::TYPE_OBJECT);
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    const std::vector<std::string> known = m_Impl->KnownNames();
    for (const auto& name : PatternList(names)) {
        auto it = m_Impl->m_Groups.find(ToLower(name));
        if (it == m_Impl->m_Groups.end()) {
            continue;
        }
        std::set<COid> rows;
        for (const auto& g : it->second) {
            if (!all && g->inst != inst) {
                continue;
            }
            if (g->isList) {
                rows.insert(g->rows.begin(), g->rows.end());
            } else {
                rows.insert(g->inst);
            }
        }
        std::vector<std::string> columns;
        for (const auto& n : known) {
            if (m_Impl->OwnerName(n) == it->first) {
                columns.push_back(n);
            }
        }
        CParam table(CParam::TYPE_OBJECT);
        for (const auto& row : rows) {
            CParam r(CParam::TYPE_OBJECT);
            for (const auto& col : columns) {
                std::string value;
                if (m_Impl->Lookup(col, row, value, true)) {
                    r[col] = CParam(value);
                }
            }
            table[row.OidStr()] = r;
        }
        result[name] = table;
    }
    return CRet(true, result);
}

CRet CServerDataEngine::DoFindVarsByValue(const std::string& requester, const CParam& patterns,
                                          const std::string& value) const
{
    CRet table = DoGetVarTable(requester, patterns);
    CParam found;
    const CParam& t = table.Val();
    for (size_t i = 0; i < t.Length(); ++i) {
        const CParam& insts = t[i];
        for (size_t j = 0; j < insts.Length(); ++j) {
            if (insts[j].ToString() == value) {
                found[t.GetKey(i)][insts.GetKey(j)] = insts[j];
            }
        }
    }
    return CRet(true, found);
}

CRet CServerDataEngine::DoRegisterVarSink(const std::string& name, IManagedEventSink* sink, const std::string& instPattern)
{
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
        return CRet::Fail("No such sink registration for " + name);
    }
    std::unique_lock<std::mutex> lock(m_Impl->m_CallLock);
    removed->active = false;
    const bool done = m_Impl->m_CallCond.wait_for(
        lock, FORGET_WAIT, [&] { return removed->inflight <= m_Impl->OwnCalls(removed.get()); });
    if (!done) {
        m_Impl->m_Log.error("%s()%d: sink of %s still busy on another thread", __func__, __LINE__, name.c_str());
    }
    return CRet();
}

CRet CServerDataEngine::DoAttachThread()
{
    ++t_AttachDepth;
    ++m_Impl->m_Attached;
    return CRet();
}

CRet CServerDataEngine::DoDetachThread()
{
    if (t_AttachDepth <= 0) {
        return CRet::Fail("Thread not attached");
    }
    --t_AttachDepth;
    --m_Impl->m_Attached;
    return CRet();
}

CParam CServerDataEngine::DescribeGroups() const
{
    CParam list(CParam::TYPE_ARRAY);
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    for (const auto& [lower, groups] : m_Impl->m_Groups) {
        for (const auto& g : groups) {
            CParam d(CParam::TYPE_OBJECT);
            d["name"] = CParam(g->name);
            d["inst"] = CParam(g->inst.OidStr());
            d["kind"] = CParam(g->isList ? "list" : "group");
            if (g->isList) {
                CParam rows(CParam::TYPE_ARRAY);
                for (const auto& r : g->rows) {
                    rows.AddParam(CParam(r.OidStr()));
                }
                d["rows"] = rows;
            }
            list.AddParam(d);
        }
    }
    return list;
}

bool CServerDataEngine::ClearSavedSettings()
{
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        for (auto& [name, insts] : m_Impl->m_Vars) {
            for (auto& [inst, var] : insts) {
                if (var.saved && !var.prot) {
                    var.saved = false;
                    var.file.clear();
                }
            }
        }
        for (auto& [lower, list] : m_Impl->m_Groups) {
            for (auto& g : list) {
                g->savedRows.clear();
            }
        }
    }
    return !m_Impl->m_Options.persist || m_Impl->m_Store.RemoveAll(false);
}

// ---- transactions -------------------------------------------------------------------------

namespace {

constexpr int ROW_CREATE_AND_GO = 4;
constexpr int ROW_CREATE_AND_WAIT = 5;
constexpr int ROW_DESTROY = 6;

struct Step_t {
    enum Kind_e { OP, ROW_CREATE, ROW_DESTROY } kind = OP;
    size_t opIndex = 0;
    std::string list;
    COid listInst;
    CParam rowData;
    std::vector<size_t> consumed; // column operations taken into the row
};

} // namespace

CRet CServerDataEngine::ExecuteTransaction(const std::string& requester, const std::vector<COp>& ops, uint32_t timeoutMs)
{
    Impl& impl = *m_Impl;
    std::unique_lock<std::recursive_timed_mutex> txnLock(impl.m_TxnLock, std::defer_lock);
    if (!txnLock.try_lock_for(std::chrono::milliseconds(timeoutMs))) {
        return CRet::Fail("Server busy: transaction timed out");
    }
    if (ops.empty()) {
        return CRet::Fail("Empty transaction");
    }
    CTxnS txn(requester, ops, impl.m_NextTxnId++);

    // 1. Each operation on its own: known owner, writable, its validator.
    std::vector<Step_t> steps;
    std::set<size_t> consumed;
    for (size_t i = 0; i < ops.size(); ++i) {
        const COp& op = ops[i];
        if (op.Label().empty() || !op.Inst().IsValid() || op.Inst().IsEmpty()) {
            return CRet::Fail("Invalid operation " + op.Label() + op.Inst().OidStr());
        }
        std::string validatorKey;
        {
            std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
            if (impl.OwnerName(op.Label()).empty() && !impl.m_Defs.IsDefined(op.Label())) {
                return CRet::Fail("Unknown parameter " + op.Label());
            }
            if (impl.m_Defs.IsReadOnly(op.Label())) {
                return CRet::Fail(op.Label() + " is read-only");
            }
            // A write lands on an existing group instance or row, or on a row the same
            // transaction creates; anything else would plant a phantom row in the tables.
            const std::string owner = impl.OwnerName(op.Label());
            if (!owner.empty() && !impl.InstanceExists(owner, op.Inst())) {
                const bool created = std::any_of(ops.begin(), ops.end(), [&](const COp& other) {
                    const int status = other.Value().ToInt32(0);
                    return other.Inst() == op.Inst() && EndsWith(other.Label(), "RowStatus") &&
                           impl.OwnerName(other.Label()) == owner &&
                           (status == ROW_CREATE_AND_GO || status == ROW_CREATE_AND_WAIT);
                });
                if (!created) {
                    return CRet::Fail("No such instance " + op.Label() + op.Inst().OidStr());
                }
            }
            validatorKey = impl.m_Defs.ValidatorKey(op.Label());
        }
        if (!validatorKey.empty()) {
            auto& map = GetValidatorMap();
            auto it = map.find(validatorKey);
            if (it == map.end() || !it->second) {
                impl.m_Log.warn("%s()%d: validator %s of %s is not registered", __func__, __LINE__, validatorKey.c_str(),
                                op.Label().c_str());
            } else {
                std::unique_ptr<CValidator> validator(it->second->Create());
                COpS opS(op);
                CRet ret = validator ? validator->ValidateOp(opS, txn, op.Value(), *this) : CRet();
                if (!ret.IsSuccess()) {
                    validator->PopulateDefaultErrorMessage(ret, opS);
                    return ret;
                }
            }
        }
    }

    // 2. The transaction as a whole.
    std::vector<ICsfHandler*> depValidators;
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        depValidators = impl.m_DepValidators;
    }
    {
        CDBImage image(*this, txn);
        for (auto* v : depValidators) {
            CRet ret = impl.CallHandler(v, [&](ICsfHandler* h) {
                return h->ValidateOpDependency(image, ICsfHandler::VALIDATE_BEFORE_APPLY, ICsfHandler::ACTION_REFUSE);
            });
            if (!ret.IsSuccess()) {
                if (ret.Message().empty()) {
                    ret.SetMessage("Transaction refused");
                }
                return ret;
            }
        }
    }

    // 3. Row creation and destruction, found by the row-status operations.
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        for (size_t i = 0; i < ops.size(); ++i) {
            const COp& op = ops[i];
            if (!EndsWith(op.Label(), "RowStatus")) {
                continue;
            }
            const std::string owner = impl.OwnerName(op.Label());
            if (owner.empty()) {
                continue;
            }
            const int status = op.Value().ToInt32(0);
            Impl::Group_t* list = impl.OwnerGroup(op.Label(), op.Inst());
            if (!list || !list->isList) {
                continue;
            }
            const bool exists = list->rows.count(op.Inst()) > 0;
            if ((status == ROW_CREATE_AND_GO || status == ROW_CREATE_AND_WAIT) && !exists) {
                Step_t step;
                step.kind = Step_t::ROW_CREATE;
                step.opIndex = i;
                step.list = list->name;
                step.listInst = list->inst;
                step.rowData = CParam(CParam::TYPE_OBJECT);
                for (size_t j = 0; j < ops.size(); ++j) {
                    if (j != i && ops[j].Inst() == op.Inst() && impl.OwnerName(ops[j].Label()) == owner) {
                        step.rowData[ops[j].Label()] = ops[j].Value();
                        step.consumed.push_back(j);
                        consumed.insert(j);
                    }
                }
                steps.push_back(step);
                consumed.insert(i);
            } else if (status == ROW_DESTROY) {
                if (!exists) {
                    return CRet::Fail("No row " + op.Inst().OidStr() + " in " + list->name);
                }
                Step_t step;
                step.kind = Step_t::ROW_DESTROY;
                step.opIndex = i;
                step.list = list->name;
                step.listInst = list->inst;
                steps.push_back(step);
                consumed.insert(i);
            }
        }
        for (size_t i = 0; i < ops.size(); ++i) {
            if (!consumed.count(i)) {
                Step_t step;
                step.opIndex = i;
                steps.push_back(step);
            }
        }
        std::stable_sort(steps.begin(), steps.end(), [](const Step_t& a, const Step_t& b) { return a.opIndex < b.opIndex; });
    }

    // 4. The owners act, in the order written.
    auto ownerOf = [&](const COp& op) {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        Impl::Group_t* g = impl.OwnerGroup(op.Label(), op.Inst());
        return g;
    };
    std::vector<ICsfHandler*> owners;
    for (const auto& step : steps) {
        Impl::Group_t* g = ownerOf(ops[step.opIndex]);
        ICsfHandler* h = nullptr;
        {
            std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
            h = g ? g->handler : nullptr;
        }
        if (h && std::find(owners.begin(), owners.end(), h) == owners.end()) {
            owners.push_back(h);
        }
    }
    for (auto* h : owners) {
        CRet ret = impl.CallHandler(h, [&](ICsfHandler* handler) { return handler->ExecuteTxn(txn, *this); });
        if (!ret.IsSuccess()) {
            return ret.Message().empty() ? CRet::Fail("Transaction refused") : ret;
        }
    }

    std::vector<size_t> toStore;
    std::set<std::string> files;
    // Rows the engine itself created or removed in this transaction are put back as they
    // were when a later step refuses it, so a refused transaction leaves nothing behind.
    // (Rows recorded by a list's record handler are that handler's to keep.)
    struct RowUndo_t {
        bool created;
        std::string list;
        COid listInst;
        COid row;
        CParam data;
    };
    std::vector<RowUndo_t> undo;
    struct UndoGuard {
        CServerDataEngine& engine;
        std::vector<RowUndo_t>& undo;
        bool committed = false;
        ~UndoGuard()
        {
            if (committed) {
                return;
            }
            for (auto it = undo.rbegin(); it != undo.rend(); ++it) {
                if (it->created) {
                    engine.RemoveRow(it->list, it->listInst, it->row, false);
                } else {
                    engine.InsertRow(it->list, it->listInst, it->row, it->data);
                }
            }
        }
    } undoGuard{*this, undo};
    // The row's current values {column: value}, for putting a removed row back.
    auto rowData = [&impl](const std::string& list, const COid& listInst, const COid& row) {
        CParam data = CParam::MakeObject();
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        Impl::Group_t* g = impl.FindGroup(list, listInst);
        if (!g) {
            return data;
        }
        for (const auto& [name, insts] : impl.m_Vars) {
            auto it = insts.find(row);
            if (it != insts.end() && impl.OwnerName(name) == g->lower) {
                data[name] = CParam(it->second.value);
            }
        }
        return data;
    };
    for (const auto& step : steps) {
        const COp& op = ops[step.opIndex];
        ICsfHandler* handler = nullptr;
        ICsfHandler* recordHandler = nullptr;
        ICsfHandler* createHandler = nullptr;
        ICsfHandler* destroyHandler = nullptr;
        bool owned = false;
        {
            std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
            Impl::Group_t* g = step.kind == Step_t::OP ? impl.OwnerGroup(op.Label(), op.Inst())
                                                        : impl.FindGroup(step.list, step.listInst);
            owned = g != nullptr;
            if (g) {
                handler = g->handler;
                recordHandler = g->recordHandler;
                createHandler = g->createHandler;
                destroyHandler = g->destroyHandler;
            }
        }
        if (step.kind == Step_t::OP) {
            COpS opS(op);
            if (owned && !handler) {
                // A group declared without an operation handler: its values are stored as
                // written, and the event handlers may watch the operation (their results
                // cannot refuse it).
                std::vector<ICsfHandler*> watchers;
                {
                    std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
                    watchers = impl.m_EventHandlers;
                }
                for (auto* watcher : watchers) {
                    (void)impl.CallHandler(watcher, [&](ICsfHandler* h) { return h->ExecuteOp(opS, txn, *this); });
                }
            }
            CRet ret = impl.CallHandler(handler, [&](ICsfHandler* h) { return h->ExecuteOp(opS, txn, *this); });
            if (!ret.IsSuccess()) {
                return ret.Message().empty() ? CRet::Fail("Operation " + op.Label() + op.Inst().OidStr() + " refused") : ret;
            }
            toStore.push_back(step.opIndex);
        } else if (step.kind == Step_t::ROW_CREATE) {
            CRowS row(op, step.list, step.listInst, step.rowData);
            if (recordHandler) {
                CRet ret = impl.CallHandler(recordHandler, [&](ICsfHandler* h) { return h->RecordRowCreate(row, txn, *this); });
                if (!ret.IsSuccess() || !row.IsRecorded()) {
                    return ret.Message().empty() ? CRet::Fail("Row " + op.Inst().OidStr() + " of " + step.list + " refused")
                                                 : CRet::Fail(ret.Message());
                }
            } else {
                InsertRow(step.list, step.listInst, op.Inst(), step.rowData);
                row.MarkRecorded();
                undo.push_back({true, step.list, step.listInst, op.Inst(), CParam()});
            }
            if (createHandler) {
                CRet ret = impl.CallHandler(createHandler, [&](ICsfHandler* h) { return h->ExecuteRowCreate(row, txn, *this); });
                if (!ret.IsSuccess()) {
                    return ret.Message().empty() ? CRet::Fail("Row " + op.Inst().OidStr() + " of " + step.list + " refused")
                                                 : ret;
                }
            }
            std::vector<Impl::Change_t> changes;
            {
                std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
                Impl::Group_t* g = impl.FindGroup(step.list, step.listInst);
                if (g && g->rows.count(op.Inst())) {
                    impl.Store(op.Label(), op.Inst(), op.Value().ToString(), true, changes);
                    g->savedRows.insert(op.Inst());
                    files.insert(g->FileName());
                    for (auto& [name, insts] : impl.m_Vars) {
                        auto it = insts.find(op.Inst());
                        if (it != insts.end() && impl.OwnerName(name) == g->lower && impl.m_Defs.IsPersistent(name)) {
                            files.insert(impl.MarkSaved(name, op.Inst()));
                        }
                    }
                }
            }
            impl.Fire(changes);
        } else {
            COpS opS(op);
            if (recordHandler) {
                CRet ret = impl.CallHandler(recordHandler, [&](ICsfHandler* h) { return h->RecordRowDestroy(opS, txn, *this); });
                if (!ret.IsSuccess() || !opS.IsRecorded()) {
                    return ret.Message().empty() ? CRet::Fail("Removal of row " + op.Inst().OidStr() + " refused")
                                                 : CRet::Fail(ret.Message());
                }
            } else {
                CParam before = rowData(step.list, step.listInst, op.Inst());
                RemoveRow(step.list, step.listInst, op.Inst(), false);
                opS.MarkRecorded();
                undo.push_back({false, step.list, step.listInst, op.Inst(), std::move(before)});
            }
            if (destroyHandler) {
                CRet ret = impl.CallHandler(destroyHandler, [&](ICsfHandler* h) { return h->ExecuteRowDestroy(opS, txn, *this); });
                if (!ret.IsSuccess()) {
                    return ret.Message().empty() ? CRet::Fail("Removal of row " + op.Inst().OidStr() + " refused") : ret;
                }
            }
            std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
            if (Impl::Group_t* g = impl.FindGroup(step.list, step.listInst)) {
                files.insert(g->FileName());
            }
        }
    }

    // 5. Store what ran, save, tell the sinks.
    undoGuard.committed = true;
    std::vector<Impl::Change_t> changes;
    {
        std::lock_guard<std::recursive_mutex> lock(impl.m_Lock);
        for (size_t index : toStore) {
            const COp& op = ops[index];
            impl.Store(op.Label(), op.Inst(), op.Value().ToString(), true, changes);
            if (impl.m_Defs.IsPersistent(op.Label())) {
                files.insert(impl.MarkSaved(op.Label(), op.Inst()));
            }
        }
    }
    impl.WriteFiles(files);
    impl.Fire(changes);

    for (auto* h : owners) {
        impl.CallHandler(h, [&](ICsfHandler* handler) { return handler->CommitTxn(txn, *this); });
    }
    ++impl.m_TxnCount;
    BroadcastCsfEvent(ICsfHandler::CSF_EVENT_COMMIT);
    return CRet();
}

} // namespace CSF
