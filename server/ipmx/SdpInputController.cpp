/*
 * Processes SDP files uploaded for the receiver side. The constructor adds six upload-list rows
 * (video and audio, each plain, .ch1 and .ch2) and registers for uploadProcessFile on each. When
 * one of them is set to 1, HandleEvent routes it to video or audio, with channel 2 for the .ch2
 * rows and 1 otherwise, and runs ProcessUpload under m_Mutex. ProcessUpload checks that the path
 * names a regular file inside the upload directory, parses it, writes receiver address and port
 * rows and saved parameters per path index, deletes the file and reports a status in
 * uploadFileStatus.
 */
#include "ipmx/SdpInputController.h"

#include "csf/CServerDataEngine.h"
#include "ipmx/IpmxCommon.h"
#include "xp/CFile.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using FileStatus_e = CSF::CCsfServer::FileStatus_e;

constexpr char REQUESTER[] = "csf.server";
const CSF::COid UPLOAD_LIST_INSTANCE(".0");

// The real path, or "" when it cannot be resolved.
std::string RealPath(const std::string& path)
{
    // realpath resolves links and dot components into a PATH_MAX buffer. Any failure, a missing
    // file included, gives an empty string.
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : std::string();
}

} // namespace

SdpInputController::SdpInputController(CSF::CCsfServer& server)
    : CSF::IManagedEventSink("<CNotSet>"),
      m_Engine(server.GetDataEngine()),
      m_VideoSdp(CSF::COid::Str2Oid("VideoSdp", false)),
      m_AudioSdp(CSF::COid::Str2Oid("AudioSdp", false)),
      m_VideoSdpCh1(CSF::COid::Str2Oid("VideoSdp.ch1", false)),
      m_VideoSdpCh2(CSF::COid::Str2Oid("VideoSdp.ch2", false)),
      m_AudioSdpCh1(CSF::COid::Str2Oid("AudioSdp.ch1", false)),
      m_AudioSdpCh2(CSF::COid::Str2Oid("AudioSdp.ch2", false)),
      m_Log(log4cpp::Category::getInstance("sw.sdpinputcontroller"))
{
    const CSF::COid* rows[] = {&m_VideoSdp,    &m_AudioSdp,    &m_VideoSdpCh1,
                               &m_VideoSdpCh2, &m_AudioSdpCh1, &m_AudioSdpCh2};
    // Rows are inserted before any sink is registered on them.
    for (const CSF::COid* row : rows) {
        (void)m_Engine.InsertRow(CSF::CCsfServer::UPLOAD_LIST, UPLOAD_LIST_INSTANCE, *row, CSF::CParam(0),
                                 CSF::CParam(0), CSF::CParam(0));
    }
    for (const CSF::COid* row : rows) {
        (void)m_Engine.RegisterVarSink("uploadProcessFile", this, row->OidStr());
    }
    (void)m_Engine.UpdateVar("st2110inputaudioAes67Enable", CSF::COid(".1"), std::to_string(m_Aes67Enable));
    // The pending flags of every group start cleared.
    for (uint32_t group = 0; group < GROUP_COUNT; ++group) {
        m_AudioPending[group].store(false);
        m_VideoPending[group].store(false);
    }
}

SdpInputController::~SdpInputController()
{
    const CSF::COid* rows[] = {&m_VideoSdp,    &m_AudioSdp,    &m_VideoSdpCh1,
                               &m_VideoSdpCh2, &m_AudioSdpCh1, &m_AudioSdpCh2};
    for (const CSF::COid* row : rows) {
        (void)m_Engine.UnregisterVarSink("uploadProcessFile", this, row->OidStr());
    }
    // Once the named sinks are removed, the engine is told to forget any remaining reference to
    // this object.
    m_Engine.ForgetSink(this);
}

void SdpInputController::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                     const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    // Only a change to exactly 1 starts processing; resetting the flag to any other value is
    // ignored.
    if (name != "uploadProcessFile" || newVal != "1") {
        return;
    }
    const std::string text = inst.OidStr();
    // The row instances of ".ch1" and ".ch2" begin with the plain row's instance.
    if (text.find(m_VideoSdp.OidStr()) != std::string::npos) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ProcessUpload(inst, true, inst == m_VideoSdpCh2 ? 2 : 1);
    } else if (text.find(m_AudioSdp.OidStr()) != std::string::npos) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        ProcessUpload(inst, false, inst == m_AudioSdpCh2 ? 2 : 1);
    }
}

