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

    // The component registers for no variable, so nothing arrives here.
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

private:
    using Setter_t = void (Dot1xSupplicant::*)(const CSF::CParam& value);
    struct Setting_t {
        const char* label;
        Setter_t set;
    };
    static const Setting_t SETTINGS[];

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
    log4cpp::Category& m_Log;
};
