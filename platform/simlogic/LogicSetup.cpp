/*
 * Builds the simulated logic window from the JSON configuration. ReadConfig parses the file, then
 * AttachOne builds and attaches each entry of "models" in file order. Order matters: a tap is
 * built from the most recently attached PtpTimerBlock, which AttachOne records in a variable
 * shared across the loop. A bad entry is logged and skipped; only an unreadable or malformed file
 * stops the build.
 */
#include "simlogic/LogicSetup.h"

#include "simlogic/ILogicModel.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/MacTimestampBlock.h"
#include "simlogic/ModelRegistry.h"
#include "simlogic/PacketStampTap.h"
#include "simlogic/PacketStampTapSocket.h"
#include "simlogic/PtpTimerBlock.h"
#include "simlogic/RealtimeClock.h"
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
    // With exceptions off (third argument false), malformed text yields a discarded value instead
    // of throwing.
    config = nlohmann::json::parse(in, nullptr, false);
    // A missing "models" key passes, since value() then gives an empty array; a present one must
    // be an array.
    if (config.is_discarded() || !config.is_object() || !config.value("models", nlohmann::json::array()).is_array()) {
        SW_LOG_ERROR(SetupLog(), "%s is not an object with a \"models\" list", path.c_str());
        return false;
    }
    return true;
}

// The tap stamps frames with the epoch of the unit's own timer block, so it is built here from
// the timer attached before it rather than by the registry, which builds each model alone.
std::shared_ptr<ILogicModel> CreateTap(const nlohmann::json& options, const std::shared_ptr<PtpTimerBlock>& timer,
                                       std::string& error)
{
    const std::string name = PacketStampTap::MODEL_NAME;
    if (!timer) {
        error = name + ": needs a \"" + PtpTimerBlock::MODEL_NAME + "\" model before it";
        return nullptr;
    }
    // Options that are not an object give null, and null fails the string check below.
    const nlohmann::json interfaceName = options.is_object() ? options.value("interface", nlohmann::json()) : nullptr;
    if (!interfaceName.is_string() || interfaceName.get<std::string>().empty()) {
        error = name + ": \"interface\" must name a network interface";
        return nullptr;
    }
    // The capture socket is opened before the tap is built, so a failure to open is reported as an
    // error and nothing is attached.
    auto socket = std::make_unique<PacketStampTapSocket>(interfaceName.get<std::string>());
    if (!socket->IsOpen()) {
        error = name + ": cannot capture on " + interfaceName.get<std::string>();
        return nullptr;
    }
    // Each tap gets its own MacTimestampBlock and realtime clock; only the timer is shared with
    // the model attached before it.
    return std::make_shared<PacketStampTap>(std::make_shared<MacTimestampBlock>(), timer,
                                            std::make_shared<RealtimeClock>(), std::move(socket));
}

void AttachOne(LogicWindow& window, const ModelRegistry& registry, const nlohmann::json& entry,
               std::shared_ptr<PtpTimerBlock>& timer)
{
    // A non-object entry gets an empty name and null options, and is passed on like that to the
    // creation call below.
    const std::string name = entry.is_object() ? entry.value("name", std::string()) : std::string();
    const nlohmann::json options = entry.is_object() ? entry.value("options", nlohmann::json::object()) : nlohmann::json();
    std::string error;
    std::shared_ptr<ILogicModel> model =
        name == PacketStampTap::MODEL_NAME ? CreateTap(options, timer, error) : registry.Create(name, options, error);
    if (!model) {
        SW_LOG_ERROR(SetupLog(), "logic model not attached: %s", error.c_str());
        return;
    }
    if (!window.Attach(model)) {
        SW_LOG_ERROR(SetupLog(), "logic model not attached: %s claims registers already taken", name.c_str());
        return;
    }
    SW_LOG_NOTICE(SetupLog(), "attached logic model %s %s", name.c_str(), options.dump().c_str());
    // The timer is remembered only after the window accepted it, so a later tap uses the last
    // timer attached and a later timer replaces it.
    if (auto attachedTimer = std::dynamic_pointer_cast<PtpTimerBlock>(model)) {
        timer = attachedTimer;
    }
}

} // namespace

bool LogicSetup::IsConfigured()
{
    // The real root is refused before any file check, so a unit never runs models even if the file
    // exists.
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
    // Every model is attached here, before the window is returned and put in use.
    auto window = std::make_unique<LogicWindow>(backing);
    std::shared_ptr<PtpTimerBlock> timer;
    for (const auto& entry : config.value("models", nlohmann::json::array())) {
        AttachOne(*window, registry, entry, timer);
    }
    // An empty or fully refused list still returns a window, which then passes every access to the
    // backing.
    return window;
}

} // namespace SimLogic
