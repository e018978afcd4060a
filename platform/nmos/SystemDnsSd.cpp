#include "nmos/internal/RegistrationResources.h"

#include "nmos/AvahiDnsSd.h"
#include "nmos/UnicastDnsSd.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <atomic>
#include <cstdlib>

namespace Nmos::internal {

namespace {

// A simulated unit shares the machine's avahi-daemon with everything else on it: it must not
// announce itself there, so avahi is asked only on a unit or on a bus named for us.
bool MayUseAvahi()
{
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return XP::DeviceRoot::IsRealRoot() || (bus != nullptr && bus[0] != '\0');
}

} // namespace

std::vector<std::shared_ptr<IDnsSd>>
MakeSystemDnsSd(const GeneralConfig_t& config, std::vector<RegistrationClient::Browser_t>& browsers, IDnsSd*& publisher)
{
    static std::atomic<bool> warned{false};
    std::vector<std::shared_ptr<IDnsSd>> made;
    if (MayUseAvahi()) {
        auto avahi = std::make_shared<AvahiDnsSd>();
        if (avahi->IsConnected()) {
            made.push_back(avahi);
            publisher = avahi.get();
            if (config.multicastDns && config.registrationMode != 1) {
                browsers.push_back({avahi.get(), "local"});
            }
        }
    } else if (!warned.exchange(true)) {
        log4cpp::Category& log = log4cpp::Category::getInstance("sw.nmos.registration");
        SW_LOG_WARN(log, "simulated unit: no multicast DNS-SD through the machine's avahi-daemon (set "
                         "DBUS_SYSTEM_BUS_ADDRESS for a bus of its own)");
    }
    auto unicast = std::make_shared<UnicastDnsSd>();
    made.push_back(unicast);
    if (config.registrationMode == 1) {
        // A manual registry's name is looked up in unicast DNS, then through mDNS.
        browsers.insert(browsers.begin(), {unicast.get(), ""});
        if (publisher != nullptr) {
            browsers.push_back({publisher, "local"});
        }
    } else if (config.unicastDns && config.unicastDomain != "auto" && !config.unicastDomain.empty()) {
        browsers.push_back({unicast.get(), config.unicastDomain});
    }
    return made;
}

} // namespace Nmos::internal
