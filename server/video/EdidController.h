#pragma once
// The unit's EDID store: the files under "/srv/edid/" in four groups (the factory default,
// pre-defined, copies and uploads), listed in the table "EdidInfoList". On a transmitter it
// writes the EDID a client picks into the LT8668SX input bridge, falls back to the default
// EDID when a write fails, deletes uploaded EDIDs, and at start restores the default or
// re-applies the EDID last written when the chip holds another. In every unit mode it checks
// uploaded files, applies EDID files handed to it by path (ApplyEdid) and keeps a copy of the
// EDID of the display behind the LT9611UXC, announced by hdmioutputHpdFlag.
//
// The image checks and the six description texts work on a byte view alone (static members);
// images of any length or content fail the checks or give "--", they never throw.
//
// Threads: the parameter server's threads (ExecuteOp, HandleEvent and with it the upload
// check), the shared schedule (table apply and delete, the start-up restore, the downstream
// copy), the store's apply thread "SW-EdidApply" (path applies asked for with RequestApplyEdid,
// started at the first request) and any caller of ApplyEdid. m_StoreLock serialises every
// change of the store: a chip write together with the rows and the state it leaves, an upload,
// a delete, a copy. It is held across parameter writes (whose sinks post work, but never call
// back here) and never across a wait for another thread. m_ApplyLock guards only the request
// waiting for the apply thread.
//
// Remote download (EdidControllerDownload.cpp): edidRemoteFtpPath queues its URL for the download
// thread, which hands it to the shared download helper (XP::CRemoteDownload): one detached worker
// per alternative runs wget into a temporary file of its own in "/mnt/upload/", and the first
// complete one is renamed to "/mnt/upload/<file name>", checked like an upload and, when accepted
// (or already stored), applied. A worker may outlive the controller: the destructor closes the
// helper, waiting only for workers inside the controller; a worker that finds it closed deletes
// its file and ends.
//
// Destruction: the owner stops the shared schedule's thread first; the destructor stops and
// joins the apply thread (a chip write under way ends first; a request still waiting is
// dropped), stops the download thread, closes the download state, unregisters the sinks and
// cancels what it posted.
// Files, rows and the chip keep their state.
#include "common/UnitTypes.h"
#include "csf/CDbThread.h"
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "xp/CSchedule.h"
#include "xp/CRemoteDownload.h"
#include "xp/CSlice.h"
#include "xp/CThread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF
namespace log4cpp {
class Category;
}
class Lt8668sxControlHal;
class Lt9611uxcControlHal;

