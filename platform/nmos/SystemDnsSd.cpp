#include "nmos/internal/RegistrationResources.h"

namespace Nmos::internal {

std::vector<std::shared_ptr<IDnsSd>> MakeSystemDnsSd(const GeneralConfig_t&,
                                                     std::vector<RegistrationClient::Browser_t>&, IDnsSd*&)
{
    return {};
}

} // namespace Nmos::internal
