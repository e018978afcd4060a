// The USB/IP and serial links of a receiver as peers see them: the NMOS device id of the peer
// each link points at, and the USB products the export side offers, as device tags.
#include "nmos/NmosSubsystemController.h"

#include "csf/CServerDataEngine.h"
#include "nmos/NmosTagKeys.h"
#include "nmos/internal/NmosRecordBuild.h"

namespace {

constexpr const char* REQUESTER = "csf.server";
constexpr const char* GROUP_INST = ".0";
constexpr const char* LINK_INST = ".1";
constexpr const char* USB_DEVICE_LIST = "UsbDevice";
constexpr int32_t LINK_ENABLED = 1;
constexpr int32_t LINK_DISABLED = 2;

// One link: the parameter of its state, of its peer's address and the id published for it.
struct Link_t {
    const char* state;
    const char* address;
    const char* id;
};
constexpr Link_t USB_LINK = {"usbipserverEnable", "usbipserverServerIpAddress", "nmosUsbConnectId"};
constexpr Link_t SERIAL_LINK = {"serialConnectState", "serialConnectIpAddress", "nmosSerialConnectId"};

} // namespace

void NmosSubsystemController::UpdateUsbSubscriptionId()
{
    UpdateLinkSubscriptionId(USB_LINK.state, USB_LINK.address, USB_LINK.id);
}

void NmosSubsystemController::UpdateSerialSubscriptionId()
{
    UpdateLinkSubscriptionId(SERIAL_LINK.state, SERIAL_LINK.address, SERIAL_LINK.id);
}

void NmosSubsystemController::UpdateLinkSubscriptionId(const char* stateName, const char* addressName,
                                                       const char* idName)
{
    if (GetUInt("unitMode", GROUP_INST) == UNIT_MODE_TRANSMITTER) {
        return;
    }
    const int32_t state = m_DataEngine->GetVar(REQUESTER, stateName, LINK_INST, true).Val().ToInt32(0);
    const std::string address = GetText(addressName, LINK_INST);
    XP::CMutexLocker lock(m_PeerMutex);
    if (state == LINK_DISABLED) {
        (void)m_DataEngine->UpdateVar(idName, GROUP_INST, "");
    } else if (state == LINK_ENABLED) {
        // A link to an address no peer has keeps its last id: the peer may be back soon.
        for (const auto& [key, peer] : m_P2pDevices) {
            if (peer.ip == address) {
                (void)m_DataEngine->UpdateVar(idName, GROUP_INST, peer.deviceIds.empty() ? "" : peer.deviceIds[0]);
                break;
            }
        }
    }
}

void NmosSubsystemController::HandleUsbLink(const std::string&, const std::string&, const std::string&)
{
    XP::CMutexLocker lock(m_PeerMutex);
    UpdateUsbSubscriptionId();
}

void NmosSubsystemController::HandleSerialLink(const std::string&, const std::string&, const std::string&)
{
    XP::CMutexLocker lock(m_PeerMutex);
    UpdateSerialSubscriptionId();
}

void NmosSubsystemController::UpdateUsbIpServerStatus()
{
    // Holding the record lock across the read is safe: the parameter server never holds its own
    // lock while it calls handlers or sinks, so no row handler waits on it behind this one.
    XP::CMutexLocker lock(m_ResourceMutex);
    (void)m_DataEngine->AttachThread();
    const CSF::CParam groups =
        m_DataEngine->GetGroups(REQUESTER, CSF::CParam(USB_DEVICE_LIST), GROUP_INST, false).Val();
    (void)m_DataEngine->DetachThread();
    const CSF::CParam& rows = groups[USB_DEVICE_LIST];

    std::vector<std::string>& count =
        m_Device.tags[NmosRecordBuild::TagName(TAG_TYPE_DEVICE, TAG_DEVICE_USBDEVICE_PRODUCT_COUNT)];
    std::vector<std::string>& products =
        m_Device.tags[NmosRecordBuild::TagName(TAG_TYPE_DEVICE, TAG_DEVICE_USBDEVICE_PRODUCT)];
    count.assign(1, std::to_string(rows.Length()));
    products.clear();
    for (size_t i = 0; i < rows.Length(); ++i) {
        products.push_back(rows[i]["usbdeviceProduct"].ToString(""));
    }

    NmosEvent_t event;
    event.type = EVENT_UPDATE_RESOURCE;
    event.updateType = Nmos::UPDATE_UPDATE;
    event.resourceType = NMOS_RESOURCE_DEVICE;
    event.updateFlag = true;
    InsertNmosEvent(event);
}
