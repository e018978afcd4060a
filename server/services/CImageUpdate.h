#pragma once
// The image updater: the parameter group of firmware updates ("update*" at ".0") and one row
// of the upload list. It takes an uploaded package over, checks that it is a package for this
// unit, installs it on its update thread (the install step itself, UpdateUnit, comes from the
// subclass) and powers the unit off, restarts it or power-cycles it on request.
//
// Threads: ExecuteOp, GetVolatileVal and HandleEvent run on the parameter server's threads;
// the installation runs on m_UpdateThread. The busy flag and the validate state are atomics,
// and m_Lock guards the package path and the thread start; nothing calls out while holding it.
// The unit's identity (product, board, running version and directory) is read once at
// construction and not changed afterwards.
//
// Failures are published, never thrown: the package check answers with a file status (a
// refused package is deleted first), an installation with a completion code and the system
// event "updateUpdateFailed". Before the switch of "/rfs/active" an installation touches only
// its fresh extraction directory and "/rfs/<new dir>" (and, re-installing the running version,
// moves the running system aside); a failed one leaves "/rfs/active" naming a complete system.
// A subclass stops the threads (StopThreads) first in its destructor, so the update thread
// never runs into a half-destroyed object.
//
// Downloads: m_RemoteUpdateThread hands the location pattern to the shared download helper
// (XP::CRemoteDownload), which starts one detached worker per alternative, each running wget
// into a temporary file of its own in "/mnt/upload/". A worker may outlive the updater:
// StopThreads closes the helper, waiting only for workers that are inside the updater at that
// moment; afterwards workers just delete their files.
// A request whose every alternative failed, or that is refused before anything is fetched (no
// single well-formed brace group, a location other than http, https or ftp, no file name, more
// alternatives than the count holds), ends with file status 3; losers' files are deleted.
#include "csf/CDbThread.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "update/CUpdate.h"
#include "xp/CRemoteDownload.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CSF {
class COp;
}
namespace log4cpp {
class Category;
}

class CImageUpdate : public CSF::ICsfHandler, public CSF::IManagedEventSink, public CUpdate {
public:
    // Every installed system is a directory here; "active" is the relative link to the running one.
    static constexpr char PRODUCT_SHARE_DIR[] = "/rfs/";
    static constexpr char VERSION_FILE[] = "/rfs/active/etc/version";
    // Packages are unpacked into a fresh private directory below this one.
    static constexpr char EXTRACT_DIR[] = "/tmp/";
    static constexpr char DOWNLOAD_DIR[] = "/mnt/upload/";
    static constexpr char REBOOT_PROGRAM[] = "/usr/sbin/reboot.sh";
    static constexpr char GROUP[] = "ImageUpdate";
    static constexpr char UPLOAD_LIST[] = "Upload";
    static constexpr uint32_t VALIDATE_STATE_SKIP_PRODUCT = 2;
    static constexpr int HARD_CYCLE_WAKE_SECONDS = 30;
    static constexpr size_t MAX_DOWNLOAD_ALTERNATIVES = XP::CRemoteDownload::MAX_ALTERNATIVES;

    // The state of the received package (updateFileStatus, uploadFileStatus).
    enum FileStatus_e : uint32_t {
        FILE_STATUS_DOWNLOAD_STARTED = 0,
        FILE_STATUS_VALID = 1,
        FILE_STATUS_DELETED = 2,
        FILE_STATUS_DOWNLOAD_FAILED = 3,
        FILE_STATUS_WRONG_PRODUCT = 4, // another product or board; the file was deleted
        FILE_STATUS_NOT_A_PACKAGE = 5, // no archive, no version, version or product; deleted
    };

    // The result of one installation (updateCompletionCode).
    enum CompletionCode_e : uint32_t {
        COMPLETION_BEGUN = 0,
        COMPLETION_INSTALLED = 1,
        COMPLETION_UNPACK_FAILED = 2,   // the package or the image cannot be unpacked or is malformed
        COMPLETION_CHECKSUM_FAILED = 4, // the image failed its checksum list
        COMPLETION_WRONG_PRODUCT = 5,
        COMPLETION_SYSTEM_FAILED = 6,   // link, rename, package script or flush
        COMPLETION_CONFIG_FAILED = 7,   // configuration not copied into the new system
    };

    // One queued download worker's arguments (the shared download helper's).
    using FtpThreadArgs = XP::CRemoteDownload::FtpThreadArgs;

    CImageUpdate(CSF::CServerDataEngine& engine, const std::string& versionFile);
    ~CImageUpdate() override;

    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    // updateValidateState: the stored number; every other name: null.
    CSF::CParam GetVolatileVal(const std::string& name, const CSF::COid& inst,
                               const CSF::CServerDataEngine& engine) const override;

    // Publishes the percentage and the stage when they differ from what was published last.
    void Progress(uint32_t done, uint32_t total) override;
    // Runs one installation of the package taken over last; returns its completion code.
    virtual CompletionCode_e UpdateUnit() = 0;
    // "uploadProcessFile" = "1" of this component's upload row takes the upload over.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    std::string GetCurrentVersion() const { return m_CurrentVersion; }
    void SetUpdateFileName(const std::string& path);
    bool IsBusy() const { return m_Busy.load(); }
    // Download workers started and not yet ended, over every request.
    uint32_t DownloadWorkers() const;

