// The SDP of a receiver's IS-05 activation, handed to the unit's SDP upload path: checked
// against the activation's own transport legs, written to a temporary file in the upload
// directory and announced on the upload row of the receiver's group, exactly as if a user had
// uploaded it. The SDP input component reads, applies and deletes the file.
#include "nmos/NmosSubsystemController.h"

#include "cmf/Sdp.h"
#include "csf/CServerDataEngine.h"
#include "xp/CFile.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr const char* FUNCTION = "UpdateSdpInfo";
constexpr uint32_t MEDIA_VIDEO = 1;
constexpr uint32_t MEDIA_AUDIO = 2;

// One media description's destination, as the SDP writes it.
struct SdpLeg_t {
    std::string address;
    std::string port;
};

std::vector<SdpLeg_t> DescribedLegs(const Cmf::Sdp& sdp, uint32_t mediaType)
{
    std::vector<SdpLeg_t> legs;
    if (mediaType == MEDIA_VIDEO) {
        for (const Cmf::Sdp::VideoInfo_t& info : sdp.GetVideoInfo()) {
            legs.push_back({info.destinationAddress, info.port});
        }
    } else {
        for (const Cmf::Sdp::AudioInfo_t& info : sdp.GetAudioInfo()) {
            legs.push_back({info.destinationAddress, info.port});
        }
    }
    return legs;
}

// The first leg whose address or port differs from its description's, compared as the texts
// they are (a port written "05004" is not the leg's 5004); npos when none does. Only the legs
// that both sides have are compared.
size_t FirstConflict(const std::vector<SdpLeg_t>& described,
                     const std::vector<Nmos::NmosBroadcaster::ReceiverConnection_t>& legs)
{
    for (size_t i = 0; i < legs.size() && i < described.size(); ++i) {
        if (described[i].address != legs[i].destinationIp ||
            described[i].port != std::to_string(legs[i].destinationPort)) {
            return i;
        }
    }
    return std::string::npos;
}

} // namespace

void NmosSubsystemController::UpdateSdpInfo(const Nmos::NmosBroadcaster::ResourceStatus_t& status)
{
    if (status.sdp.empty()) {
        return;
    }
    // The first row of the receiver that takes an SDP file: an ancillary-data receiver has none.
    const auto entry = std::find_if(m_ReceiverOids.begin(), m_ReceiverOids.end(), [&status](const auto& row) {
        const uint32_t type = CSF::COid(row.first).GetDigitL(2);
        return row.second == status.id && (type == MEDIA_VIDEO || type == MEDIA_AUDIO);
    });
    if (entry == m_ReceiverOids.end()) {
        return;
    }
    const CSF::COid row(entry->first);
    const uint32_t type = row.GetDigitL(2);
    Cmf::Sdp sdp;
    // A text without descriptions is still handed over: the SDP input component reports it.
    (void)sdp.SetMessage(status.sdp);
    const std::vector<SdpLeg_t> described = DescribedLegs(sdp, type);
    const auto& legs = status.receiverConnections;
    const size_t bad = FirstConflict(described, legs);
    if (bad != std::string::npos) {
        m_Log.warn(type == MEDIA_VIDEO
                       ? "%s() SDP conflict detected for video: SDP IP=%s Port=%s, Connection IP=%s Port=%u"
                       : "%s() SDP conflict detected for audio: SDP IP=%s Port=%s, Connection IP=%s Port=%u",
                   FUNCTION, described[bad].address.c_str(), described[bad].port.c_str(),
                   legs[bad].destinationIp.c_str(), static_cast<unsigned>(legs[bad].destinationPort));
        m_Log.error("%s() SDP multicast address/port conflict detected, skipping SDP application for resource %s",
                    FUNCTION, status.id.c_str());
        return;
    }
    HandSdpToUpload(status, row.GetDigitL(0), type);
}

void NmosSubsystemController::HandSdpToUpload(const Nmos::NmosBroadcaster::ResourceStatus_t& status, uint32_t group,
                                              uint32_t mediaType)
{
    const bool video = mediaType == MEDIA_VIDEO;
    const std::string rowText = (video ? "VideoSdp.ch" : "AudioSdp.ch") + std::to_string(group);
    const CSF::COid uploadRow = CSF::COid::Str2Oid(rowText, false);
    const std::string path = std::string(UPLOAD_DIR) + (video ? SDP_VIDEO_TEMP_FILE : SDP_AUDIO_TEMP_FILE);
    if (!WriteSdpFile(path, status.sdp)) {
        return;
    }
    (void)m_DataEngine->UpdateVar("uploadFilePath", uploadRow, path);
    // The upload component acts on a change to "1": an earlier activation may have left "1".
    (void)m_DataEngine->UpdateVar("uploadProcessFile", uploadRow, "0", false, CSF::CParam(), false);
    (void)m_DataEngine->UpdateVar("uploadProcessFile", uploadRow, "1");
    m_Log.debug("%s() SDP uploaded via %s for resource %s (channel %u)", FUNCTION, uploadRow.c_str(), status.id.c_str(),
                static_cast<unsigned>(group));
}

bool NmosSubsystemController::WriteSdpFile(const std::string& path, const std::string& text)
{
    const std::string resolved = XP::DeviceRoot::Resolve(path);
    // The upload directory is shared with uploads: never follow a link planted there, and do not
    // wait on a pipe.
    XP::CFile file(resolved, XP::CFile::MODE_CREATE_WRITE, 0644, O_NOFOLLOW | O_NONBLOCK);
    struct stat st {};
    if (!file.Open() || ::fstat(file.GetFd(), &st) != 0 || !S_ISREG(st.st_mode)) {
        m_Log.error("%s() Failed to create temporary SDP file %s", FUNCTION, path.c_str());
        return false;
    }
    const ssize_t written = file.Write(text.data(), text.size());
    const bool flushed = file.Flush();
    file.Close();
    if (written != static_cast<ssize_t>(text.size()) || !flushed) {
        // A cut-off description must not be applied as if it were the activation's.
        m_Log.error("%s() Failed to write temporary SDP file %s", FUNCTION, path.c_str());
        (void)::unlink(resolved.c_str());
        return false;
    }
    return true;
}