void SdpInputController::ProcessUpload(const CSF::COid& inst, bool video, uint32_t channel)
{
    // The path is read from the same row's uploadFilePath, with an empty string as the default.
    const std::string devicePath = m_Engine.GetVar(REQUESTER, "uploadFilePath", inst).Val().ToString("");
    FileStatus_e status = CSF::CCsfServer::FILE_STATUS_PATH_EMPTY;
    if (devicePath.empty()) {
        SW_LOG_ERROR(m_Log, "File path is empty");
    } else {
        const std::string real = CheckUploadFile(devicePath);
        if (real.empty()) {
            // Only what the upload facility placed may be read and deleted as root.
            SW_LOG_ERROR(m_Log, "File %s is not valid", devicePath.c_str());
            struct stat st {};
            // lstat does not follow links, so a rejected link or directory reports cannot-open,
            // and only an absent path reports path-empty.
            const bool exists = ::lstat(XP::DeviceRoot::Resolve(devicePath).c_str(), &st) == 0;
            status = exists ? CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN : CSF::CCsfServer::FILE_STATUS_PATH_EMPTY;
        } else {
            // Video and audio return their own status. The file is deleted whatever that status
            // is; a failed delete is only logged and does not change it.
            status = video ? ApplyVideoInfo(real, channel) : ApplyAudioInfo(real, channel);
            if (::unlink(real.c_str()) != 0) {
                SW_LOG_WARN(m_Log, "cannot delete %s", real.c_str());
            }
        }
    }
    (void)m_Engine.UpdateVar("uploadFileStatus", inst, std::to_string(status));
}

