#pragma once
// The registry of media plugins: picture scalers by name. Plugins register a maker; callers
// create their own instance by name. Thread-safe; a process-wide singleton.
#include "cmf/PictureScaler.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace Cmf {

class PluginFactory {
public:
    using ScalerMaker = std::function<std::unique_ptr<PictureScaler>()>;

    static PluginFactory& Instance();

    // Replaces a maker of the same name.
    void RegisterPictureScaler(const std::string& name, ScalerMaker maker);
    // A new scaler of that name; null when none is registered.
    std::unique_ptr<PictureScaler> CreatePictureScaler(const std::string& name) const;
    bool HasPictureScaler(const std::string& name) const;
    // Forgets every maker (tests that need an empty registry).
    void Clear();

private:
    PluginFactory() = default;

    mutable std::mutex m_Lock;
    std::map<std::string, ScalerMaker> m_Scalers;
};

} // namespace Cmf
