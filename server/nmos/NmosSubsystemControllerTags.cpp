// Tags that follow their parameters while the node runs: the event thread writes the new value
// into the record the parameter instance feeds and hands the record to the node library again.
#include "nmos/NmosSubsystemController.h"

#include "core/CommonInterface.h"
#include "nmos/NmosTagKeys.h"
#include "nmos/internal/NmosRecordBuild.h"

#include <log4cpp/Category.hh>

namespace {

// Only every fifth change of either bit rate reaches the node: they change every second.
constexpr int32_t BITRATE_SAMPLE = 5;

using C = NmosSubsystemController;

// The range test counts as a per-adapter key every key whose enum value lies between these two. A
// key declared outside that span is written as a plain single-value device tag.
bool IsNetworkInterfaceKey(C::TagsKey_e key)
{
    return key >= C::TAG_NETWORK_INTERFACE_NAME && key <= C::TAG_NETWORK_INTERFACE_TX_BITRATE;
}

// These tags hold one entry per serial command instance and are changed in place by position, not
// rebuilt.
bool IsCustomerCommandKey(NmosSubsystemController::TagsKey_e key)
{
    return key == C::TAG_RS232_CUSTOMER_CMD_NAME || key == C::TAG_RS232_CUSTOMER_RAW_CMD ||
           key == C::TAG_RS232_CUSTOMER_HEX_MODE;
}

// The tag becomes exactly the one text; a key without a name in the tables is left alone.
void WriteTag(Nmos::Tags_t& tags, NmosSubsystemController::TagType_e type, NmosSubsystemController::TagsKey_e key,
              const std::string& value)
{
    // An empty name from the tables means the key has no tag of this type, so nothing is written.
    const std::string name = NmosRecordBuild::TagName(type, key);
    if (!name.empty()) {
        // Replaces the whole vector, so any earlier values of a multi-value tag are lost.
        tags[name] = {value};
    }
}

// The record under the instance that index gives for lookup, or null.
template <typename Record>
Record* Find(const std::map<std::string, CSF::COid>& index, std::map<std::string, Record>& records,
             const std::string& lookup)
{
    // The first step maps the parameter key to the record's instance; the second finds the record
    // by that instance's text. A miss in either step yields null and no update.
    const auto entry = index.find(lookup);
    if (entry == index.end()) {
        return nullptr;
    }
    const auto record = records.find(entry->second.OidStr());
    return record == records.end() ? nullptr : &record->second;
}

} // namespace

// One counter per direction, shared by every adapter, so the fifth RX change from any adapter
// passes. The counter reads 1 to 4 and returns false, and at 5 it returns true and resets. Keys
// other than the two bit rates always pass.
bool NmosSubsystemController::SampleBitrate(TagsKey_e key)
{
    int32_t* count = key == TAG_NETWORK_INTERFACE_RX_BITRATE   ? &m_RxBitrateTagCount
                     : key == TAG_NETWORK_INTERFACE_TX_BITRATE ? &m_TxBitrateTagCount
                                                               : nullptr;
    if (count == nullptr) {
        return true;
    }
    if (++*count % BITRATE_SAMPLE != 0) {
        return false;
    }
    *count = 0;
    return true;
}

// Gives the last value UpdateDeviceTag stored for this adapter and key, or "" when the adapter has
// not reported it yet. That "" still fills the adapter's position in the list.
std::string NmosSubsystemController::StoredNicTag(const std::string& adapter, TagsKey_e key) const
{
    const auto values = m_NicTags.find(adapter);
    if (values == m_NicTags.end()) {
        return "";
    }
    const auto value = values->second.find(key);
    return value == values->second.end() ? "" : value->second;
}

