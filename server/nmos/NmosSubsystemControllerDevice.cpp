/*
 * Builds the unit's IS-04 device record on each DeviceConfig call, starting with one data-engine
 * fetch of every table in DEVICE_TABLES. It reads the unit mode once, and that picks the receiver
 * or transmitter side for every table-driven tag and for the side builders at the end. Tags are
 * gathered into a local map first. They are published together with the adapter order, the
 * per-adapter values and the serial command index in a single m_ResourceMutex section. Only after
 * that does it build the receiver's or transmitter's IS-11 and connection records, and finally it
 * writes the "NmosDevice" row from the same address and node name.
 */
#include "nmos/NmosSubsystemController.h"
// The unit's IS-04 device: its record and device tags read from the unit's parameters and
// tables, the network adapters in "eth" number order, the indexes later tag updates use, the
// builders of the unit's side and the unit's own "NmosDevice" row.

#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "nmos/NmosTagKeys.h"
#include "nmos/internal/NmosRecordBuild.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <limits>

namespace {

// Requester name passed to the data engine's GetGroups call.
constexpr const char* REQUESTER = "csf.server";
// Instance for the unit-wide parameter reads, the table fetch and both the group and row of the
// "NmosDevice" insert.
constexpr const char* GROUP_INST = ".0";
// Fixed device name written into m_Device on every run, whatever the host name is.
constexpr const char* DEVICE_NAME = "R-KTX-4";

using C = NmosSubsystemController;

// The tables of one fetch, in the order asked.
constexpr const char* DEVICE_TABLES[] = {
    "NetworkAdapter", "HdmiInput", "HdmiOutput",        "VideoWall",           "Output",
    "UsbDevice",      "Serial",    "SerialCustomerCmd", "NetworkConnectStatus"};

// A single-valued device tag read from a parameter. A side whose name is null leaves the tag
// absent on that side; a fixed text is published as it stands.
struct ParamTag_t {
    // Tag written for this entry.
    C::TagsKey_e key;
    // Parameter read on a receiver.
    const char* rx;
    // Parameter read on a transmitter; four entries leave it null, so those tags exist only on a
    // receiver.
    const char* tx;
    // Instance passed to GetText for either side.
    const char* inst;
};
// Read in this order on every run; the receiver name is set in every entry, so a receiver
// publishes all of them.
constexpr ParamTag_t PARAM_TAGS[] = {
    {C::TAG_DEVICE_UNIT_MODEL, "unitModel", "unitModel", ".0"},
    {C::TAG_DEVICE_NMOS_NAME, "nmosName", "nmosName", ".0"},
    {C::TAG_DEVICE_UID_CTL, "unitUidLed", "unitUidLed", ".0"},
    {C::TAG_DEVICE_ECONOMY_MODE, "unitEconomyMode", "unitEconomyMode", ".0"},
    {C::TAG_DEVICE_OUTPUT_CTL, "outputState", "outputState", ".0"},
    {C::TAG_DEVICE_TEST_MODE_CTL, "testmodedecodeEnable", "testmodeencodeEnable", ".1"},
    {C::TAG_DEVICE_DNS_SERVER, "networksettingsPrimaryNameserver", "networksettingsPrimaryNameserver", ".0"},
    {C::TAG_DEVICE_CONTROL_NIC, "nmosNic", "nmosNic", ".0"},
    {C::TAG_DEVICE_DANTE_NAME, "dantedevicePrefix", "dantedevicePrefix", ".1"},
    {C::TAG_DEVICE_DANTE_NIC, "dantedeviceNic", "dantedeviceNic", ".1"},
    {C::TAG_DEVICE_USB_NIC, "usbipserverNic", "usbipclientNic", ".1"},
    {C::TAG_DEVICE_VERSION, "updateCurrentVersion", "updateCurrentVersion", ".0"},
    {C::TAG_DEVICE_USB_IP_CONNECTION_STATUS, "usbipserverConnectStatus", "usbipclientConnectStatus", ".1"},
    {C::TAG_DEVICE_USB_SUBSCRIPTION_ID, "nmosUsbConnectId", nullptr, ".0"},
    {C::TAG_DEVICE_SERIAL_IP_CONNECTION_STATUS, "serialConnectClientStatus", "serialConnectServerStatus", ".1"},
    {C::TAG_DEVICE_SERIAL_SUBSCRIPTION_ID, "nmosSerialConnectId", nullptr, ".0"},
    {C::TAG_DEVICE_REMOTE_UPGRADE_FILE_STATUS, "updateFileStatus", "updateFileStatus", ".0"},
    {C::TAG_DEVICE_REMOTE_UPGRADE_STAGE, "updateStage", "updateStage", ".0"},
    {C::TAG_DEVICE_REMOTE_UPGRADE_PROGRESS, "updateProgress", "updateProgress", ".0"},
    {C::TAG_DEVICE_REMOTE_PROFILE_APPLY_STATE, "profileApplyProfileState", "profileApplyProfileState", ".0"},
    {C::TAG_DEVICE_REMOTE_PROFILE_REBOOT, "profileApplyProfileReboot", "profileApplyProfileReboot", ".0"},
    {C::TAG_DEVICE_PREVIEW_STATUS, "videopreviewStatus", "videopreviewStatus", ".1"},
    {C::TAG_DEVICE_IGMP_VERSION, "igmpVersion", nullptr, ".1"},
    {C::TAG_DEVICE_CONNECT_TRIGGER, "nmosLastConnectId", nullptr, ".0"},
    {C::TAG_HDMI_HDR, "hdrStatus", "hdrStatus", ".0"},
    {C::TAG_ANALOG_AUDIO_DIRECTION, "analogaudioDirection", "analogaudioDirection", ".1"},
    {C::TAG_ANALOG_AUDIO_STATE, "analogaudioOutputEnable", "analogaudioOutputEnable", ".1"},
    {C::TAG_ANALOG_AUDIO_SOURCE_SELECTION, "analogaudioInputAudioSource", "analogaudioInputAudioSource", ".1"},
    {C::TAG_ANALOG_AUDIO_VOLUME, "analogaudioOutputVolumeControl", "analogaudioOutputVolumeControl", ".1"},
    {C::TAG_ANALOG_AUDIO_MUTE, "analogaudioOutputMuteEnable", "analogaudioOutputMuteEnable", ".1"},
    {C::TAG_DANTE_AUDIO_OUTPUT_STATE, "danteaudiooutputEnable", "danteaudiooutputEnable", ".1"},
    {C::TAG_DANTE_AUDIO_SOURCE_SELECT, "danteaudiooutputAudioSource", "danteaudiooutputAudioSource", ".1"},
    {C::TAG_DANTE_INPUT_SAMPLE_RATE, "danteaudioinputSampleRate", "danteaudioinputSampleRate", ".1"},
    {C::TAG_DANTE_INPUT_CHANNELS, "danteaudioinputChannels", "danteaudioinputChannels", ".1"},
    {C::TAG_DANTE_AUDIO_STREAM_VOLUME, "danteaudiooutputVolumeControl", "danteaudiooutputVolumeControl", ".1"},
    {C::TAG_DANTE_AUDIO_MUTE, "danteaudiooutputMuteEnable", "danteaudiooutputMuteEnable", ".1"},
    {C::TAG_DAISY_CHAIN_ENABLE, "networkdaisychainEnable", "networkdaisychainEnable", ".1"},
    {C::TAG_DAISY_CHAIN_BASE_CONNECTOR, "networkdaisychainSetBaseConnector", "networkdaisychainSetBaseConnector", ".1"},
    {C::TAG_DAISY_CHAIN_BRIDGED_CONNECTOR, "networkdaisychainSetBridgedConnector",
     "networkdaisychainSetBridgedConnector", ".1"},
    {C::TAG_DAISY_CHAIN_TRAFFIC_FORWARD_MODE, "networkdaisychainTrafficForwardMode",
     "networkdaisychainTrafficForwardMode", ".1"},
};

// Each is published as "1" on both sides.
constexpr C::TagsKey_e FIXED_ONE_TAGS[] = {C::TAG_DEVICE_TRAFFIC_FLOW_MODE, C::TAG_DEVICE_SUPPORT_KVM,
                                           C::TAG_DEVICE_SUPPORT_RS232, C::TAG_HDMI_EDID_MODE, C::TAG_RS232_STATE};

// A device tag from a column of a table's first row; a side flag false leaves it absent there.
struct RowTag_t {
    // Tag written for this entry.
    C::TagsKey_e key;
    // Table whose first row is read.
    const char* table;
    // Column read from that row.
    const char* column;
    // Whether a receiver publishes the tag.
    bool rx;
    // Whether a transmitter publishes the tag.
    bool tx;
};
// The output-timeout tag is receiver-only, and the four HDMI input audio tags are
// transmitter-only.
constexpr RowTag_t ROW_TAGS[] = {
    {C::TAG_HDMI_OUTPUT_STATE, "HdmiOutput", "hdmioutputEnable", true, true},
    {C::TAG_HDMI_CEC_STANDARD_COMMAND, "HdmiOutput", "hdmioutputCecStandardCommand", true, true},
    {C::TAG_HDMI_CEC_CUSTOM_COMMAND, "HdmiOutput", "hdmioutputCecCustomCommand", true, true},
    {C::TAG_HDMI_OUTPUT_SWITCHING, "Output", "outputVideoMode", true, true},
    {C::TAG_HDMI_OUTPUT_TIMEOUT, "Output", "outputVideoModeTimeout", true, false},
    {C::TAG_HDMI5V_OUTPUT_CLOSE_TIMEOUT, "Output", "outputHdmi5vCloseTimeout", true, true},
    {C::TAG_HDMI_INPUT_AUDIO_TYPE, "HdmiInput", "hdmiinputAudioSourceType", false, true},
    {C::TAG_HDMI_INPUT_AUDIO_BIT_DEPTH, "HdmiInput", "hdmiinputAudioBitDepth", false, true},
    {C::TAG_HDMI_INPUT_AUDIO_SAMPLE_RATE, "HdmiInput", "hdmiinputAudioChannelSamples", false, true},
    {C::TAG_HDMI_INPUT_AUDIO_CHANNEL_NUMBER, "HdmiInput", "hdmiinputAudioChannelNumber", false, true},
    {C::TAG_HDMI_VOLUME, "HdmiOutput", "hdmioutputAudioVolumeControl", true, true},
    {C::TAG_HDMI_AUDIO_MUTE, "HdmiOutput", "hdmioutputAudioOutputMuteEnable", true, true},
    {C::TAG_HDMI_INPUT_CONNECTION_STATUS, "HdmiInput", "hdmiinputConnectionStatus", true, true},
    {C::TAG_RS232_SPEED, "Serial", "serialSpeed", true, true},
    {C::TAG_RS232_DATA_BITS, "Serial", "serialDataBits", true, true},
    {C::TAG_RS232_STOP_BITS, "Serial", "serialStopBits", true, true},
    {C::TAG_RS232_FLOW_CTL, "Serial", "serialFlowControl", true, true},
    {C::TAG_RS232_PARITY, "Serial", "serialParity", true, true},
    {C::TAG_RS232_HEX_MODE, "Serial", "serialCmdHexMode", true, true},
    {C::TAG_RS232_READ_DATA_TIMEOUT, "Serial", "serialReadDataTimeout", true, true},
    {C::TAG_RS232_CLIENT_PORT, "Serial", "serialClientPort", true, true},
};

// Only on a unit with a video wall.
constexpr std::pair<C::TagsKey_e, const char*> VIDEO_WALL_TAGS[] = {
    {C::TAG_VIDEO_WALL_MATRIX_SIZE, "videowallMatrix"},
    {C::TAG_VIDEO_WALL_PANEL_ID, "videowallPanelId"},
    {C::TAG_VIDEO_WALL_PANEL_RESOLUTION, "videowallPanelResolution"},
    {C::TAG_VIDEO_WALL_PANEL_FRAMERATE, "videowallPanelFrameRate"},
    {C::TAG_VIDEO_WALL_PANEL_ROTATION, "videowallPanelRotation"},
    {C::TAG_VIDEO_WALL_LEFT_PIXELS, "videowallLeftPixels"},
    {C::TAG_VIDEO_WALL_RIGHT_PIXELS, "videowallRightPixels"},
    {C::TAG_VIDEO_WALL_TOP_PIXELS, "videowallTopPixels"},
    {C::TAG_VIDEO_WALL_BOTTOM_PIXELS, "videowallBottomPixels"},
    {C::TAG_VIDEOWALL_MODE, "videowallMode"},
};

// Per adapter: keys 35 to 39 from its row, 40 to 42 from its connect-status row.
constexpr std::pair<C::TagsKey_e, const char*> ADAPTER_TAGS[] = {
    {C::TAG_NETWORK_INTERFACE_NAME, "networkadapterAlias"},
    {C::TAG_NETWORK_INTERFACE_MODE, "networkadapterMode"},
    {C::TAG_NETWORK_INTERFACE_IP_ADDRESS, "networkadapterIpAddress"},
    {C::TAG_NETWORK_INTERFACE_SUBNET_MASK, "networkadapterSubnetMask"},
    {C::TAG_NETWORK_INTERFACE_GATEWAY, "networkadapterGateway"},
};
// Read with GetText at the adapter's instance, not from the fetched NetworkAdapter row.
constexpr std::pair<C::TagsKey_e, const char*> CONNECT_TAGS[] = {
    {C::TAG_NETWORK_INTERFACE_LINK_SPEED, "networkconnectLinkSpeedStatus"},
    {C::TAG_NETWORK_INTERFACE_RX_BITRATE, "networkconnectTotalRxBitrate"},
    {C::TAG_NETWORK_INTERFACE_TX_BITRATE, "networkconnectTotalTxBitrate"},
};

// The "eth" number of an adapter name that is "eth" and decimal digits, nothing else (the
// pattern eth(\d+) matched in full); false for any other name and for a number beyond 32 bits,
// which then orders like a name without one.
bool EthIndex(const std::string& name, int32_t& index)
{
    // "eth" alone fails the length test because at least one digit must follow.
    static constexpr const char PREFIX[] = "eth";
    constexpr size_t prefixLength = sizeof(PREFIX) - 1;
    if (name.size() <= prefixLength || name.compare(0, prefixLength, PREFIX) != 0) {
        return false;
    }
    // Held in 64 bits so value * 10 + 9 cannot overflow before the 32-bit test; for example
    // "eth2147483648" fails on its last digit.
    int64_t value = 0;
    for (size_t i = prefixLength; i < name.size(); ++i) {
        const char c = name[i];
        if (c < '0' || c > '9') {
            return false;
        }
        // "eth12" gives 1 and then 12; leading zeros are accepted, so "eth01" gives 1.
        value = value * 10 + (c - '0');
        if (value > std::numeric_limits<int32_t>::max()) {
            return false;
        }
    }
    index = static_cast<int32_t>(value);
    return true;
}

// A row's column as text, converted with ToString("").
std::string Column(const CSF::CParam& row, const char* column)
{
    return row[column].ToString("");
}

} // namespace

