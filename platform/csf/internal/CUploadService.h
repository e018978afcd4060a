#pragma once
// The upload facility: the list "Upload" at ".0" with one row per consumer (row instance
// COid::Str2Oid(consumer name, false)) and the columns uploadFilePath, uploadFileName,
// uploadProcessFile and uploadFileStatus. A client places the file in "/mnt/upload/" and
// names it; the service checks that the file lies there, writes path and name, sets
// uploadProcessFile to "1" (the consumer's sink takes it from there) and waits for the
// consumer's uploadFileStatus.
#include "csf/CParam.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace CSF {
class CServerDataEngine;
}

namespace CSF::internal {

class CUploadService : public ICsfHandler, public IManagedEventSink {
public:
    explicit CUploadService(CServerDataEngine& engine);
    ~CUploadService() override;

    // {"ok": accepted, "status": FileStatus_e number, "error": text when refused}. The wait for
    // the consumer also ends when *abandon turns true (the client went away).
    CParam Upload(const std::string& target, const std::string& path, const std::string& name, uint32_t timeoutMs,
                  const std::atomic<bool>* abandon = nullptr);

    void HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal, const std::string& newVal,
                     const CParam& value) override;

    // The file's real path when it lies inside the upload directory (resolved), else "".
    static std::string CheckUploadPath(const std::string& path);

private:
    CServerDataEngine& m_Engine;
    std::mutex m_UploadLock; // one upload at a time
    std::mutex m_Lock;
    std::condition_variable m_Cond;
    std::string m_WaitInst;
    std::string m_Status;
};

} // namespace CSF::internal
