#pragma once
// Internal to the node library: what the configurator hands its registration client.
#include "nmos/GeneralConfig.h"
#include "nmos/IDnsSd.h"
#include "nmos/RegistrationClient.h"

#include <memory>
#include <vector>

namespace Nmos {

class NodeModel;

namespace internal {

// Every resource of the model as the registration API takes it, the node first; under the
// model's lock.
std::vector<RegistrationClient::Resource_t> RegistrationResources(const NodeModel& model);

// The system's DNS-SD seams for a configuration: multicast through avahi-daemon (only on a unit,
// where the device root is "/", or where DBUS_SYSTEM_BUS_ADDRESS names a bus, so that a simulated
// unit never announces itself through the machine's daemon) and unicast to the resolver's name
// servers. Fills the browsers and the publisher; the seams returned must outlive their use.
std::vector<std::shared_ptr<IDnsSd>> MakeSystemDnsSd(const GeneralConfig_t& config,
                                                     std::vector<RegistrationClient::Browser_t>& browsers,
                                                     IDnsSd*& publisher);

} // namespace internal
} // namespace Nmos
