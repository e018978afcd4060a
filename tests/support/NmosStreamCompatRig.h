#pragma once
// A started node (port 0, 127.0.0.1) under a temporary device root, holding a transmitter's
// IS-11 resources: device "R-KTX-4" with the HDMI input "HDMI_Input.1", the HDMI output
// "HDMI_Output.1", a video sender with the JPEG XS capability text, an audio sender and a video
// receiver, the base EDID folder "/srv/edid/upload/" made. It records the IS-11 reports.
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosConfigurator.h"
#include "support/TempRoot.h"

#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class NmosStreamCompatRig {
public:
    static constexpr const char* API = "/x-nmos/streamcompatibility/v1.0/";
    static constexpr const char* BASE_FOLDER = "/srv/edid/upload/";
    static constexpr const char* INPUT_ID = "HDMI_Input.1";
    static constexpr const char* OUTPUT_ID = "HDMI_Output.1";
    static constexpr const char* VIDEO_SENDER_ID = "Video_sender.1";
    static constexpr const char* RECEIVER_ID = "Video_receiver.1";

    NmosStreamCompatRig();
    ~NmosStreamCompatRig();
    NmosStreamCompatRig(const NmosStreamCompatRig&) = delete;
    NmosStreamCompatRig& operator=(const NmosStreamCompatRig&) = delete;

    bool Started() const { return m_Started; }
    // "http://127.0.0.1:<port>" + API + rest.
    std::string Url(const std::string& rest) const;
    // The UUID the API shows for a record id of a kind ("input", "output", "sender", "receiver").
    std::string Uuid(const std::string& kind, const std::string& id) const;
    std::vector<Nmos::NmosBroadcaster::Is11ConstraintsStatus_t> Reports();

    TempRoot root;
    Nmos::NmosConfigurator node;

private:
    void OnIs11(const Nmos::NmosBroadcaster::Is11ConstraintsStatus_t& status);

    bool m_Started = false;
    std::mutex m_Lock;
    std::vector<Nmos::NmosBroadcaster::Is11ConstraintsStatus_t> m_Reports;
};

} // namespace TestSupport
