#pragma once
// The unit's IEEE 802.1X wired authentication: the settings of group "Dot1xSupplicant" at ".1"
// and the external wpa_supplicant program, one instance per network adapter, all reading the
// configuration file "/tmp/ieee8021x.conf" (Dot1xConfigGenerator). A client commit that changed
// a setting turns, 1000 ms later on the shared schedule, into an enable request (stop every
// supplicant, write the file, start one per adapter) or a disable request (stop them); a newer
// commit within that second replaces the older one. The worker thread
// "SUPPLICANT-EVENT-WORKER" takes the requests in order, since starting and stopping wait for
// programs and files.
//
// Threads: ExecuteOp and HandleCsfEvent run on the parameter server's threads, the posted
// requests on the shared schedule's, starts and stops on the worker. m_Mutex guards the queue,
// the stop flag, the settings and the dirty flag; m_EventLock the pending request and is taken
// before m_Mutex. Neither is held while the component reads parameters or runs a program.
//
// Failures: a file that cannot be written or a program that does not start is logged and
// leaves that port unauthenticated until the next enable request; nothing is retried. A pid
// file naming a process that is not wpa_supplicant is never signalled; the stop then falls
// back to killing every wpa_supplicant by name. Secrets are never logged.
//
// Uploads (Dot1xCertificates.cpp): the rows "CaCert", "ClientCert" and "PrivateKey" of the
// list "Upload" take a CA certificate, a client certificate and its private key. An accepted
// file is moved under "/var/config/access/" (owner-only) through a temporary name, so a failed
// move leaves the stored file and its parameters as they were; the file it replaces is deleted
// only afterwards and only from that upload's own directory. uploadFileStatus reads 1 only for
// a stored file, 3 for a missing one and 5 for anything refused. Uploads run on the uploader's
// thread; the certificate records are guarded by m_Mutex.
#include "csf/COid.h"
#include "csf/ICsfHandler.h"
#include "csf/IManagedEventSink.h"
#include "network/Dot1xConfigGenerator.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace CSF {
class CCsfServer;
class CServerDataEngine;
} // namespace CSF

namespace log4cpp {
class Category;
}

// The settings a start needs.
struct SupplicantEapInfo_t {
    Dot1xConfigGenerator::EapType eapType = static_cast<Dot1xConfigGenerator::EapType>(0);
    // Read at start-up and carried along; a start takes the file paths from the parameters.
    std::string caCert;
    std::string clientCert;
    std::string privateKey;
    std::string privateKeyPassword;
    std::string userName;
    std::string password;
};

// What an accepted certificate says, as OpenSSL prints it.
struct CertificateInfo_t {
    // RFC 2253 form.
    std::string issuer;
    std::string subject;
    std::string notBefore;
    std::string notAfter;
    // Upper-case hexadecimal.
    std::string serialNumber;
    // Long names of the algorithms.
    std::string publicKeyType;
    std::string signature;
    bool isCa = false;
};

// One queued request.
struct SupplicantEvent_t {
    enum Kind_e : uint32_t { KIND_ENABLE = 0, KIND_DISABLE = 1 };
    uint32_t kind = KIND_ENABLE;
    // A copy of the settings for an enable; empty for a disable.
    SupplicantEapInfo_t info;
};

class Dot1xSupplicant : public CSF::IManagedEventSink, public CSF::ICsfHandler {
public:
    static constexpr uint32_t REQUEST_DELAY_MS = 1000;
    static constexpr const char* CONFIG_PATH = "/tmp/ieee8021x.conf";

    // Creates the group, reads the stored settings, starts the worker and posts the first
    // enable request (when enabled) 1000 ms after the schedule runs.
    Dot1xSupplicant(CSF::CCsfServer& server, XP::CSchedule& schedule);
    // Drops the queue, joins the worker and stops every supplicant on the calling thread.
    ~Dot1xSupplicant() override;
    Dot1xSupplicant(const Dot1xSupplicant&) = delete;
    Dot1xSupplicant& operator=(const Dot1xSupplicant&) = delete;

    // uploadProcessFile of the three upload rows: "1" takes the upload over. Any change ends
    // in CommitConfig, so pending client changes are committed with it.
    void HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                     const std::string& newVal, const CSF::CParam& value) override;
    // On the commit event (7) with a changed setting: CommitConfig. After a refused
    // transaction (6) the stored settings are read back.
    void HandleCsfEvent(CsfEvent_e event) override;
    // Stores a written setting and marks the component dirty; other labels are ignored.
    CSF::CRet ExecuteOp(CSF::COpS& op, CSF::CTxnS& txn, CSF::CServerDataEngine& engine) override;

    // Nothing in the system calls these two: a disable request, and a stop on this thread.
    void DisableSupplicant();
    void Stop();

    // Device paths. True when the file holds a PEM X.509 certificate (the first one counts).
    bool ValidateCertFile(const std::string& path);
    // True when the file holds an unencrypted PEM private key. Uploads do not call it: a key is
    // stored without a content check.
    bool ValidatePrivateKeyFile(const std::string& path);
    // Fills info from the file's first PEM certificate; false leaves info as it was.
    bool ParseCertificateInfo(const std::string& path, CertificateInfo_t& info);

