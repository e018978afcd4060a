/*
 * Keeps the makers in a map under one mutex. Each method holds it for its whole lookup or change,
 * except CreatePictureScaler, which calls the maker after unlocking.
 */
#include "cmf/PluginFactory.h"

namespace Cmf {

PluginFactory& PluginFactory::Instance()
{
    static PluginFactory s_Factory;
    return s_Factory;
}

void PluginFactory::RegisterPictureScaler(const std::string& name, ScalerMaker maker)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Scalers[name] = std::move(maker);
}

std::unique_ptr<PictureScaler> PluginFactory::CreatePictureScaler(const std::string& name) const
{
    ScalerMaker maker;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto it = m_Scalers.find(name);
        if (it == m_Scalers.end()) {
            return nullptr;
        }
        // Copying the maker lets it run unlocked, so a maker that itself uses the factory cannot
        // deadlock.
        maker = it->second;
    }
    return maker();
}

bool PluginFactory::HasPictureScaler(const std::string& name) const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Scalers.count(name) != 0;
}

void PluginFactory::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Scalers.clear();
}

} // namespace Cmf