class EdidController : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    using Image_t = XP::CSlice<unsigned char>;

    static constexpr const char* GROUP = "Edid";
    static constexpr const char* LIST = "EdidInfoList";
    static constexpr const char* UPLOAD_ROW_NAME = "Edid";
    static constexpr const char* NOT_PRESENT = "--";
    static constexpr const char* DEFAULT_NAME = "default";
    // The EDID of the display behind the LT9611UXC while one offers a valid EDID; no file
    // otherwise (also after a start, until the next hot plug). Outside the group folders, so
    // it is never listed; the NMOS node serves it as the HDMI output's EDID.
    static constexpr const char* DOWNSTREAM_FILE = "/srv/edid/downstream.bin";
    static constexpr size_t BLOCK_SIZE = 128;
    // Device path of the download area, with the trailing slash.
    static constexpr const char* DOWNLOAD_DIR = "/mnt/upload/";
    static constexpr size_t MAX_DOWNLOAD_ALTERNATIVES = XP::CRemoteDownload::MAX_ALTERNATIVES;

    // The store folders, one per group.
    enum EdidGroup_e : uint32_t {
        EDID_GROUP_DEFAULT = 0,
        EDID_GROUP_PRE_DEFINED = 1,
        EDID_GROUP_COPY = 2,
        EDID_GROUP_UPLOAD = 3,
    };

    // CTA-861 audio format codes with a name.
    enum AudioFormatDescriptor_e : uint32_t {
        AUDIO_FORMAT_LPCM = 1,
        AUDIO_FORMAT_AC3 = 2,
        AUDIO_FORMAT_MPEG1 = 3,
        AUDIO_FORMAT_MP3 = 4,
        AUDIO_FORMAT_MPEG2 = 5,
        AUDIO_FORMAT_AAC = 6,
        AUDIO_FORMAT_DTS = 7,
        AUDIO_FORMAT_ATRAC = 8,
        AUDIO_FORMAT_ONE_BIT_AUDIO = 9,
        AUDIO_FORMAT_EAC3 = 10,
        AUDIO_FORMAT_DTS_HD = 11,
        AUDIO_FORMAT_MAT = 12,
        AUDIO_FORMAT_DST = 13,
        AUDIO_FORMAT_WMA_PRO = 14,
    };

    // Progress of the last table apply, delete or path apply (edidHandleEventState).
    enum EdidHandleEventState_e : uint32_t {
        EDID_STATE_IN_PROGRESS = 1,
        EDID_STATE_FAILED = 2,
        EDID_STATE_SUCCEEDED = 3,
    };

    // The description of one image; "--" where absent, hdrSupport "HDR" or "Non-HDR".
    struct EdidInfo_t {
        std::string manufacturerName;
        std::string productCode;
        std::string nativeFormat;
        std::string audioInfo;
        std::string productName;
        std::string hdrSupport;
    };

    // The arguments of one download worker (the shared download helper's).
    using FtpThreadArgs = XP::CRemoteDownload::FtpThreadArgs;

    // Creates the group, the list and the upload row, registers the sinks, lists the store
    // (not on a receiver) and posts the start-up restore or re-apply.
    EdidController(const CSF::COid& inst, CSF::CCsfServer& server, XP::CSchedule& schedule,
                   Lt8668sxControlHal& lt8668sx, Lt9611uxcControlHal& lt9611uxc);
    ~EdidController() override;
    EdidController(const EdidController&) = delete;
    EdidController& operator=(const EdidController&) = delete;

    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;

    // Validates the EDID file at the device path, copies it into the copy group, lists it and
    // writes it to the chip (the default EDID when that fails). True when the chip took it.
    // Any thread; attaches to the data engine around its parameter work.
    bool ApplyEdid(const std::string& path);
    // Returns at once; the apply thread then runs ApplyEdid with the path, or restores the
    // default EDID for an empty path. A request made while an earlier one still waits replaces
    // it: only the latest is applied. Any thread; nothing is applied once destruction began.
    void RequestApplyEdid(const std::string& path);

    // Remote download --------------------------------------------------------------------------
    // The alternatives of a URL: no brace group gives the URL itself; otherwise one URL per
    // non-empty piece of the first group, split at ",", the group replaced by the piece (a "{"
    // without "}" runs to the end). False for a "}" before the first "{".
    static bool ExpandRemoteUrl(const std::string& url, std::vector<std::string>& urls);
    // Only http://, https:// and ftp:// locations (any letter case) are fetched.
    static bool IsDownloadUrl(const std::string& url);
    // The URL for a log line: a password in its user part ("ftp://user:secret@host/") becomes
    // "***"; anything else comes back unchanged.
    static std::string RedactedUrl(const std::string& url);
    // Download workers started and not yet ended, over every controller of the process.
    static uint32_t RunningDownloadWorkers();

    // Image checks and texts ------------------------------------------------------------------
    static bool IsBlockSizeValid(size_t size);
    static bool IsHeaderValid(const Image_t& image);
    static bool IsExtenstionFlagValid(const Image_t& image);
    static bool IsCheckSumValid(const Image_t& image);
    // The checksum of the bytes start to end - 2 (end - 1 holds it); 0 when start >= end - 1.
    static unsigned CalculateCheckSum(const Image_t& image, size_t start, size_t end);
    // Header, extension flag and checksums, in that order.
    static bool IsValidImage(const Image_t& image);
    static std::string GetManufacturerName(const Image_t& image);
    static std::string GetProductCode(const Image_t& image);
    static std::string GetNativeFormat(const Image_t& image);
    static std::string GetProductName(const Image_t& image);
    static std::string GetAudioInfo(const Image_t& image);
    static std::string GetHdrSupport(const Image_t& image);
    static EdidInfo_t GetInfoFromEdid(const Image_t& image);
    static bool IsFileExtensionBin(const std::string& name);
    // The group's folder (device path, with the trailing slash); "" for an unknown group.
    static std::string GetGroupFolder(uint32_t group);

    // The row instance of a stored EDID: instance, group, name.
    CSF::COid GetRowInst(uint32_t group, const std::string& name) const;
    // Writes the image to the copy folder as <name>.bin.
    void SaveEdidFile(const Image_t& image, const std::string& name);

    // Run on the shared schedule (public for the tests' bench).
    void HandleApplyEdid(const CSF::COid& row);
    void HandleDeleteEdid(const CSF::COid& row);
    void RestoreDefaultEdid();
    void UpdateDownStreamEdid();