void NmosSubsystemController::UpdateDeviceTag(const std::string&, const std::string& inst, const std::string& value,
                                              TagsKey_e key)
{
    if (!SampleBitrate(key)) {
        return;
    }
    // The adapter and NIC parameters are read before the lock is taken. The NMOS address tag
    // follows only the adapter that nmosNic selects.
    bool nmosAdapter = false;
    if (key == TAG_NETWORK_INTERFACE_IP_ADDRESS) {
        const std::string nmosNic =
            CommonInterface::GetTranslateNetworkName(static_cast<NetworkConnector_e>(GetUInt("nmosNic", ".0")));
        nmosAdapter = GetText("networkadapterName", inst) == nmosNic;
    }
    // Held across the edit and the push, so m_Device and m_NicTags change together.
    XP::CMutexLocker lock(m_ResourceMutex);
    Nmos::Tags_t& tags = m_Device.tags;
    if (IsNetworkInterfaceKey(key)) {
        // Position i of every adapter tag, "networkInterfaceInst" included, is the same
        // adapter: the one at i in the order the device record was built with.
        std::vector<std::string>& list = tags[NmosRecordBuild::TagName(TAG_TYPE_DEVICE, key)];
        // The list is rebuilt in m_NicOrder each time, so positions stay aligned across tags.
        // Example: with order {A, B} and value "x" for B, it becomes {stored A, "x"}. An adapter
        // missing from m_NicOrder is left out of the list but is still stored below.
        list.clear();
        for (const std::string& adapter : m_NicOrder) {
            if (adapter == inst) {
                list.push_back(value);
                continue;
            }
            list.push_back(StoredNicTag(adapter, key));
        }
        if (nmosAdapter) {
            WriteTag(tags, TAG_TYPE_DEVICE, TAG_DEVICE_NMOS_IP_ADDRESS, value);
        }
        // Stored after the list is built, so later updates from other adapters repeat this value
        // at its position.
        m_NicTags[inst][key] = value;
    } else if (IsCustomerCommandKey(key)) {
        const auto position = m_SerialCmdIndex.find(inst);
        std::vector<std::string>& list = tags[NmosRecordBuild::TagName(TAG_TYPE_DEVICE, key)];
        // An unknown instance or a position past the list's end changes nothing, but the device is
        // still pushed below.
        if (position != m_SerialCmdIndex.end() && position->second < list.size()) {
            list[position->second] = value;
        }
    } else {
        WriteTag(tags, TAG_TYPE_DEVICE, key, value);
    }
    // Every branch ends in a full device update, even when no tag changed.
    m_NmosConfigurator.UpdateDevice(Nmos::UPDATE_UPDATE, m_Device, true);
}

void NmosSubsystemController::UpdateStreamTag(const std::string& name, const CSF::COid& inst, const std::string& value,
                                              TagsKey_e key)
{
    const std::string text = inst.OidStr();
    // Digit 2 of the instance is its IPMX type. Any other type is ignored.
    switch (inst.GetDigitL(2)) {
    case IpmxCommon::IPMX_TYPE_VIDEO: UpdateVideoTag(name, text, value, TAG_TYPE_STREAM, key); break;
    case IpmxCommon::IPMX_TYPE_AUDIO: UpdateAudioTag(name, text, value, TAG_TYPE_STREAM, key); break;
    case IpmxCommon::IPMX_TYPE_DATA: UpdateAncTag(name, text, value, TAG_TYPE_STREAM, key); break;
    default: break;
    }
}

void NmosSubsystemController::UpdateVideoTag(const std::string& name, const std::string& inst, const std::string& value,
                                             TagType_e type, TagsKey_e key)
{
    // The tag-var maps are keyed by the parameter name followed by the instance text.
    const std::string lookup = name + inst;
    if (Nmos::VideoSender_t* sender = Find(m_VideoSenderTagVars, m_VideoSenders, lookup)) {
        WriteTag(sender->tags, type, key, value);
        m_NmosConfigurator.UpdateVideoSender(Nmos::UPDATE_UPDATE, *sender, true, false);
        if (name == "ipmxoutputStreamMode") {
            // A stream mode change gets a second push of the same sender with the two flags
            // reversed.
            m_NmosConfigurator.UpdateVideoSender(Nmos::UPDATE_UPDATE, *sender, false, true);
        }
    }
    Nmos::VideoReceiver_t* receiver = Find(m_VideoReceiverTagVars, m_VideoReceivers, lookup);
    if (receiver == nullptr) {
        return;
    }
    std::vector<Nmos::VideoReceiver_t*> receivers = {receiver};
    // With the JPEG XS path the second group's video receiver shows the unit's video tags too.
    const auto second = m_VideoReceivers.find(".2.1");
    // Applies only to video-type tags. The group-2 receiver is added as well as the one found by
    // lookup.
    if (m_Feature1Supported && type == TAG_TYPE_VIDEO && second != m_VideoReceivers.end()) {
        receivers.push_back(&second->second);
    }
    for (Nmos::VideoReceiver_t* each : receivers) {
        WriteTag(each->tags, type, key, value);
        m_NmosConfigurator.UpdateVideoReceiver(Nmos::UPDATE_UPDATE, *each, true, false);
        if (name == "ipmxinputStreamMode") {
            m_NmosConfigurator.UpdateVideoReceiver(Nmos::UPDATE_UPDATE, *each, false, true);
        }
    }
}

