#pragma once
// The logic models a build knows, by the name a simulated root's configuration uses. A
// factory builds a model from its options (a JSON object) or refuses them with a reason. Not
// locked: a registry is filled before use and then only read.
#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SimLogic {

class ILogicModel;

class ModelRegistry {
public:
    using Factory = std::function<std::unique_ptr<ILogicModel>(const nlohmann::json& options, std::string& error)>;

    // Every model of this build, one row each.
    static ModelRegistry BuiltIn();

    // False when the name is empty or already taken (the first registration stays).
    bool Register(const std::string& name, Factory factory);
    // The model, or nullptr with the reason in error (unknown name, refused options).
    std::unique_ptr<ILogicModel> Create(const std::string& name, const nlohmann::json& options,
                                        std::string& error) const;
    std::vector<std::string> Names() const;

    // Reads an unsigned 32-bit option given as a number or as text ("0x1f", "31"); false with
    // the reason in error when it is present but not such a value. A missing key leaves value.
    static bool ReadU32(const nlohmann::json& options, const char* key, uint32_t& value, std::string& error);

private:
    std::map<std::string, Factory> m_Factories;
};

} // namespace SimLogic