std::string SdpInputController::CheckUploadFile(const std::string& devicePath)
{
    if (devicePath.empty()) {
        return "";
    }
    const std::string resolved = XP::DeviceRoot::Resolve(devicePath);
    struct stat st {};
    // lstat rejects links as well as directories and devices, so only a plain file at the given
    // path passes.
    if (::lstat(resolved.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    const std::string dir = RealPath(XP::DeviceRoot::Resolve(CSF::CCsfServer::UPLOAD_DIR));
    const std::string real = RealPath(resolved);
    // The real path must start with the upload directory plus a slash and be longer than that.
    // With directory D, D/a.sdp passes, while Dx/a.sdp or D itself fail.
    if (dir.empty() || real.size() <= dir.size() + 1 || real.compare(0, dir.size() + 1, dir + "/") != 0) {
        return "";
    }
    return real;
}

CSF::CCsfServer::FileStatus_e SdpInputController::ParseSdpFile(const std::string& path, Cmf::Sdp& sdp)
{
    if (path.empty()) {
        SW_LOG_ERROR(m_Log, "File path is empty");
        return CSF::CCsfServer::FILE_STATUS_PATH_EMPTY;
    }
    // O_NOFOLLOW refuses a link at the last path component.
    XP::CFile file(path, XP::CFile::MODE_READ, 0, O_NOFOLLOW);
    if (!file.Open()) {
        SW_LOG_ERROR(m_Log, "File %s is not valid", path.c_str());
        return CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN;
    }
    const int64_t size = file.GetSize();
    // The size is checked before the buffer is allocated, and a negative size is treated as empty.
    if (size > MAX_FILE_SIZE) {
        SW_LOG_ERROR(m_Log, "File size %ld is more than %ld", static_cast<long>(size), MAX_FILE_SIZE);
        return CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN;
    }
    std::vector<char> buffer(static_cast<size_t>(size < 0 ? 0 : size));
    // A single read call is made, and the message is built from the bytes it returned, which may
    // be fewer than the size.
    const ssize_t got = buffer.empty() ? 0 : file.Read(buffer.data(), buffer.size());
    if (got < 0) {
        SW_LOG_ERROR(m_Log, "File %s is not valid", path.c_str());
        return CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN;
    }
    (void)sdp.SetMessage(std::string(buffer.data(), static_cast<size_t>(got)));
    // Accepted here means only that the file was read. Whether it holds any media entry is decided
    // by the callers from the parsed lists.
    return CSF::CCsfServer::FILE_STATUS_ACCEPTED;
}

void SdpInputController::WriteReceiverRow(uint32_t channel, const char* suffix, const std::string& address,
                                          const std::string& port)
{
    // The row is the channel followed by the suffix: channel 2 with .1.1.1 gives .2.1.1.1.
    const CSF::COid row("." + std::to_string(channel) + suffix);
    (void)m_Engine.UpdateVar("ipmxinputIpAddress", row, address);
    (void)m_Engine.UpdateVar("ipmxinputPort", row, port);
}

CSF::CCsfServer::FileStatus_e SdpInputController::ApplyVideoInfo(const std::string& path, uint32_t channel)
{
    Cmf::Sdp sdp;
    const FileStatus_e parsed = ParseSdpFile(path, sdp);
    if (parsed != CSF::CCsfServer::FILE_STATUS_ACCEPTED) {
        SW_LOG_ERROR(m_Log, "Parse video sdp failed");
        return parsed;
    }
    const std::vector<Cmf::Sdp::VideoInfo_t> list = sdp.GetVideoInfo();
    if (list.empty()) {
        SW_LOG_ERROR(m_Log, "No video info in sdp");
        return CSF::CCsfServer::FILE_STATUS_INVALID_FORMAT;
    }
    // Index 0 fills the first receiver path and index 1 the second; any other index is skipped.
    for (const Cmf::Sdp::VideoInfo_t& info : list) {
        if (info.index == 0) {
            WriteReceiverRow(channel, ".1.1.1", info.destinationAddress, info.port);
            // For a channel other than 1 or 2, the receiver row is still written and the result
            // stays accepted; only the saved parameters are skipped.
            if (channel == 1 || channel == 2) {
                SaveVideoParams(info, channel - 1);
            } else {
                SW_LOG_WARN(m_Log, "%s() Invalid channel %u, max supported is %u", "ApplyVideoInfo", channel, 2U);
            }
        } else if (info.index == 1) {
            WriteReceiverRow(channel, ".2.1.1", info.destinationAddress, info.port);
        }
    }
    return CSF::CCsfServer::FILE_STATUS_ACCEPTED;
}

CSF::CCsfServer::FileStatus_e SdpInputController::ApplyAudioInfo(const std::string& path, uint32_t channel)
{
    Cmf::Sdp sdp;
    const FileStatus_e parsed = ParseSdpFile(path, sdp);
    if (parsed != CSF::CCsfServer::FILE_STATUS_ACCEPTED) {
        SW_LOG_ERROR(m_Log, "Parse audio sdp failed");
        return parsed;
    }
    const std::vector<Cmf::Sdp::AudioInfo_t> list = sdp.GetAudioInfo();
    if (list.empty()) {
        SW_LOG_ERROR(m_Log, "No audio info in sdp");
        return CSF::CCsfServer::FILE_STATUS_INVALID_FORMAT;
    }
    // Audio checks the channel before writing anything, so an invalid channel leaves every row
    // untouched and reports invalid format.
    if (channel != 1 && channel != 2) {
        SW_LOG_ERROR(m_Log, "%s() Invalid channel %u, max supported is %u", "ApplyAudioInfo", channel, 2U);
        return CSF::CCsfServer::FILE_STATUS_INVALID_FORMAT;
    }
    for (const Cmf::Sdp::AudioInfo_t& info : list) {
        if (info.index == 0) {
            WriteReceiverRow(channel, ".1.2.1", info.destinationAddress, info.port);
            // Parameters are saved in slot channel minus one, which is 0 or 1.
            SaveAudioParams(info, channel - 1);
        } else if (info.index == 1) {
            WriteReceiverRow(channel, ".2.2.1", info.destinationAddress, info.port);
        }
    }
    return CSF::CCsfServer::FILE_STATUS_ACCEPTED;
}
