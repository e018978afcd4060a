/*
 * Registers the libswscale scaler maker under "ffmpeg" when that family is asked for; any other
 * name only logs a warning and returns false.
 */
#include "cmf/Plugin.h"

#include "cmf/PluginFactory.h"

#include <log4cpp/Category.hh>

namespace Cmf {

Plugin& Plugin::Instance()
{
    static Plugin s_Plugin;
    return s_Plugin;
}

bool Plugin::Initialize(const std::string& family)
{
    if (family != "ffmpeg") {
        log4cpp::Category::getInstance("sw.cmf.Plugin").warn("no plugin family %s", family.c_str());
        return false;
    }
    PluginFactory::Instance().RegisterPictureScaler("ffmpeg", [] { return std::make_unique<PictureScaler>(); });
    return true;
}

} // namespace Cmf
