#pragma once
// The parameter definitions: one JSON file,
//   {"version": 1,
//    "parameters": {"unitMode": {"default": "2", "persistence": "saved",
//                                "validator": "", "access": "readwrite"}, ...}}
// persistence: "saved" (the default), "protected" (kept through a settings reset), "volatile"
// (asked of the owner when read, never saved) or "status" (never saved). access: "readwrite"
// (the default), "readonly" (clients may not write it) or "writeonly" (a secret: clients write
// it, every read but the owner's gives "", see CServerDataEngine). "redact": "url-password"
// marks a download location that may carry a password: every read but the owner's shows it
// with the password as "***" (XP::RedactedUrl). "trigger": true marks a
// request rather than a setting: every write (a client's or the owner's status write) reaches
// the sinks, also when the text is unchanged, and the value is never saved. Names without a
// definition are dynamic: empty default, saved when a client writes them.
#include "csf/CParam.h"

#include <map>
#include <string>
#include <vector>

namespace CSF::internal {

class CParamDefs {
public:
    enum Persistence_e { PERSIST_SAVED, PERSIST_PROTECTED, PERSIST_VOLATILE, PERSIST_STATUS };

    struct Def_t {
        std::string def;
        Persistence_e persistence = PERSIST_SAVED;
        std::string validator;
        bool readOnly = false;
        bool writeOnly = false;
        bool redactUrlPassword = false;
        bool trigger = false;
    };

    // Replaces the definitions; false (and none kept) when the file is missing or invalid.
    bool Load(const std::string& path);
    bool LoadFrom(const CParam& body);

    bool IsDefined(const std::string& name) const { return m_Defs.count(name) > 0; }
    std::string Default(const std::string& name) const;
    bool IsVolatile(const std::string& name) const;
    bool IsProtected(const std::string& name) const;
    // Saved when written by a client: saved and protected parameters, and dynamic ones.
    bool IsPersistent(const std::string& name) const;
    bool IsReadOnly(const std::string& name) const;
    bool IsWriteOnly(const std::string& name) const;
    bool RedactsUrlPassword(const std::string& name) const;
    bool IsTrigger(const std::string& name) const;
    std::string ValidatorKey(const std::string& name) const;
    std::vector<std::string> Names() const;
    uint32_t Version() const { return m_Version; }
    CParam Describe(const std::string& name) const;

private:
    const Def_t* Find(const std::string& name) const;

    std::map<std::string, Def_t> m_Defs;
    uint32_t m_Version = 0;
};

} // namespace CSF::internal
