#pragma once
// The profile facility: named snapshots of the unit's settings. The group "Profile" at ".0"
// takes the operations profileCreateProfile (the values of the parameters defined as saved;
// read-only, protected and write-only ones never, so no secret lands in a profile; into
// "/var/config/profiles/<name>.json"), profileDeleteProfile and profileApplyProfile (the
// profile's values that differ from the current ones, written back as one client transaction
// after the requesting one; its
// progress in profileApplyProfileState: 2 applying, 1 applied, 3 refused). The list
// "ProfileList" at ".0" has one row per stored profile (row Str2Oid(name, false), column
// profilelistName). The upload row "Profile" takes a JSON object of at most MAX_UPLOAD_BYTES and
// stores it as the profile named by uploadFileName without its extension.
//
// Names: letters, digits, "-", "_" and "." (not first), at most MAX_NAME_LENGTH; an operation
// with another name, or on a profile that does not exist, refuses its transaction.
//
// Threads: the operations run on the parameter server's transaction thread, the upload on the
// thread that wrote uploadProcessFile, the apply transactions on this service's own thread.
// m_FileLock serialises the profile files; no lock is held while the engine is called. A
// failure leaves the files as they were (each profile file is replaced in one rename).
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace log4cpp {
class Category;
}

namespace CSF {

class CServerDataEngine;

class CProfileService : public ICsfHandler, public IManagedEventSink {
public:
    static constexpr const char* GROUP = "Profile";
    static constexpr const char* LIST = "ProfileList";
    static constexpr const char* PROFILE_DIR = "/var/config/profiles/";
    static constexpr size_t MAX_NAME_LENGTH = 64;
    static constexpr size_t MAX_UPLOAD_BYTES = 256 * 1024;

    enum ApplyState_e : uint32_t { APPLY_APPLIED = 1, APPLY_APPLYING = 2, APPLY_REFUSED = 3 };

    // Creates the group, the list with a row per stored profile and the upload row.
    explicit CProfileService(CServerDataEngine& engine);
    // Waits for an apply in progress; later applies are dropped.
    ~CProfileService() override;
    CProfileService(const CProfileService&) = delete;
    CProfileService& operator=(const CProfileService&) = delete;

    CRet ExecuteOp(COpS& op, CTxnS& txn, CServerDataEngine& engine) override;
    // uploadProcessFile = "1" of the upload row "Profile" takes the upload over.
    void HandleEvent(const std::string& name, const COid& inst, const std::string& oldVal, const std::string& newVal,
                     const CParam& value) override;

    static bool IsProfileName(const std::string& name);
    // Device path of the profile's file.
    static std::string ProfilePath(const std::string& name);

private:
    // Every value of a parameter defined as saved (read-only, protected and write-only ones left out).
    CParam SavedValues() const;
    CRet CreateProfile(const std::string& name);
    CRet DeleteProfile(const std::string& name);
    CRet ApplyProfile(const std::string& name);
    // The upload's file status (CCsfServer::FileStatus_e).
    uint32_t StoreUpload();
    bool AddRow(const std::string& name);
    void ApplyLoop();
    void RunApply(const std::string& name);
    void SetApplyState(ApplyState_e state);

    CServerDataEngine& m_Engine;
    log4cpp::Category& m_Log;
    const COid m_UploadRow;
    std::mutex m_FileLock;
    std::mutex m_ApplyLock; // m_ApplyQueue, m_Stop
    std::condition_variable m_ApplyCond;
    std::deque<std::string> m_ApplyQueue;
    bool m_Stop = false;
    std::thread m_ApplyThread;
};

} // namespace CSF
