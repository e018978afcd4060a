#pragma once
// Validators of single operations. A parameter's definition names a validator key; the
// server creates that key's validator and asks it before a client write is applied. Creators
// register themselves during static initialisation: a later registration under a key
// replaces an earlier one.
#include "csf/CRet.h"

#include <map>
#include <string>

namespace CSF {

class COpS;
class CTxnS;
class CDataEngine;

class CValidator {
public:
    CValidator() = default;
    virtual ~CValidator() = default;
    // value is the operation's value; success lets the operation through.
    virtual CRet ValidateOp(COpS& op, CTxnS& txn, const CParam& value, const CDataEngine& engine) const = 0;
    // Gives a failed result without a message the text clients see by default.
    virtual void PopulateDefaultErrorMessage(CRet& ret, const COpS& op) const;
    // Clients may write control characters (U+0000 to U+001F) only to parameters whose
    // validator says so here.
    virtual bool AllowsControlCharacters() const { return false; }
};

class CValidatorCreatorVirtual {
public:
    explicit CValidatorCreatorVirtual(const std::string& key) : m_Key(key) {}
    virtual ~CValidatorCreatorVirtual() = default;
    // A new validator that the caller owns.
    virtual CValidator* Create() const = 0;
    const std::string& GetKey() const { return m_Key; }

private:
    std::string m_Key;
};

using ValidatorMap_t = std::map<std::string, CValidatorCreatorVirtual*>;

// The one map from key to creator, built on first use.
ValidatorMap_t& GetValidatorMap();

template <typename T>
class CConcreteValidatorCreator : public CValidatorCreatorVirtual {
public:
    explicit CConcreteValidatorCreator(const std::string& key) : CValidatorCreatorVirtual(key)
    {
        GetValidatorMap()[key] = this;
    }
    ~CConcreteValidatorCreator() override
    {
        auto& map = GetValidatorMap();
        auto it = map.find(GetKey());
        if (it != map.end() && it->second == this) {
            map.erase(it);
        }
    }
    CValidator* Create() const override { return new T(); }
};

} // namespace CSF