private:
    using Operation_t = std::function<void(const CSF::COid&)>;

    void StartUp();
    // Apply thread (EdidControllerStore.cpp): waits for a request and runs it; false once closed.
    bool ApplyRequested();
    void StopApplyThread();
    // Writes the image as DOWNSTREAM_FILE (replaced whole), or removes the file for none.
    void KeepDownstreamFile(const std::vector<unsigned char>& bytes);
    // Download (EdidControllerDownload.cpp).
    void HandleRemoteEdid(const std::string& url);
    bool ApplyRemoteEdidThreadFunc();
    void ExpandRequest(const std::string& url);
    // On the winning worker: checks the downloaded file like an upload and applies it.
    void TakeOverDownload(const FtpThreadArgs& args);
    void AddEdid(uint32_t group, const std::string& name, const EdidInfo_t& info);
    void RemoveEdid(uint32_t group, const std::string& name);
    // The caller holds m_StoreLock.
    void RestoreDefaultLocked();
    void CheckFile(bool remote);
    bool ValidateEdidFile(const std::string& path, const std::string& name, bool remote);
    void InitializeEdidList();
    void CleanCopyEdidPath();
    void ProcessEdidFile(const std::string& folder, const std::function<void(const std::string&)>& function);
    // The file of a name in a group's folder (device path); "" (logged) when the name would
    // leave the folder.
    std::string GroupFile(uint32_t group, const std::string& name);
    std::string RowValue(const char* column, const CSF::COid& row);
    void SetState(EdidHandleEventState_e state);
    void SetLastApplied(const std::string& row);
    void Post(std::function<void()> work);
    static log4cpp::Category& Log();

    std::map<std::string, Operation_t> m_Operations;
    log4cpp::Category& m_Log;
    CSF::COid m_Inst;
    CSF::COid m_UploadRow;
    CSF::CServerDataEngine& m_Engine;
    CSF::CDbThread m_DownloadThread;
    XP::CSchedule& m_Schedule;
    Lt8668sxControlHal& m_Lt8668sx;
    Lt9611uxcControlHal& m_Lt9611uxc;
    UnitMode_e m_UnitMode = UNIT_MODE_INVALID;

    std::mutex m_StoreLock;
    // Under m_StoreLock.
    std::vector<unsigned char> m_LastDownstream;
    std::string m_DownstreamName;

    std::mutex m_EventLock;
    bool m_Closing = false;
    std::vector<XP::CSchedule::CEvent> m_Posted;

    // The URLs of requests the download thread has not expanded yet; each request keeps its own.
    std::mutex m_RequestLock;
    std::deque<std::string> m_RemoteUrls; // under m_RequestLock
    bool m_DownloadActive = false;        // under m_RequestLock: the thread will look at the queue again
    bool m_DownloadClosed = false;        // under m_RequestLock
    // One takeover at a time: each writes the upload row's path and name, then checks them.
    std::mutex m_TakeOverLock;
    // The download workers' queue, request flags and closed mark; closed by the destructor.
    std::unique_ptr<XP::CRemoteDownload> m_Download;

    std::mutex m_ApplyLock;
    std::condition_variable m_ApplyWake;
    std::optional<std::string> m_PendingApply;  // under m_ApplyLock: the path of the waiting request
    bool m_ApplyClosed = false;                 // under m_ApplyLock
    std::unique_ptr<XP::CThread> m_ApplyThread; // made under m_ApplyLock at the first request
};