    // The download URLs of a location pattern: prefix "{" a "," b ... "}" suffix gives one URL
    // per non-empty piece, a pattern without braces is its own single URL. False (urls empty)
    // for "}" before "{", a "{" or "}" without its partner.
    static bool ExpandRemotePattern(const std::string& pattern, std::vector<std::string>& urls);
    // Whether wget may be given the URL: "http://", "https://" or "ftp://" (in any case).
    static bool IsDownloadUrl(const std::string& url);

    // True when every entry of the checksum list matches the file at base + relative path;
    // false at the first mismatch or when the list cannot be opened.
    static bool ValidateMd5sFile(const std::string& listPath, const std::string& baseDir);
    // The file's 16-byte MD5 sum; false, and digest unchanged, when it cannot be read.
    static bool GetMd5Value(const std::string& path, std::vector<uint8_t>& digest);
    // The path up to and including its last '/' or '\'; "" when it has neither.
    static std::string GetContainingDirectory(const std::string& path);
    // Whether a system directory name may be used under "/rfs/": one name of [A-Za-z0-9._-],
    // not ".", "..", "active" or "active.new".
    static bool IsSystemName(const std::string& name);

protected:
    // Installs the package taken over last; returns the completion code.
    CompletionCode_e PerformUpdate();
    // Cancels both threads and waits for them; later start requests are ignored.
    void StopThreads();
    // Writes one status variable of the group at ".0".
    void Publish(const std::string& name, const std::string& value);

private:
    using OpHandler_t = void (CImageUpdate::*)(const CSF::COp&);
    struct Install_t;

    // Operations.
    void UpdateStart(const CSF::COp& op);
    void DeleteFileOp(const CSF::COp& op);
    void CheckFile(const CSF::COp& op);
    void RebootUnitOp(const CSF::COp& op);
    void ShutdownUnitOp(const CSF::COp& op);
    void HardCycleUnit(const CSF::COp& op);
    void SetValidateState(const CSF::COp& op);
    void RemoteUpdate(const CSF::COp& op);

    void RebootUnit();
    void ShutdownUnit();
    void SetWakeTimer(int seconds);
    void DeleteFile();
    void UpdateUploadStatus(FileStatus_e status);
    void RaiseUpdateFailed();

    void InitData();
    std::string GetProductId() const;
    std::string GetSoftwareProductId() const;
    bool UpdateThreadFunc();
    std::string GetUpdateFileName() const;

    // Download (CImageUpdateDownload.cpp).
    bool RemoteUpdateThreadFunc();
    // Takes the winning file over and, when it is a valid package, installs it and restarts.
    void TakeOverDownload(const FtpThreadArgs& args);
    void PublishDownloadFailed();

    // Package check (CImageUpdateValidation.cpp).
    bool ValidateUpdateFile();
    bool RefusePackage(FileStatus_e status);
    // The product and board rule (skipped with validate state 2), logged as the check or as the
    // installation logs it.
    bool IsPackageForUnit(const std::string& product, bool installing);

    // Installation (CImageUpdateInstall.cpp).
    CompletionCode_e InstallPackage(Install_t& ctx);
    CompletionCode_e InstallPlain(Install_t& ctx);
    CompletionCode_e InstallOverRunning(Install_t& ctx);
    void RestoreRunning(const Install_t& ctx);
    // Unpacks, verifies and activates the image; the old system goes only after script and flush.
    CompletionCode_e ZUpdate(Install_t& ctx);
    CompletionCode_e UnpackImage(const Install_t& ctx);
    bool ImageMembersInside(const Install_t& ctx);
    CompletionCode_e VerifyImage(const Install_t& ctx);
    CompletionCode_e CopyConfiguration(const Install_t& ctx);
    CompletionCode_e RunScriptAndFlush(const Install_t& ctx);
    void AbandonNewSystem(const Install_t& ctx);
    void ApplyUnitMode();
    // Moves /rfs/<from> to /rfs/<to> and points the active link there; on failure both stay.
    bool RenameActiveDirectory(const std::string& from, const std::string& to);
    // Replaces /rfs/active by a link to the bare name in one rename; false leaves the old link.
    bool PointActiveAt(const std::string& name, const char* function);
    // Removes /rfs/<name> unless the name is no system name or the active link's target.
    bool RemoveSystemDirectory(const std::string& name);
    bool DeleteDirectory(const std::string& path);
    bool RunStep(const std::vector<std::string>& argv, const char* function);

    CSF::CServerDataEngine& m_Engine;
    CSF::CDbThread m_UpdateThread;
    CSF::CDbThread m_RemoteUpdateThread;
    CSF::COid m_UploadOid;
    CSF::COid m_Oid;
    std::map<std::string, OpHandler_t> m_OpMap;
    log4cpp::Category& m_Log;
    mutable std::mutex m_Lock;
    std::string m_UpdateFileName; // device path of the package taken over last; under m_Lock
    std::string m_ProductId;
    std::string m_CurrentVersion;
    std::string m_CurrentDir;
    std::atomic<bool> m_RebootAfterUpdate{false};
    std::string m_RemotePath; // under m_Lock
    // The download workers' queue, counters and closed mark; closed by StopThreads.
    std::unique_ptr<XP::CRemoteDownload> m_Download;
    std::atomic<bool> m_Busy{false};
    std::atomic<bool> m_Stopped{false};
    std::atomic<uint32_t> m_ValidateState{1};
    std::string m_VersionFile;
    std::string m_HardwareBoardId;
};
