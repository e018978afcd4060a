/*
 * Reads the parameter definitions from one JSON object into a map from name to Def_t, then answers
 * per-name questions about them. Load parses a file and hands the result to LoadFrom, which always
 * starts from an empty map, so a failed load leaves no definitions. Each query looks the name up
 * through Find and gives a fixed answer for names with no entry, mostly false or empty, except
 * IsPersistent, which treats them as saved.
 */
#include "csf/internal/CParamDefs.h"

#include <log4cpp/Category.hh>

namespace CSF::internal {

bool CParamDefs::Load(const std::string& path)
{
    CParam body;
    // An unreadable or unparsable file clears the definitions but leaves the version of the
    // previous load.
    if (!body.DeserializeFile(path)) {
        m_Defs.clear();
        return false;
    }
    return LoadFrom(body);
}

bool CParamDefs::LoadFrom(const CParam& body)
{
    m_Defs.clear();
    // The version is set before the "parameters" check, so a body without that object still sets
    // the version while loading no definitions.
    m_Version = body["version"].ToUInt32(0);
    const CParam& params = body["parameters"];
    if (!params.IsObject()) {
        return false;
    }
    log4cpp::Category& log = log4cpp::Category::getInstance("csf.definitions");
    for (size_t i = 0; i < params.Length(); ++i) {
        const std::string name = params.GetKey(i);
        const CParam& d = params[i];
        Def_t def;
        def.def = d["default"].ToString("");
        const std::string persistence = d["persistence"].ToString("saved");
        // Any spelling other than the four known ones is logged and stored as saved.
        if (persistence == "protected") {
            def.persistence = PERSIST_PROTECTED;
        } else if (persistence == "volatile") {
            def.persistence = PERSIST_VOLATILE;
        } else if (persistence == "status") {
            def.persistence = PERSIST_STATUS;
        } else if (persistence != "saved") {
            log.warn("%s()%d: %s: unknown persistence %s, taken as saved", __func__, __LINE__, name.c_str(),
                     persistence.c_str());
        }
        def.validator = d["validator"].ToString("");
        const std::string access = d["access"].ToString("readwrite");
        // Any access text other than "readonly" or "writeonly" leaves both flags false, which is
        // read-write; one text cannot set both.
        def.readOnly = access == "readonly";
        def.writeOnly = access == "writeonly";
        const std::string redact = d["redact"].ToString("");
        def.redactUrlPassword = redact == "url-password";
        if (!redact.empty() && !def.redactUrlPassword) {
            log.warn("%s()%d: %s: unknown redact %s, shown in full", __func__, __LINE__, name.c_str(), redact.c_str());
        }
        def.trigger = d["trigger"].ToBool(false);
        // A repeated name in the object overwrites the earlier definition.
        m_Defs[name] = def;
    }
    return true;
}

const CParamDefs::Def_t* CParamDefs::Find(const std::string& name) const
{
    auto it = m_Defs.find(name);
    // The pointer stays valid only until the next Load or LoadFrom clears the map.
    return it == m_Defs.end() ? nullptr : &it->second;
}

std::string CParamDefs::Default(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d ? d->def : std::string();
}

bool CParamDefs::IsVolatile(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d && d->persistence == PERSIST_VOLATILE;
}

bool CParamDefs::IsProtected(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d && d->persistence == PERSIST_PROTECTED;
}

bool CParamDefs::IsPersistent(const std::string& name) const
{
    const Def_t* d = Find(name);
    // Undefined names count as persistent, since dynamic ones are saved; a trigger is never saved,
    // even when its persistence says saved or protected.
    return !d || ((d->persistence == PERSIST_SAVED || d->persistence == PERSIST_PROTECTED) && !d->trigger);
}

bool CParamDefs::IsReadOnly(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d && d->readOnly;
}

bool CParamDefs::IsWriteOnly(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d && d->writeOnly;
}

bool CParamDefs::RedactsUrlPassword(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d && d->redactUrlPassword;
}

bool CParamDefs::IsTrigger(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d && d->trigger;
}

std::string CParamDefs::ValidatorKey(const std::string& name) const
{
    const Def_t* d = Find(name);
    return d ? d->validator : std::string();
}

std::vector<std::string> CParamDefs::Names() const
{
    std::vector<std::string> names;
    names.reserve(m_Defs.size());
    for (const auto& [name, def] : m_Defs) {
        names.push_back(name);
    }
    return names;
}

CParam CParamDefs::Describe(const std::string& name) const
{
    const Def_t* d = Find(name);
    if (!d) {
        return CParam();
    }
    // Indexed by Persistence_e, so the order here must match the enum's.
    static const char* const kinds[] = {"saved", "protected", "volatile", "status"};
    CParam p(CParam::TYPE_OBJECT);
    p["default"] = CParam(d->def);
    p["persistence"] = CParam(kinds[d->persistence]);
    p["validator"] = CParam(d->validator);
    // Redact and trigger appear only when set, so a described plain parameter has just the four
    // base keys.
    p["access"] = CParam(d->readOnly ? "readonly" : d->writeOnly ? "writeonly" : "readwrite");
    if (d->redactUrlPassword) {
        p["redact"] = CParam("url-password");
    }
    if (d->trigger) {
        p["trigger"] = CParam::FromBool(true);
    }
    return p;
}

} // namespace CSF::internal
