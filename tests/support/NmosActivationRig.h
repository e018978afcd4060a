#pragma once
// A transmitter's or receiver's NmosSubsystemController with its records built from IpmxOutput
// or IpmxInput rows (groups 1 and 2, both paths, video, audio and ancillary data) and one network
// adapter (eth0 at 127.0.0.1); the owners of the parameters that IS-05 activations operate, which
// record every operation as "name inst=value" in order; and peers as peer discovery leaves them:
// the peer device, its NmosDevice row, the NmosDeviceStream row of a video stream, and the stream
// maps. The event thread runs only once the test starts the controller; until then tests run the
// actions on their own thread through Access().
//
//   TestSupport::NmosActivationRig rig(TestSupport::NmosActivationRig::RECEIVER);
//   rig.AddPeer({"peer-a", "10.0.0.62", 8080, {{"1.1.1", "dev-a", 1, 2}}});
//   rig.Access().ReceiveResourceStatus(status);
//   EXPECT_EQ(rig.Ops(), (std::vector<std::string>{"inputselectionIpGroup .0=2", ...}));
#include "csf/ICsfHandler.h"
#include "nmos/NmosSubsystemController.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class NmosActivationRig {
public:
    enum Side_e { TRANSMITTER, RECEIVER };

    // One stream of a peer: its id (dotted, no leading dot), device id, media type, channel and
    // the tags of the stream as JSON object text ("" for none).
    struct PeerStream_t {
        std::string id;
        std::string deviceId;
        uint32_t mediaType = 1;
        uint32_t channel = 1;
        std::string tags;
    };
    // A peer: streams go to its senders (the local receivers connect to them) or its receivers.
    struct Peer_t {
        std::string key;
        std::string ip;
        int32_t port = 0;
        std::vector<PeerStream_t> senders;
        std::vector<PeerStream_t> receivers;
    };

    explicit NmosActivationRig(Side_e side);
    ~NmosActivationRig();
    NmosActivationRig(const NmosActivationRig&) = delete;
    NmosActivationRig& operator=(const NmosActivationRig&) = delete;

    NmosControllerRig& Rig() { return m_Rig; }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    NmosSubsystemController& Controller() { return *m_Controller; }
    NmosControllerAccess& Access() { return *m_Access; }
    std::string Get(const std::string& name, const std::string& inst) { return m_Rig.Csf().Get(name, inst); }

    // Operations the owners executed, "name inst=value", oldest first.
    std::vector<std::string> Ops() const;
    void ClearOps();

    // Records the peer as discovery would: m_P2pDevices, the NmosDevice row (address, port), a
    // NmosDeviceStream row for each video stream (its channel), m_StreamRows and m_PeerSenders.
    void AddPeer(const Peer_t& peer);
    // The NmosDeviceStream row and m_StreamRows key of a stream id: "." + id.
    static std::string Key(const std::string& id) { return "." + id; }
    // The NmosDevice row of a peer key.
    static std::string DeviceRow(const std::string& key);

private:
    class RecordingOwner : public CSF::ICsfHandler {
    public:
        CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
        std::vector<std::string> Ops() const;
        void Clear();

    private:
        mutable std::mutex m_Lock;
        std::vector<std::string> m_Ops;
    };

    void AddStream(const Peer_t& peer, const PeerStream_t& stream, NmosStreamType_e type);

    NmosControllerRig m_Rig;
    RecordingOwner m_Owner;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
};

} // namespace TestSupport
