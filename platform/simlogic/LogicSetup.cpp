#include "simlogic/LogicSetup.h"

#include "simlogic/ILogicModel.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/ModelRegistry.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace SimLogic {

namespace {

log4cpp::Category& SetupLog()
{
    return log4cpp::Category::getInstance("sw.simlogic.setup");
}

bool ReadConfig(nlohmann::json& config)
{
    const std::string path = XP::DeviceRoot::Resolve(LogicSetup::CONFIG_PATH);
    std::ifstream in(path);
    if (!in) {
        SW_LOG_ERROR(SetupLog(), "cannot read %s", path.c_str());
        return false;
    }
    config = nlohmann::json::parse(in, nullptr, false);
    if (config.is_discarded() || !config.is_object() || !config.value("models", nlohmann::json::array()).is_array()) {
        SW_LOG_ERROR(SetupLog(), "%s is not an object with a \"models\" list", path.c_str());
        return false;
    }
    return true;
}

void AttachOne(LogicWindow& window, const ModelRegistry& registry, const nlohmann::json& entry)
{
    const std::string name = entry.is_object() ? entry.value("name", std::string()) : std::string();
    const nlohmann::json options = entry.is_object() ? entry.value("options", nlohmann::json::object()) : nlohmann::json();
    std::string error;
    std::shared_ptr<ILogicModel> model = registry.Create(name, options, error);
    if (!model) {
        SW_LOG_ERROR(SetupLog(), "logic model not attached: %s", error.c_str());
        return;
    }
    if (!window.Attach(model)) {
        SW_LOG_ERROR(SetupLog(), "logic model not attached: %s claims registers already taken", name.c_str());
        return;
    }
    SW_LOG_NOTICE(SetupLog(), "attached logic model %s %s", name.c_str(), options.dump().c_str());
}

} // namespace

bool LogicSetup::IsConfigured()
{
    if (XP::DeviceRoot::IsRealRoot()) {
        return false;
    }
    struct stat st{};
    return ::stat(XP::DeviceRoot::Resolve(CONFIG_PATH).c_str(), &st) == 0;
}

std::unique_ptr<LogicWindow> LogicSetup::Build(IMemAdapter& backing, const ModelRegistry& registry)
{
    nlohmann::json config;
    if (!ReadConfig(config)) {
        return nullptr;
    }
    auto window = std::make_unique<LogicWindow>(backing);
    for (const auto& entry : config.value("models", nlohmann::json::array())) {
        AttachOne(*window, registry, entry);
    }
    return window;
}

} // namespace SimLogic
