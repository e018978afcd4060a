#pragma once
// Functors the server calls by key: alarm message builders and instance-name functors. A
// functor is stateless. Creators register during static initialisation; the first
// registration of a key wins, and a creator's destructor removes its key.
#include "csf/CRet.h"

#include <map>
#include <string>

namespace CSF {

class CDataEngine;

class CCsfFunctor {
public:
    CCsfFunctor() = default;
    virtual ~CCsfFunctor() = default;
    virtual CRet Execute(const CParam& args, CDataEngine& engine) = 0;
    CRet operator()(const CParam& args, CDataEngine& engine) { return Execute(args, engine); }
};

class CCsfFunctorCreatorVirtual {
public:
    CCsfFunctorCreatorVirtual() = default;
    virtual ~CCsfFunctorCreatorVirtual() = default;
    // A new functor that the caller owns.
    virtual CCsfFunctor* Create() const = 0;
};

class CCsfFunctorFactory {
public:
    using FunctorCreatorMap_t = std::map<std::string, CCsfFunctorCreatorVirtual*>;
    // The one registry, built on first use and shared by the process and the server.
    static FunctorCreatorMap_t& GetFunctorCreatorMap();
    // Runs the functor registered under key; a failed result when none is.
    static CRet Call(const std::string& key, const CParam& args, CDataEngine& engine);
};

template <typename T>
class CCsfFunctorCreator : public CCsfFunctorCreatorVirtual {
public:
    explicit CCsfFunctorCreator(const std::string& key) : m_Key(key)
    {
        CCsfFunctorFactory::GetFunctorCreatorMap().emplace(m_Key, this);
    }
    ~CCsfFunctorCreator() override
    {
        auto& map = CCsfFunctorFactory::GetFunctorCreatorMap();
        map.erase(m_Key);
    }
    CCsfFunctor* Create() const override { return new T(); }
    const std::string& GetKey() const { return m_Key; }

private:
    std::string m_Key;
};

} // namespace CSF