private:
    using Setter_t = void (Dot1xSupplicant::*)(const CSF::CParam& value);
    struct Setting_t {
        const char* label;
        Setter_t set;
    };
    static const Setting_t SETTINGS[];

    // One upload row: where its file goes and what it publishes.
    struct Upload_t {
        const char* op; // the name failures are logged under
        const char* dir;
        const char* pathParam;
        const char* summaryParam;
        // Certificates are checked and summarised; the key is stored as it came.
        CertificateInfo_t Dot1xSupplicant::*record;
    };
    static const Upload_t CA_CERT;
    static const Upload_t CLIENT_CERT;
    static const Upload_t PRIVATE_KEY;

    void RegisterUploads();
    void UnregisterUploads();
    // Handles a ready upload at inst; true when a file was stored.
    bool TakeUpload(const CSF::COid& inst);
    bool ApplyCaCertInfo(const std::string& path, const CSF::COid& inst);
    bool ApplyClientCertInfo(const std::string& path, const CSF::COid& inst);
    bool ApplyPrivateKeyInfo(const std::string& path, const CSF::COid& inst);
    bool ApplyUpload(const Upload_t& upload, const std::string& path, const CSF::COid& inst);
    // Deletes the upload and answers 5.
    void RefuseUpload(const std::string& path, const CSF::COid& inst);
    // Moves the upload to target through a temporary file in the same directory; false leaves
    // whatever lay at target untouched.
    bool StoreUpload(const Upload_t& upload, const std::string& path, const std::string& target);
    // Deletes the previously stored file when it lies in the upload's directory and is not the
    // file just stored.
    void RemoveOldFile(const Upload_t& upload, const std::string& oldPath, const std::string& target);
    void SetFileStatus(const CSF::COid& inst, int status);
    std::string ReadUploadVar(const char* name, const CSF::COid& inst) const;

    void InitSupplicantConfig();
    void Start();
    void EnableSupplicant();
    void CommitConfig();
    void InsertSupplicantEnableEvent();
    void InsertSupplicantDisableEvent();
    void InsertSupplicantEvent(const SupplicantEvent_t& event);
    void ClearSupplicantEvent();
    bool HandleSupplicantEvent();
    void StartSupplicant(const SupplicantEapInfo_t& info);
    void StopSupplicant();
    // Replaces the pending request with fn, run on the shared schedule 1000 ms from now.
    void PostRequest(void (Dot1xSupplicant::*fn)());

    void SetEnable(const CSF::CParam& value);
    void SetEapType(const CSF::CParam& value);
    void SetUserName(const CSF::CParam& value);
    void SetPassword(const CSF::CParam& value);
    void SetServerCertificateEnable(const CSF::CParam& value);
    void SetPrivateKeyPassword(const CSF::CParam& value);
    void SetApply(const CSF::CParam& value);

    std::string ReadText(const std::string& name) const;
    // Interface names of the network adapter rows, in row order (the worker is attached).
    std::vector<std::string> ReadAdapters() const;
    // Sends SIGTERM to the supplicant the pid file names; false when that did not happen.
    bool TerminateFromPidFile(const std::string& pidPath);
    void ForceKill();

    CSF::CServerDataEngine& m_Engine;
    XP::CSchedule& m_Schedule;
    std::mutex m_EventLock;
    XP::CSchedule::CEvent m_PendingEvent;
    const CSF::COid m_UploadCaCertInst;
    const CSF::COid m_UploadClientCertInst;
    const CSF::COid m_UploadPrivateKeyInst;
    bool m_Stop;
    XP::CThread m_Worker;
    std::condition_variable m_Cond;
    std::deque<SupplicantEvent_t> m_Queue;
    std::mutex m_Mutex;
    const CSF::COid m_Inst;
    bool m_Enabled;
    bool m_ServerCertEnabled;
    SupplicantEapInfo_t m_Settings;
    bool m_Dirty;
    CertificateInfo_t m_CaCertInfo;
    CertificateInfo_t m_ClientCertInfo;
    log4cpp::Category& m_Log;
};
