#pragma once
// Loads the media plugins of one family into the PluginFactory. The only family is "ffmpeg",
// whose picture scaler (libswscale) registers under that name. Initializing twice is harmless.
#include <string>

namespace Cmf {

class Plugin {
public:
    static Plugin& Instance();

    // False (and a warning) for a family this build does not have.
    bool Initialize(const std::string& family);

private:
    Plugin() = default;
};

} // namespace Cmf