// Compares by "eth" number, not by text, so "eth2" sorts before "eth10". If either name has no
// number the result is false, and the pair counts as equal; SortNetworkAdapters only sorts once
// every name has a number.
bool NmosSubsystemController::CompareNetworkAdapters(const std::pair<std::string, CSF::CParam>& left,
                                                     const std::pair<std::string, CSF::CParam>& right)
{
    int32_t leftIndex = 0;
    int32_t rightIndex = 0;
    if (!EthIndex(Column(left.second, "networkadapterName"), leftIndex) ||
        !EthIndex(Column(right.second, "networkadapterName"), rightIndex)) {
        return false;
    }
    return leftIndex < rightIndex;
}

// If any name has no number, the whole list keeps its fetch order rather than being partly sorted.
void NmosSubsystemController::SortNetworkAdapters(std::vector<std::pair<std::string, CSF::CParam>>& adapters)
{
    for (const auto& adapter : adapters) {
        const std::string name = Column(adapter.second, "networkadapterName");
        int32_t index = 0;
        if (!EthIndex(name, index)) {
            // Sorting with a name that has no number would not be a strict order.
            m_Log.debug("Failed to get eth index %s", name.c_str());
            return;
        }
    }
    std::sort(adapters.begin(), adapters.end(), &NmosSubsystemController::CompareNetworkAdapters);
}