void NmosSubsystemController::UpdateAudioTag(const std::string& name, const std::string& inst, const std::string& value,
                                             TagType_e type, TagsKey_e key)
{
    const std::string lookup = name + inst;
    if (Nmos::AudioSender_t* sender = Find(m_AudioSenderTagVars, m_AudioSenders, lookup)) {
        WriteTag(sender->tags, type, key, value);
        m_NmosConfigurator.UpdateAudioSender(Nmos::UPDATE_UPDATE, *sender, true, false);
    }
    // One parameter can feed several audio receivers, so this map holds a list of targets. Targets
    // without a record are skipped.
    const auto targets = m_AudioReceiverTagVars.find(lookup);
    if (targets == m_AudioReceiverTagVars.end()) {
        return;
    }
    for (const CSF::COid& target : targets->second) {
        const auto receiver = m_AudioReceivers.find(target.OidStr());
        if (receiver != m_AudioReceivers.end()) {
            WriteTag(receiver->second.tags, type, key, value);
            m_NmosConfigurator.UpdateAudioReceiver(Nmos::UPDATE_UPDATE, receiver->second, true, false);
        }
    }
}

void NmosSubsystemController::UpdateAncTag(const std::string& name, const std::string& inst, const std::string& value,
                                           TagType_e type, TagsKey_e key)
{
    const std::string lookup = name + inst;
    if (Nmos::AncSender_t* sender = Find(m_AncSenderTagVars, m_AncSenders, lookup)) {
        WriteTag(sender->tags, type, key, value);
        m_NmosConfigurator.UpdateAncSender(Nmos::UPDATE_UPDATE, *sender, true);
    }
    if (Nmos::AncReceiver_t* receiver = Find(m_AncReceiverTagVars, m_AncReceivers, lookup)) {
        WriteTag(receiver->tags, type, key, value);
        m_NmosConfigurator.UpdateAncReceiver(Nmos::UPDATE_UPDATE, *receiver, true);
    }
}

void NmosSubsystemController::UpdateTagsOf(const std::string& name, const std::string& inst, const std::string& value)
{
    // Entries keyed by the name alone are tried first; only when there are none is the name
    // followed by the instance looked up.
    auto range = m_TagVars.equal_range(name);
    if (range.first == range.second) {
        range = m_TagVars.equal_range(name + inst);
    }
    for (auto entry = range.first; entry != range.second; ++entry) {
        // While startup is unfinished, the node is stopped or updates are disabled, each change is
        // dropped, not queued.
        if (!CheckStartUpFlag() || !m_NmosStarted.load() || !m_TagUpdateEnabled.load()) {
            continue;
        }
        // Each entry is a (type, key) pair, so one parameter can feed several tags of different
        // types.
        const auto [type, key] = entry->second;
        switch (type) {
        case TAG_TYPE_DEVICE: UpdateDeviceTag(name, inst, value, key); break;
        // Stream tags need the instance parsed to find its IPMX type; the other types pass it on
        // as text.
        case TAG_TYPE_STREAM: UpdateStreamTag(name, CSF::COid(inst), value, key); break;
        case TAG_TYPE_VIDEO: UpdateVideoTag(name, inst, value, TAG_TYPE_VIDEO, key); break;
        case TAG_TYPE_AUDIO: UpdateAudioTag(name, inst, value, TAG_TYPE_AUDIO, key); break;
        default: break;
        }
    }
}

void NmosSubsystemController::HandleTagUpdateEnable(const std::string&, const std::string&, const std::string& value)
{
    // Any value other than ENABLE_ON turns tag updates off.
    m_TagUpdateEnabled = SettingNumber(value) == ENABLE_ON;
}

void NmosSubsystemController::HandleNameserver(const std::string&, const std::string&, const std::string&)
{
    // Before startup completes, a nameserver change is ignored rather than deferred.
    if (CheckStartUpFlag()) {
        ReRegister();
    }
}
