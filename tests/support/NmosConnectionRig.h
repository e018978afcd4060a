#pragma once
// A started node for the IS-05 tests: one device, the records a test adds (a video sender and
// receiver of two legs, an audio sender of one), the URL of a path and the resource statuses
// the node reported, in order:
//
//   TestSupport::NmosConnectionRig rig;
//   rig.AddVideoReceiver("Video_receiver.1");
//   rig.Http().Request("PATCH", rig.Url(rig.ReceiverPath("Video_receiver.1") + "staged"), body);
//   ASSERT_TRUE(rig.WaitForStatuses(1));
#include "nmos/NmosConfigurator.h"
#include "support/NmosHttpClient.h"
#include "support/TempRoot.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class NmosConnectionRig {
public:
    // The primary adapter "eth0" has 127.0.0.1, the secondary "eth1" 127.0.0.2.
    NmosConnectionRig();
    ~NmosConnectionRig();

    // Video legs 239.1.1.1:5004 and 239.2.1.1:5006, payload 112, source ports 8000/8001.
    Nmos::VideoSender_t VideoSender(const std::string& id, bool twoLegs = true) const;
    Nmos::AudioSender_t AudioSender(const std::string& id) const;
    Nmos::VideoReceiver_t VideoReceiver(const std::string& id, bool twoLegs = true) const;
    void AddVideoSender(const std::string& id, bool twoLegs = true);
    void AddAudioSender(const std::string& id);
    void AddVideoReceiver(const std::string& id, bool twoLegs = true);

    Nmos::NmosConfigurator& Node() { return m_Node; }
    NmosHttpClient& Http() { return m_Http; }
    const TempRoot& Root() const { return m_Root; }
    std::string Url(const std::string& path) const;
    // "/x-nmos/connection/v1.1/single/senders/<uuid>/" of a record id.
    std::string SenderPath(const std::string& id) const;
    std::string ReceiverPath(const std::string& id) const;
    std::string Uuid(const std::string& kind, const std::string& id) const;

    std::vector<Nmos::NmosBroadcaster::ResourceStatus_t> Statuses() const;
    // True once at least count statuses arrived (bounded wait).
    bool WaitForStatuses(size_t count) const;

private:
    void OnStatus(const Nmos::NmosBroadcaster::ResourceStatus_t& status);

    TempRoot m_Root;
    Nmos::NmosConfigurator m_Node;
    NmosHttpClient m_Http;
    mutable std::mutex m_Lock;
    std::vector<Nmos::NmosBroadcaster::ResourceStatus_t> m_Statuses;
};

} // namespace TestSupport
