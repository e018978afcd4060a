/*
 * Builds one side of an IS-05 activation test on an NmosControllerRig. The constructor first
 * writes and rereads the base features. It then creates the groups and the IpmxOutput or IpmxInput
 * rows, with a RecordingOwner as their owner, adds one loopback adapter and sets unitMode. Only
 * then does it make the controller and run its record builders. The owner appends each operation
 * it is given as text under its own mutex. AddPeer and AddStream fill the controller's peer maps
 * and the NmosDevice and NmosDeviceStream rows directly.
 */
#include "support/NmosActivationRig.h"

#include "core/DiscoverFeatures.h"
#include "csf/COpS.h"
#include "csf/CServerDataEngine.h"
#include "support/UnitSetup.h"

namespace TestSupport {

namespace {

// Twelve row instances: first digit 1 or 2, second 1 or 2, third 1 to 3, last always 1. The
// transmitter files each one under the IpmxOutput list of its first digit, so .2.1.3.1 goes under
// list .2.
const char* const OUTPUT_ROWS[] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".1.2.1.1", ".1.2.2.1", ".1.2.3.1",
                                   ".2.1.1.1", ".2.1.2.1", ".2.1.3.1", ".2.2.1.1", ".2.2.2.1", ".2.2.3.1"};
// The same twelve instances for the receiver side, all filed under the single IpmxInput list .0.
const char* const INPUT_ROWS[] = {".1.1.1.1", ".1.1.2.1", ".1.1.3.1", ".1.2.1.1", ".1.2.2.1", ".1.2.3.1",
                                  ".2.1.1.1", ".2.1.2.1", ".2.1.3.1", ".2.2.1.1", ".2.2.2.1", ".2.2.3.1"};

} // namespace

// Accepts every operation without acting on it and returns a default-constructed CRet. The record
// joins label, instance and value, e.g. "inputselectionIpGroup .0=2".
CSF::CRet NmosActivationRig::RecordingOwner::ExecuteOp(CSF::COpS& op, CSF::CTxnS&, CSF::CServerDataEngine&)
{
    // The lock keeps ExecuteOp, Ops and Clear exclusive of each other, so the test can read the
    // list while operations arrive on another thread.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Ops.push_back(op.Label() + " " + op.Inst().OidStr() + "=" + op.Value().ToString());
    return CSF::CRet();
}

// Returns a copy taken under the lock, so the caller can compare it while recording goes on.
std::vector<std::string> NmosActivationRig::RecordingOwner::Ops() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Ops;
}

void NmosActivationRig::RecordingOwner::Clear()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Ops.clear();
}

// Every row and unitMode are written before the controller is made, because the builders run at
// the end read them.
NmosActivationRig::NmosActivationRig(Side_e side)
{
    CSF::CServerDataEngine& engine = Engine();
    (void)m_Rig.Csf().Root().WriteFile(DiscoverFeatures::BASE_FEATURES_FILE, BaseFeatures(true, true));
    // Rereads the features file written just above, so that set is in effect before any group or
    // controller exists.
    DiscoverFeatures::Instance()->DiscoverBaseFeatures();
    // m_Owner is given as owner of every group and list here, so operations on their parameters
    // reach RecordingOwner::ExecuteOp and are recorded.
    for (const char* inst : {".1", ".2"}) {
        (void)engine.CreateGroup("VideoEncode", inst, &m_Owner);
    }
    (void)engine.CreateGroup("St2110OutputAudio", ".1", &m_Owner);
    (void)engine.CreateGroup("AudioEncode", ".1", &m_Owner);
    (void)engine.CreateGroup("InputSelection", ".0", &m_Owner);
    const bool transmitter = side == TRANSMITTER;
    // Column names are the prefix plus a suffix, e.g. ipmxoutputState on the transmitter and
    // ipmxinputState on the receiver.
    const std::string prefix = transmitter ? "ipmxoutput" : "ipmxinput";
    if (transmitter) {
        (void)engine.CreateList("IpmxOutput", ".1", &m_Owner);
        (void)engine.CreateList("IpmxOutput", ".2", &m_Owner);
    } else {
        (void)engine.CreateList("IpmxInput", ".0", &m_Owner);
    }
    // Each row gets State and Connector set to "1".
    for (const char* inst : transmitter ? OUTPUT_ROWS : INPUT_ROWS) {
        CSF::CParam data = CSF::CParam::MakeObject();
        data[prefix + "State"] = CSF::CParam("1");
        data[prefix + "Connector"] = CSF::CParam("1");
        const CSF::COid row(inst);
        // The transmitter takes the list instance from the row's first digit, e.g. .1.2.3.1 goes
        // in list .1; the receiver uses .0 for all.
        const std::string list = transmitter ? CSF::COid(row.GetDigitL(0)).OidStr() : std::string(".0");
        (void)engine.InsertRow(transmitter ? "IpmxOutput" : "IpmxInput", list, row, data);
    }
    // The node's one interface, on loopback, so a started node serves and takes connections.
    CSF::CParam adapter = CSF::CParam::MakeObject();
    adapter["networkadapterName"] = CSF::CParam("eth0");
    adapter["networkadapterIpAddress"] = CSF::CParam("127.0.0.1");
    (void)engine.InsertRow("NetworkAdapter", ".0", ".1", adapter);
    (void)engine.UpdateVar("unitMode", ".0", transmitter ? "2" : "1");
    m_Controller = m_Rig.MakeController();
    m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
    // The builders run here on the constructor's thread while the event thread is still stopped,
    // so records exist before the test acts.
    if (transmitter) {
        (void)m_Access->IpmxOutputConfig();
        m_Access->NmosConnectionConfig();
    } else {
        (void)m_Access->IpmxInputConfig();
        m_Access->NmosReceiverConnectionConfig();
    }
}