void NmosSubsystemController::DeviceConfig()
{
    // One array of table names, in DEVICE_TABLES order, so all tables come back from a single
    // GetGroups call keyed by table name.
    CSF::CParam names = CSF::CParam::MakeArray();
    for (const char* table : DEVICE_TABLES) {
        names.AddParam(CSF::CParam(table));
    }
    const CSF::CParam tables = m_DataEngine->GetGroups(REQUESTER, names, GROUP_INST, false).Val();
    // A unit in any mode other than receiver is treated as a transmitter.
    const bool receiver = GetUInt("unitMode", GROUP_INST) == UNIT_MODE_RECEIVER;
    // The control interface comes from the nmosNic parameter. The address is the IP of the
    // general-config NIC with the same name, and it stays empty when none matches; the empty value
    // is still published and written to the row.
    const std::string interface =
        CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(GetUInt("nmosNic", GROUP_INST)));
    std::string address;
    std::string nodeName;
    {
        // Only copies are taken under this lock, so it is released before the data engine is used
        // again.
        std::lock_guard<std::mutex> lock(m_GeneralConfigLock);
        nodeName = m_GeneralConfig.name;
        for (const auto& nic : m_GeneralConfig.nics) {
            if (nic.name == interface) {
                address = nic.ip.ToString();
                break;
            }
        }
    }

    Nmos::Tags_t tags;
    // Appends to the tag's value list, so keys added once per adapter, USB device or command build
    // parallel lists in call order.
    auto add = [&tags](TagsKey_e key, const std::string& value) {
        tags[NmosRecordBuild::TagName(TAG_TYPE_DEVICE, key)].push_back(value);
    };
    add(TAG_DEVICE_TYPE, receiver ? "RX" : "TX");
    add(TAG_DEVICE_NMOS_INTERFACE, interface);
    add(TAG_DEVICE_NMOS_IP_ADDRESS, address);
    for (const ParamTag_t& tag : PARAM_TAGS) {
        const char* name = receiver ? tag.rx : tag.tx;
        if (name != nullptr) {
            add(tag.key, GetText(name, tag.inst));
        }
    }
    // Read at the "Profile" instance rather than at GROUP_INST.
    add(TAG_DEVICE_REMOTE_PROFILE_FILE_STATUS, GetText("uploadFileStatus", CSF::COid::Str2Oid("Profile", false)));
    for (TagsKey_e key : FIXED_ONE_TAGS) {
        add(key, "1");
    }

    // Adapters in "eth" number order, each with its connect-status row.
    const CSF::CParam& adapterRows = tables["NetworkAdapter"];
    std::vector<std::pair<std::string, CSF::CParam>> adapters;
    // Each row is paired with its instance key, which becomes TAG_NETWORK_INTERFACE_INST and the
    // key of m_NicTags and m_NicOrder.
    for (size_t i = 0; i < adapterRows.Length(); ++i) {
        adapters.emplace_back(adapterRows.GetKey(i), adapterRows[i]);
    }
    SortNetworkAdapters(adapters);
    std::map<std::string, std::map<TagsKey_e, std::string>> nicTags;
    // stored is a std::map, so one adapter's values are added in TagsKey_e order and its instance
    // tag last. Position i of every network list therefore belongs to the i-th adapter in sorted
    // order.
    for (const auto& [inst, row] : adapters) {
        std::map<TagsKey_e, std::string>& stored = nicTags[inst];
        for (const auto& [key, column] : ADAPTER_TAGS) {
            stored[key] = Column(row, column);
        }
        // The connect-status columns do not carry their list's name, so the table fetch leaves
        // them out: they are read at the adapter's instance.
        for (const auto& [key, column] : CONNECT_TAGS) {
            stored[key] = GetText(column, inst);
        }
        for (const auto& [key, value] : stored) {
            add(key, value);
        }
        add(TAG_NETWORK_INTERFACE_INST, inst);
    }
    // Counts every fetched row, which is the same number of adapters added above whether or not
    // sorting succeeded.
    add(TAG_DEVICE_NETWORK_COUNT, std::to_string(adapterRows.Length()));

    const CSF::CParam& usbRows = tables["UsbDevice"];
    add(TAG_DEVICE_USBDEVICE_PRODUCT_COUNT, std::to_string(usbRows.Length()));
    // With no USB devices, one empty product is still added so the tag exists next to a count of
    // 0.
    if (usbRows.Length() == 0) {
        add(TAG_DEVICE_USBDEVICE_PRODUCT, "");
    }
    for (size_t i = 0; i < usbRows.Length(); ++i) {
        add(TAG_DEVICE_USBDEVICE_PRODUCT, Column(usbRows[i], "usbdeviceProduct"));
    }

    for (const RowTag_t& tag : ROW_TAGS) {
        if (receiver ? tag.rx : tag.tx) {
            // Always the first row of the named table; other rows are ignored.
            add(tag.key, Column(tables[tag.table][0], tag.column));
        }
    }

    const CSF::CParam& commandRows = tables["SerialCustomerCmd"];
    // Maps each command's instance key to its row position, for later updates of these parallel
    // lists.
    std::map<std::string, unsigned long> commandIndex;
    for (size_t i = 0; i < commandRows.Length(); ++i) {
        const CSF::CParam& row = commandRows[i];
        add(TAG_RS232_CUSTOMER_CMD_NAME, Column(row, "serialcustomercmdName"));
        add(TAG_RS232_CUSTOMER_RAW_CMD, Column(row, "serialcustomercmdRawCmd"));
        add(TAG_RS232_CUSTOMER_HEX_MODE, Column(row, "serialcustomercmdHexMode"));
        add(TAG_RS232_CUSTOMER_INST, commandRows.GetKey(i));
        commandIndex[commandRows.GetKey(i)] = i;
    }
    // The count is the map's size, which equals the row count when the instance keys are distinct.
    add(TAG_RS232_CUSTOMER_CMD_COUNT, std::to_string(commandIndex.size()));

    const CSF::CParam& wallRows = tables["VideoWall"];
    // The video-wall tags are added only when the table has a row, and only from its first row.
    if (wallRows.Length() > 0) {
        for (const auto& [key, column] : VIDEO_WALL_TAGS) {
            add(key, Column(wallRows[0], column));
        }
    }

    {
        // All device state is replaced in one locked step, so a reader holding this mutex never
        // sees tags from one run with an adapter order from another.
        XP::CMutexLocker lock(m_ResourceMutex);
        m_Device.deviceName = DEVICE_NAME;
        m_Device.label = nodeName;
        m_Device.tags = std::move(tags);
        // Rebuilt in sorted order. m_NicTags below is overwritten one instance at a time instead
        // of being cleared.
        m_NicOrder.clear();
        for (const auto& adapter : adapters) {
            m_NicOrder.push_back(adapter.first);
        }
        for (auto& [inst, values] : nicTags) {
            m_NicTags[inst] = std::move(values);
        }
        m_SerialCmdIndex = std::move(commandIndex);
    }

    // The device is published before the side builders run. Connection records are built only when
    // the IPMX config call returns true, while the HDMI output or input records are always built.
    if (receiver) {
        if (IpmxInputConfig()) {
            NmosReceiverConnectionConfig();
        }
        NmosOutputConfig();
    } else {
        if (IpmxOutputConfig()) {
            NmosConnectionConfig();
        }
        NmosInputConfig();
    }

    // The unit's own row at ".0", built from the address and node name used for the tags; the
    // insert result is not checked.
    CSF::CParam row = CSF::CParam::MakeObject();
    row["nmosdeviceIp"] = CSF::CParam(address);
    row["nmosdevicePort"] = CSF::CParam(GetText("nmosPort", GROUP_INST));
    row["nmosdeviceName"] = CSF::CParam(nodeName);
    row["nmosdeviceMode"] = CSF::CParam(GetText("unitMode", GROUP_INST));
    row["nmosdeviceSupportRs232"] = CSF::CParam("1");
    (void)m_DataEngine->InsertRow("NmosDevice", GROUP_INST, GROUP_INST, row, CSF::CParam(), CSF::CParam());
}
