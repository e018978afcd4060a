#pragma once
// Reads a simulated unit's choice of logic models, "/etc/sollwind/sim-logic.json" under the
// device root, and builds the LogicWindow that puts them in front of the real window:
//
//   { "models": [ { "name": "free-running-counter", "options": { "offset": "0x100" } } ] }
//
// A unit (device root "/") is never configured, whatever its files hold. Called once at start
// from main's thread; logs on "sw.simlogic.setup".
#include <memory>

class IMemAdapter;

namespace SimLogic {

class LogicWindow;
class ModelRegistry;

class LogicSetup {
public:
    static constexpr const char* CONFIG_PATH = "/etc/sollwind/sim-logic.json";

    // True on a simulated root that holds the configuration file.
    static bool IsConfigured();
    // The window over backing with every model the file names that the registry could build
    // and the window accepted, one log line for each attached model and one error for each
    // refused one. nullptr (logged) when the file cannot be read or is not such an object.
    static std::unique_ptr<LogicWindow> Build(IMemAdapter& backing, const ModelRegistry& registry);
};

} // namespace SimLogic
