/*
 * Turns the node model's rendered JSON into the list the registration client sends: the node
 * first, then devices, sources, flows, senders and receivers, each kind in the model's own list
 * order. Each entry carries its document as dump() writes it back out.
 */
#include "nmos/internal/RegistrationResources.h"

#include "nmos/NodeModel.h"

#include <nlohmann/json.hpp>

namespace Nmos::internal {

std::vector<RegistrationClient::Resource_t> RegistrationResources(const NodeModel& model)
{
    using nlohmann::json;
    std::vector<RegistrationClient::Resource_t> resources;
    // Parsed without exceptions, so bad text gives a value that is not an object and no node entry
    // is added.
    const json node = json::parse(model.RenderSelf(), nullptr, false);
    if (node.is_object() && node.contains("id")) {
        resources.push_back({"node", node["id"].get<std::string>(), node.dump()});
    }
    const std::pair<NodeModel::Kind_e, const char*> kinds[] = {{NodeModel::KIND_DEVICES, "device"},
                                                               {NodeModel::KIND_SOURCES, "source"},
                                                               {NodeModel::KIND_FLOWS, "flow"},
                                                               {NodeModel::KIND_SENDERS, "sender"},
                                                               {NodeModel::KIND_RECEIVERS, "receiver"}};
    for (const auto& [kind, type] : kinds) {
        const json list = json::parse(model.RenderList(kind), nullptr, false);
        // A list that does not parse is skipped whole. Any entry without a string id is dropped
        // alone, and the rest of the list is still sent.
        if (!list.is_array()) {
            continue;
        }
        for (const json& document : list) {
            if (document.is_object() && document.contains("id") && document["id"].is_string()) {
                resources.push_back({type, document["id"].get<std::string>(), document.dump()});
            }
        }
    }
    return resources;
}

} // namespace Nmos::internal
