// The engine's values and groups: who owns a parameter, storing and reading values, groups,
// lists and rows.
#include "csf/CServerDataEngine.h"

#include "csf/internal/CServerDataEngineImpl.h"
#include "csf/internal/Pattern.h"

#include <algorithm>
#include <cctype>

namespace CSF {

using internal::ToLower;

// ---- ownership -----------------------------------------------------------------------------

// Lower-case name of the group or list owning a parameter name; "" when none.
std::string CServerDataEngine::Impl::OwnerName(const std::string& name) const
{
    // Holds the engine's memory: m_Vars maps each name to its instances' values with saved marks,
    // and m_Groups maps a lower-case owner name to its groups and lists, each with live and saved
    // rows. A parameter name resolves to an owner by prefix (OwnerName, cached until a group is
    // added) and then to one group instance (OwnerGroup). Store is the path by which values are
    // set and changes recorded for matching sinks; UpdateVar, InsertRow and the transaction code
    // gather changes and files under m_Lock, then write the files and fire the changes after
    // releasing it. Readers take a stored value or the definition default, and a volatile
    // parameter's owner may replace it with a computed value, called outside the lock.
    auto cached = m_OwnerCache.find(name);
    if (cached != m_OwnerCache.end()) {
        return cached->second;
    }
    // Names are the owner's name in lower case followed by an upper-case field, so the name as
    // written decides first: "serialDataBits" belongs to "Serial", not to the list
    // "SerialData" (whose fields read "serialdata..."). Only a name no owner spells that way
    // falls back to the longest prefix in any case.
    const std::string lower = ToLower(name);
    // Example: owners "serial" and "serialdata" with "SerialDataBits": as written, "Serial"
    // differs from "serial" in case, so best stays empty, while the lower-case text matches both
    // and bestAnyCase becomes the longer "serialdata".
    std::string best;
    std::string bestAnyCase;
    for (const auto& [groupLower, list] : m_Groups) {
        if (groupLower.size() > best.size() && name.compare(0, groupLower.size(), groupLower) == 0) {
            best = groupLower;
        }
        if (groupLower.size() > bestAnyCase.size() && lower.compare(0, groupLower.size(), groupLower) == 0) {
            bestAnyCase = groupLower;
        }
    }
    if (best.empty()) {
        best = bestAnyCase;
    }
    // Names without an owner are cached as "" too; EnsureGroup clears the whole cache whenever a
    // group is added.
    m_OwnerCache[name] = best;
    return best;
}

internal::Group_t* CServerDataEngine::Impl::FindGroup(const std::string& name, const COid& inst) const
{
    // The name matches in any case and the instance exactly; nullptr when either is missing.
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
internal::Group_t* CServerDataEngine::Impl::OwnerGroup(const std::string& name, const COid& inst) const
{
    const std::string owner = OwnerName(name);
    if (owner.empty()) {
        return nullptr;
    }
    const auto& list = m_Groups.at(owner);
    Group_t* prefixed = nullptr;
    for (const auto& g : list) {
        // Chosen in this order: the plain group at that exact instance, then a list holding the
        // instance as a row, then the group whose instance prefixes it with the most digits, and
        // finally the first group of that name.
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
    // The fallback means a known owner resolves to a group even at an instance none of its groups
    // has.
    return list.empty() ? nullptr : list.front().get();
}

internal::Group_t& CServerDataEngine::Impl::EnsureGroup(const std::string& name, const COid& inst, bool isList)
{
    const std::string lower = ToLower(name);
    auto& list = m_Groups[lower];
    for (auto& g : list) {
        if (g->inst == inst) {
            // An entry becomes a list once any caller asks for a list and never reverts to a
            // group.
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
    // A new owner name can become the longest prefix of names already cached, so the cache is
    // rebuilt from scratch.
    m_OwnerCache.clear();
    return *list.back();
}

// Names known: stored and defined.
std::vector<std::string> CServerDataEngine::Impl::KnownNames() const
{
    std::set<std::string> names;
    for (const auto& [name, insts] : m_Vars) {
        // A name whose last instance was erased counts only when it is defined.
        if (!insts.empty()) {
            names.insert(name);
        }
    }
    for (const auto& name : m_Defs.Names()) {
        names.insert(name);
    }
    // Sorted and without duplicates, as the set gives them.
    return std::vector<std::string>(names.begin(), names.end());
}

// Instances where a name has a value: stored ones, and for a defined parameter every row of
// its owners.
std::set<COid> CServerDataEngine::Impl::InstancesOf(const std::string& name) const
{
    std::set<COid> insts;
    auto it = m_Vars.find(name);
    if (it != m_Vars.end()) {
        for (const auto& [inst, var] : it->second) {
            insts.insert(inst);
        }
    }
    // A defined name is listed at every row of its owner's lists and at each plain group's
    // instance, even with no stored value; Lookup then supplies the default.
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
bool CServerDataEngine::Impl::Lookup(const std::string& name, const COid& inst, std::string& value,
                                     bool useDefault) const
{
    auto it = m_Vars.find(name);
    if (it != m_Vars.end()) {
        auto v = it->second.find(inst);
        if (v != it->second.end()) {
            value = v->second.value;
            return true;
        }
    }
    // A stored value wins; the default is used only when asked for and the name is defined.
    if (useDefault && m_Defs.IsDefined(name)) {
        value = m_Defs.Default(name);
        return true;
    }
    return false;
}

ICsfHandler* CServerDataEngine::Impl::VolatileOwner(const std::string& name, const COid& inst) const
{
    // Only a parameter defined as volatile has an owner to compute it; null otherwise or when its
    // group has no handler.
    if (!m_Defs.IsVolatile(name)) {
        return nullptr;
    }
    Group_t* g = OwnerGroup(name, inst);
    return g ? g->handler : nullptr;
}

bool CServerDataEngine::Impl::InstanceExists(const std::string& owner, const COid& inst) const
{
    // Unlike FindGroup, owner is not lower-cased here, so it must already be a key as OwnerName
    // returns it.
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

// ---- storing -------------------------------------------------------------------------------

// Stores a value; records a change for the sinks when the text changed. The change takes its
// place in the variable's delivery order here, under the same lock as the store.
bool CServerDataEngine::Impl::Store(const std::string& name, const COid& inst, const std::string& value, bool notify,
                                    Changes_t& changes, bool force)
{
    auto& insts = m_Vars[name];
    auto it = insts.find(inst);
    std::string oldVal;
    if (it == insts.end()) {
        // A new instance starts from the definition default, so first storing "9600" over a
        // default of "9600" records no change unless forced, and returns false.
        oldVal = m_Defs.IsDefined(name) ? m_Defs.Default(name) : std::string();
        it = insts.emplace(inst, Var_t{}).first;
    } else {
        oldVal = it->second.value;
    }
    it->second.value = value;
    if (notify && (oldVal != value || force)) {
        Change_t change{name, inst, oldVal, value, {}, 0};
        for (const auto& reg : m_Sinks) {
            // A sink matches by name (a pattern through Like, otherwise exact text) and by
            // instance pattern.
            const bool nameOk = reg->namePattern ? internal::Like(reg->name, name) : reg->name == name;
            if (nameOk && internal::InstMatches(reg->instPattern, inst)) {
                change.sinks.push_back(reg);
            }
        }
        // A change is kept when some sink matches, or the name ends in "Cond" even with no sink.
        if (!change.sinks.empty() || internal::EndsWith(name, "Cond")) {
            // The sequence number is taken under m_Lock and entered in the undelivered set under
            // m_OrderLock, per name plus instance text.
            change.seq = ++m_ChangeSeq;
            {
                std::lock_guard<std::mutex> order(m_OrderLock);
                m_Undelivered[name + inst.OidStr()].insert(change.seq);
            }
            changes.push_back(std::move(change));
        }
    }
    // Reports whether the text changed, whatever notify and force were.
    return oldVal != value;
}

// Marks a stored value saved; returns its file.
std::string CServerDataEngine::Impl::MarkSaved(const std::string& name, const COid& inst)
{
    auto& var = m_Vars[name][inst];
    Group_t* g = OwnerGroup(name, inst);
    var.saved = true;
    var.prot = m_Defs.IsProtected(name);
    // A value with no owning group is saved in the global group's ".0" file.
    var.file = g ? g->FileName() : std::string(internal::GLOBAL_GROUP) + ".0";
    return var.file;
}

void CServerDataEngine::Impl::StoreRow(Group_t& g, const COid& row, const CParam& data, Changes_t& changes)
{
    g.rows.insert(row);
    // Data that is not an object adds the row with no values.
    if (data.IsObject()) {
        for (size_t i = 0; i < data.Length(); ++i) {
            Store(data.GetKey(i), row, data[i].ToString(), true, changes);
        }
    }
}

// Removes the row and every value at its instance that belongs to the list; the files to
// write again are added to files.
void CServerDataEngine::Impl::EraseRow(Group_t& g, const COid& row, Files_t& files)
{
    g.rows.erase(row);
    // The group file needs rewriting only when the row had been saved.
    if (g.savedRows.erase(row)) {
        files.insert(g.FileName());
    }
    for (auto& [name, insts] : m_Vars) {
        if (OwnerName(name) != g.lower) {
            continue;
        }
        auto it = insts.find(row);
        if (it != insts.end()) {
            // Each saved value of the row adds its own file, which may be the protected part's
            // file name too.
            if (it->second.saved) {
                files.insert(it->second.file);
            }
            insts.erase(it);
        }
    }
}

internal::RowUndo_t CServerDataEngine::Impl::SnapshotRow(Group_t& g, const COid& row) const
{
    internal::RowUndo_t undo;
    // Holds a pointer to the group, which RestoreRow uses later.
    undo.group = &g;
    undo.row = row;
    undo.existed = g.rows.count(row) > 0;
    undo.savedRow = g.savedRows.count(row) > 0;
    for (const auto& [name, insts] : m_Vars) {
        auto it = insts.find(row);
        // Only values owned by this list's name are kept, matching what RestoreRow erases.
        if (it != insts.end() && OwnerName(name) == g.lower) {
            undo.vars[name] = it->second;
        }
    }
    return undo;
}

// Puts a row back exactly as it was, saved marks included, without telling anyone: nobody
// heard of the refused change either.
void CServerDataEngine::Impl::RestoreRow(const internal::RowUndo_t& undo)
{
    Group_t& g = *undo.group;
    for (auto& [name, insts] : m_Vars) {
        if (OwnerName(name) == g.lower) {
            // Values added at the row after the snapshot are removed before the snapshot's values
            // return.
            insts.erase(undo.row);
        }
    }
    for (const auto& [name, var] : undo.vars) {
        m_Vars[name][undo.row] = var;
    }
    if (undo.existed) {
        g.rows.insert(undo.row);
    } else {
        g.rows.erase(undo.row);
    }
    if (undo.savedRow) {
        g.savedRows.insert(undo.row);
    } else {
        g.savedRows.erase(undo.row);
    }
}

// ---- groups and lists --------------------------------------------------------------------

namespace {

bool ValidGroupName(const std::string& name)
{
    if (name.empty()) {
        return false;
    }
    // Non-empty, letters, digits and underscore only; the cast to unsigned char keeps isalnum
    // defined for any byte.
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
        // Existing groups are reused; a list stays a list.
        group = &m_Impl->EnsureGroup(name, inst, false);
        group->declared = true;
        if (handler) {
            // A null handler leaves any handler already set in place.
            m_Impl->SetSlot(group->handler, handler);
        }
    }
    // Outside the lock, since HandOverSaved calls the handler; the group stays valid because its
    // unique_ptr is kept in m_Groups.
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
            m_Impl->SetSlot(group->handler, handler);
        }
        if (recordHandler) {
            // The record handler is what RunRowCreate and RunRowDestroy hand the row to instead of
            // keeping it in memory.
            m_Impl->SetSlot(group->recordHandler, recordHandler);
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
        // The list is created when missing; its handler is called outside the lock with a copy of
        // the data.
        handler = m_Impl->EnsureGroup(list, listInst, true).handler;
    }
    if (handler) {
        m_Impl->CallHandler(handler, [&](ICsfHandler* h) { return h->InitRow(list, rowInst, data, *this); });
    }
    Impl::Changes_t changes;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        // The group is looked up again because the lock was released during InitRow; the row is
        // live but not saved, so no file is written.
        m_Impl->StoreRow(m_Impl->EnsureGroup(list, listInst, true), rowInst, data, changes);
    }
    // Changes fire only after the lock is released.
    m_Impl->Fire(changes);
    return CRet();
}

CRet CServerDataEngine::RemoveRow(const std::string& list, const COid& listInst, const COid& rowInst, bool)
{
    Impl::Files_t files;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        Impl::Group_t* g = m_Impl->FindGroup(list, listInst);
        if (!g || !g->rows.count(rowInst)) {
            return CRet::Fail("No row " + rowInst.OidStr() + " in " + list + listInst.OidStr());
        }
        // The row and its values leave memory before the save, so a failed save still leaves them
        // removed.
        m_Impl->EraseRow(*g, rowInst, files);
    }
    if (!m_Impl->WriteFiles(files)) {
        return CRet::Fail("Removed row " + rowInst.OidStr() + " of " + list + ", but it could not be saved");
    }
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
        // Rows are copied so that each removal runs on its own; their failures are ignored and the
        // call succeeds.
        rows = g->rows;
    }
    for (const auto& row : rows) {
        RemoveRow(list, listInst, row, false);
    }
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
            // Rows are listed only for lists; a plain group shows its instance alone.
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

// ---- values ----------------------------------------------------------------------------------

CRet CServerDataEngine::UpdateVar(const std::string& name, const COid& inst, const std::string& value, bool persist,
                                  const CParam&, bool notify)
{
    if (name.empty() || !inst.IsValid() || inst.IsEmpty()) {
        return CRet::Fail("Invalid variable " + name + inst.OidStr());
    }
    Impl::Changes_t changes;
    Impl::Files_t files;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        // A trigger is a request: the owner's own write of it is heard every time, like a client's.
        const bool changed = m_Impl->Store(name, inst, value, notify, changes, m_Impl->m_Defs.IsTrigger(name));
        // A requested save of a persistent parameter marks it saved; otherwise a changed value
        // already saved rewrites its file.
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
    // The files are written before the changes fire, and the changes fire even when the save
    // failed.
    const bool saved = m_Impl->WriteFiles(files);
    m_Impl->Fire(changes);
    if (!saved) {
        return CRet::Fail("Stored " + name + inst.OidStr() + ", but it could not be saved");
    }
    return CRet();
}

CRet CServerDataEngine::DoGetVar(const std::string& requester, const std::string& name, const COid& inst,
                                 bool useDefault) const
{
    std::string value;
    bool found = false;
    ICsfHandler* volatileOwner = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        found = m_Impl->Lookup(name, inst, value, useDefault);
        volatileOwner = m_Impl->VolatileOwner(name, inst);
    }
    // A hidden value reads as an empty string when it exists; volatile computation is skipped for
    // it.
    if (m_Impl->Hidden(requester, name)) {
        return found ? CRet(true, CParam("")) : CRet::Fail("No such variable " + name + inst.OidStr());
    }
    if (volatileOwner) {
        CParam computed;
        m_Impl->CallHandler(volatileOwner, [&](ICsfHandler* h) {
            computed = h->GetVolatileVal(name, inst, *this);
            return CRet();
        });
        // A computed value replaces the stored one as given, even when no stored value or default
        // exists; a null result falls back to the lookup.
        if (!computed.IsNull()) {
            return CRet(true, computed);
        }
    }
    if (!found) {
        return CRet::Fail("No such variable " + name + inst.OidStr());
    }
    // The stored text passes through Shown for this requester before it is returned.
    return CRet(true, CParam(m_Impl->Shown(requester, name, value)));
}

namespace {

// The patterns as texts, each once, in the order first given.
std::vector<std::string> PatternList(const CParam& patterns)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    auto add = [&](const std::string& p) {
        if (seen.insert(p).second) {
            out.push_back(p);
        }
    };
    // One string is one pattern; an array's or object's string and number elements give their
    // text, and an object's other elements give their key.
    if (patterns.IsString()) {
        add(patterns.ToString());
    } else {
        for (size_t i = 0; i < patterns.Length(); ++i) {
            const CParam& p = patterns[i];
            if (p.IsString() || p.IsNumber()) {
                add(p.ToString());
            } else if (patterns.IsObject()) {
                add(patterns.GetKey(i));
            }
        }
    }
    return out;
}

// (name, instance pattern) pairs to look up, each once, in the order the patterns ask for them.
using Lookups_t = std::vector<std::pair<std::string, std::string>>;

// Which names each pattern asks for, matched against a snapshot of the known names so that
// the engine lock is not held while patterns are matched; overlapping patterns are looked up once.
Lookups_t MatchNames(const std::vector<std::string>& patterns, const std::vector<std::string>& known)
{
    Lookups_t lookups;
    std::set<std::pair<std::string, std::string>> seen;
    auto add = [&](const std::string& name, const std::string& instPart) {
        if (seen.emplace(name, instPart).second) {
            lookups.emplace_back(name, instPart);
        }
    };
    for (const auto& pattern : patterns) {
        std::string namePart, instPart;
        internal::SplitPattern(pattern, namePart, instPart);
        // A name without '%' is looked up as written, even when no value or definition exists.
        if (namePart.find('%') == std::string::npos) {
            add(namePart, instPart);
            continue;
        }
        for (const auto& n : known) {
            if (internal::Like(namePart, n)) {
                add(n, instPart);
            }
        }
    }
    return lookups;
}

bool HasWildcardName(const std::vector<std::string>& patterns)
{
    return std::any_of(patterns.begin(), patterns.end(), [](const std::string& p) {
        // Only the text before the first dot decides: "serial%.1" is a wildcard name, "serial.%"
        // is not.
        return p.substr(0, p.find('.')).find('%') != std::string::npos;
    });
}

} // namespace

CRet CServerDataEngine::DoGetVarTable(const std::string& requester, const CParam& patterns) const
{
    struct Item_t {
        std::string name;
        COid inst;
        std::string value;
        ICsfHandler* volatileOwner;
    };
    const std::vector<std::string> list = PatternList(patterns);
    std::vector<std::string> known;
    // Known names are snapshotted only when some pattern needs them, and the lock is released
    // before matching.
    if (HasWildcardName(list)) {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        known = m_Impl->KnownNames();
    }
    const Lookups_t lookups = MatchNames(list, known);
    std::vector<Item_t> items;
    {
        std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
        for (const auto& [name, instPart] : lookups) {
            for (const auto& inst : m_Impl->InstancesOf(name)) {
                if (!internal::InstMatches(instPart, inst)) {
                    continue;
                }
                std::string value;
                // Its result is not needed: InstancesOf yields stored instances, or, for defined
                // names, ones where the default applies.
                m_Impl->Lookup(name, inst, value, true);
                value = m_Impl->Shown(requester, name, value);
                // Shown is applied under the lock; a volatile owner's computed value later
                // replaces it outside the lock.
                items.push_back(Item_t{name, inst, value, m_Impl->VolatileOwner(name, inst)});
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

CRet CServerDataEngine::DoGetGroups(const std::string& requester, const CParam& names, const COid& inst, bool) const
{
    // An empty instance or 0 asks for every instance of each named group.
    const bool all = inst.IsEmpty() || inst == COid(0u);
    CParam result(CParam::TYPE_OBJECT);
    std::lock_guard<std::recursive_mutex> lock(m_Impl->m_Lock);
    const std::vector<std::string> known = m_Impl->KnownNames();
    for (const auto& name : PatternList(names)) {
        // "Serial.1" names the group and its instance in one text; that instance then takes
        // the place of the one given.
        const size_t dot = name.find('.');
        const COid named = dot == std::string::npos ? COid() : COid(name.substr(dot));
        // A dotted name whose instance part is not valid is looked up whole, as a group name.
        const bool byName = !named.IsEmpty() && named.IsValid();
        auto it = m_Impl->m_Groups.find(ToLower(byName ? name.substr(0, dot) : name));
        if (it == m_Impl->m_Groups.end()) {
            continue;
        }
        std::set<COid> rows;
        for (const auto& g : it->second) {
            if (byName ? g->inst != named : (!all && g->inst != inst)) {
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
            // Columns are the known names owned by this group's lower-case name, default values
            // included.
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
                    r[col] = CParam(m_Impl->Shown(requester, col, value));
                }
            }
            // A row with no column values still appears, as an empty object.
            table[row.OidStr()] = r;
        }
        // Keyed by the name as given, dotted instance included.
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
            // Values are compared as text, after Shown and any volatile computation in
            // DoGetVarTable.
            if (insts[j].ToString() == value) {
                found[t.GetKey(i)][insts.GetKey(j)] = insts[j];
            }
        }
    }
    return CRet(true, found);
}

} // namespace CSF
