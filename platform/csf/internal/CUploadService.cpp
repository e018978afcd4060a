/*
 * Runs one upload through the engine's "Upload" list. The constructor creates the list at ".0"
 * with this object as handler and listens to uploadFileStatus on every instance. Upload checks the
 * target row and the path, writes the row's path and name, raises uploadProcessFile to "1", then
 * waits on m_Cond until one of three things happens: HandleEvent records a final status for the
 * row being waited on, the deadline passes, or the client abandons. m_UploadLock keeps uploads one
 * at a time, so m_WaitInst names at most one row, and m_Lock guards m_WaitInst and m_Status
 * between the waiting thread and the sink.
 */
#include "csf/internal/CUploadService.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace CSF::internal {

CUploadService::CUploadService(CServerDataEngine& engine) : m_Engine(engine)
{
    m_Engine.CreateList(CCsfServer::UPLOAD_LIST, COid(".0"), this);
    m_Engine.RegisterVarSink("uploadFileStatus", this, ".%");
}

CUploadService::~CUploadService()
{
    m_Engine.UnregisterVarSink("uploadFileStatus", this, ".%");
}

std::string CUploadService::CheckUploadPath(const std::string& path)
{
    if (path.empty()) {
        return "";
    }
    // Both paths go through realpath, so symbolic links and ".." parts are resolved before the
    // prefix test; a file that does not exist fails realpath and gives "".
    char dirReal[PATH_MAX];
    char fileReal[PATH_MAX];
    const std::string dir = XP::DeviceRoot::Resolve(CCsfServer::UPLOAD_DIR);
    if (!::realpath(dir.c_str(), dirReal) || !::realpath(XP::DeviceRoot::Resolve(path).c_str(), fileReal)) {
        return "";
    }
    const std::string d = std::string(dirReal) + "/";
    const std::string f = fileReal;
    // The trailing "/" keeps a sibling directory whose name only starts with the upload
    // directory's name from passing the prefix test.
    if (f.compare(0, d.size(), d) != 0 || f.size() == d.size()) {
        return "";
    }
    struct stat st{};
    // stat is run on the resolved path, and only a regular file passes; directories and device
    // nodes are refused.
    if (::stat(fileReal, &st) != 0 || !S_ISREG(st.st_mode)) {
        return "";
    }
    return f;
}

void CUploadService::HandleEvent(const std::string&, const COid& inst, const std::string&, const std::string& newVal,
                                 const CParam&)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // Only the row Upload is waiting on counts. "", "0" and the processing code are not final
    // answers, so the wait goes on until the consumer writes some other status.
    if (inst.OidStr() == m_WaitInst && !newVal.empty() && newVal != "0" &&
        newVal != std::to_string(CCsfServer::FILE_STATUS_PROCESSING)) {
        m_Status = newVal;
        m_Cond.notify_all();
    }
}

CParam CUploadService::Upload(const std::string& target, const std::string& path, const std::string& name,
                              uint32_t timeoutMs, const std::atomic<bool>* abandon)
{
    log4cpp::Category& log = log4cpp::Category::getInstance("csf.upload");
    CParam reply(CParam::TYPE_OBJECT);
    const COid row = COid::Str2Oid(target, false);
    // The target name becomes the row instance, and the upload list's rows as "csf.server" sees
    // them must contain it; otherwise there is no consumer to answer.
    const CRet rows = m_Engine.GetGroups("csf.server", CParam(CCsfServer::UPLOAD_LIST));
    if (target.empty() || !rows.Val()[CCsfServer::UPLOAD_LIST].KeyExists(row.OidStr())) {
        reply["ok"] = CParam::FromBool(false);
        reply["error"] = CParam("No upload consumer " + target);
        return reply;
    }
    std::string file;
    // An empty path is accepted and written as an empty uploadFilePath.
    if (!path.empty()) {
        if (CheckUploadPath(path).empty()) {
            log.warn("%s()%d: refused upload path %s for %s", __func__, __LINE__, path.c_str(), target.c_str());
            reply["ok"] = CParam::FromBool(false);
            reply["status"] = CParam::FromInt(CCsfServer::FILE_STATUS_PATH_EMPTY);
            reply["error"] = CParam("The file must be a regular file in " + std::string(CCsfServer::UPLOAD_DIR));
            return reply;
        }
        // The device path is what the consumer resolves again.
        file = path;
    }
    // Taken only after the checks, so a refused request does not queue behind a running upload; it
    // is held to the end so the status written at 367 and the wait belong to this call alone.
    std::lock_guard<std::mutex> one(m_UploadLock);
    {
        // The row and the cleared status are set before any variable is written, so a status the
        // consumer writes in answer cannot come before the sink knows which row to accept.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_WaitInst = row.OidStr();
        m_Status.clear();
    }
    // The status goes back to the processing code first, so a final status left by an earlier
    // upload of this row is not read as this one's answer.
    m_Engine.UpdateVar("uploadFileStatus", row, std::to_string(CCsfServer::FILE_STATUS_PROCESSING), false, CParam(), false);
    m_Engine.UpdateVar("uploadFilePath", row, file);
    m_Engine.UpdateVar("uploadFileName", row, name);
    // Writing "0" before "1" makes the "1" a change even when an earlier upload left the flag at
    // "1".
    m_Engine.UpdateVar("uploadProcessFile", row, "0", false, CParam(), false);
    m_Engine.UpdateVar("uploadProcessFile", row, "1");
    std::string status;
    {
        std::unique_lock<std::mutex> lock(m_Lock);
        // Waits in short slices so that a client that goes away is let go at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Each wait is at most 50 ms, so abandon is checked at least that often, while
        // HandleEvent's notify ends it at once; with timeoutMs 120 the waits end at about 50, 100
        // and 120 ms.
        while (m_Status.empty() && !(abandon && abandon->load()) && std::chrono::steady_clock::now() < deadline) {
            const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
            m_Cond.wait_until(lock, std::min(deadline, slice));
        }
        status = m_Status;
        // Cleared under the lock, so a status arriving after the wait is ignored by HandleEvent.
        m_WaitInst.clear();
    }
    m_Engine.UpdateVar("uploadProcessFile", row, "0", false, CParam(), false);
    if (status.empty()) {
        reply["ok"] = CParam::FromBool(false);
        reply["status"] = CParam::FromInt(CCsfServer::FILE_STATUS_PROCESSING);
        reply["error"] = CParam("The consumer did not answer in time");
        return reply;
    }
    // A status that is not a number reads as 0.
    const int code = CParam(status).ToInt32(0);
    reply["ok"] = CParam::FromBool(code == CCsfServer::FILE_STATUS_ACCEPTED);
    reply["status"] = CParam::FromInt(code);
    if (code != CCsfServer::FILE_STATUS_ACCEPTED) {
        reply["error"] = CParam("Upload refused with status " + status);
    }
    return reply;
}

} // namespace CSF::internal
