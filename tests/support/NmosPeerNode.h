#pragma once
// A unit's node as a peer sees it, without a controller: a bare node library object made under
// a device root of its own (its ids come from its root's seed), on eth0 at 127.0.0.1, a free
// port, and short registration and request intervals over the shared DNS-SD fake. Its own peer
// discovery is off. A transmitter (the default) has the device "R-KTX-4" labelled "unit-tx", a
// video sender "Video_sender.1" to 239.10.0.1:5004 (stream mode 2, unicast) and an audio sender
// "Audio_sender.1" to 239.10.0.2:5006. A receiver has the device "R-KRX-4" labelled "unit-rx"
// and only the two video receivers a receiver unit's controller builds: "Video_receiver.1" on
// the JPEG XS path and "Video_receiver.2" on the H.264/H.265 path, with or without the
// "streamInst" tags of their rows (".1.1.1.1", ".2.1.1.1").
//
//   TestSupport::NmosPeerNode tx(dnsSd);
//   ASSERT_TRUE(tx.Start());               // serves, and is announced as "unit-tx"
//   access.Configurator().SetRegistrationSeams(dnsSd, TestSupport::NmosPeerNode::FastRegistration());
#include "nmos/NmosConfigurator.h"
#include "support/FakeDnsSd.h"

#include <memory>
#include <string>

namespace TestSupport {

class NmosPeerNode {
public:
    enum Unit_e { UNIT_TRANSMITTER, UNIT_RECEIVER_TAGGED, UNIT_RECEIVER_UNTAGGED };

    explicit NmosPeerNode(std::shared_ptr<FakeDnsSd> dnsSd, Unit_e unit = UNIT_TRANSMITTER);
    ~NmosPeerNode();
    NmosPeerNode(const NmosPeerNode&) = delete;
    NmosPeerNode& operator=(const NmosPeerNode&) = delete;

    Nmos::NmosConfigurator& Node() { return *m_Node; }
    // Starts serving and announces the node under "_nmos-node._tcp" in "local" by its label;
    // false when it cannot serve.
    bool Start();
    // Points the video sender at another group, as the unit does when its destination changes.
    void MoveVideo(const char* destination);

    static Nmos::RegistrationClient::Options_t FastRegistration();
    static Nmos::PeerDiscovery::Options_t FastDiscovery();

private:
    void AddSenders();
    void AddReceivers(bool tagged);

    std::shared_ptr<FakeDnsSd> m_DnsSd;
    std::string m_Name;
    std::unique_ptr<Nmos::NmosConfigurator> m_Node;
};

} // namespace TestSupport
