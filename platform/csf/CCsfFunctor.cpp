/*
 * Holds the registry of functor creators and runs a functor by its key.
 */
#include "csf/CCsfFunctor.h"

#include <memory>

namespace CSF {

CCsfFunctorFactory::FunctorCreatorMap_t& CCsfFunctorFactory::GetFunctorCreatorMap()
{
    // A function-local static is built on first use, so creators that register during static
    // initialisation of other files find it ready.
    static FunctorCreatorMap_t s_Map;
    return s_Map;
}

CRet CCsfFunctorFactory::Call(const std::string& key, const CParam& args, CDataEngine& engine)
{
    auto& map = GetFunctorCreatorMap();
    auto it = map.find(key);
    if (it == map.end() || !it->second) {
        return CRet::Fail("No functor registered under " + key);
    }
    // Each call creates a new functor, which is destroyed after Execute.
    std::unique_ptr<CCsfFunctor> functor(it->second->Create());
    if (!functor) {
        return CRet::Fail("Functor " + key + " could not be created");
    }
    return functor->Execute(args, engine);
}

} // namespace CSF