// Releases m_Access first because it holds a reference to the controller, then the controller,
// both before m_Owner and m_Rig are destroyed.
NmosActivationRig::~NmosActivationRig()
{
    m_Access.reset();
    m_Controller.reset();
}

std::vector<std::string> NmosActivationRig::Ops() const
{
    return m_Owner.Ops();
}

void NmosActivationRig::ClearOps()
{
    m_Owner.Clear();
}

// Converts the peer key with Str2Oid (second argument true); AddPeer uses the result as the peer's
// NmosDevice row instance.
std::string NmosActivationRig::DeviceRow(const std::string& key)
{
    return CSF::COid::Str2Oid(key, true).OidStr();
}

// Stores the device under peer.key in PeerDevices, replacing any peer with the same key. It then
// inserts the NmosDevice row and adds each sender's stream maps before each receiver's.
void NmosActivationRig::AddPeer(const Peer_t& peer)
{
    Nmos::NmosBroadcaster::DeviceInfo_t device;
    device.ip = peer.ip;
    device.port = peer.port;
    device.name = peer.key;
    // One loop serves both lists; comparing the list pointer decides whether the info goes to
    // device.senders or device.receivers.
    for (const auto* list : {&peer.senders, &peer.receivers}) {
        for (const PeerStream_t& stream : *list) {
            Nmos::NmosBroadcaster::StreamInfo_t info;
            info.id = stream.id;
            info.deviceId = stream.deviceId;
            info.mediaType = static_cast<int32_t>(stream.mediaType);
            (list == &peer.senders ? device.senders : device.receivers).push_back(info);
            // Tags are keyed by stream id and stored only when non-empty, so a stream with ""
            // leaves no tags entry.
            if (!stream.tags.empty()) {
                device.tags[stream.id] = stream.tags;
            }
        }
    }
    // Counts are taken after both loops, e.g. two senders and one receiver give 2 and 1.
    device.senderCount = static_cast<int32_t>(device.senders.size());
    device.receiverCount = static_cast<int32_t>(device.receivers.size());
    m_Access->PeerDevices()[peer.key] = device;
    CSF::CParam row = CSF::CParam::MakeObject();
    row["nmosdeviceIp"] = CSF::CParam(peer.ip);
    // The port is stored as decimal text, e.g. 8080 becomes "8080".
    row["nmosdevicePort"] = CSF::CParam(std::to_string(peer.port));
    (void)Engine().InsertRow("NmosDevice", ".0", DeviceRow(peer.key), row);
    for (const PeerStream_t& stream : peer.senders) {
        AddStream(peer, stream, NMOS_STREAM_TYPE_SENDER);
    }
    for (const PeerStream_t& stream : peer.receivers) {
        AddStream(peer, stream, NMOS_STREAM_TYPE_RECEIVER);
    }
}

// Only a stream of media type 1 gets an NmosDeviceStream row (status "2" and its channel), keyed
// by Key(id), e.g. id 1.1.1 gives row .1.1.1.
void NmosActivationRig::AddStream(const Peer_t& peer, const PeerStream_t& stream, NmosStreamType_e type)
{
    if (stream.mediaType == 1) {
        CSF::CParam row = CSF::CParam::MakeObject();
        row["nmosdevicestreamStatus"] = CSF::CParam("2");
        row["nmosdevicestreamChannel"] = CSF::CParam(std::to_string(stream.channel));
        (void)Engine().InsertRow("NmosDeviceStream", ".0", Key(stream.id), row);
    }
    // The record key is built from channel and media type. A later stream with the same peer,
    // device, channel and type overwrites the stored id.
    const std::string record = CSF::COid(stream.channel, stream.mediaType).OidStr();
    m_Access->PeerStreamIds()[peer.key][stream.deviceId][record] = stream.id;
    // StreamRows uses the same Key(id) as the NmosDeviceStream row, so both lookups of a stream
    // agree.
    m_Access->PeerStreamRows()[Key(stream.id)] =
        NmosSubsystemController::StreamRow_t(peer.key, type, static_cast<StreamChannel_e>(stream.channel),
                                             stream.deviceId, static_cast<Nmos::MediaType_e>(stream.mediaType));
}

} // namespace TestSupport
