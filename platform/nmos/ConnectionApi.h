#pragma once
// The node's IS-05 v1.1 Connection API: for every sender and receiver of the node its
// constraints, staged and active endpoints, transport type and (senders) transport file, with
// one leg per resource and two when the record names a secondary interface; the bulk
// endpoints loop over the single ones. An activation (immediate, or scheduled absolute or
// relative on its own schedule, thread "NMOS-ACTIVATE") turns staged into active, sets the
// IS-04 subscription in the model and reports one ResourceStatus_t. A newer PATCH of the
// same resource cancels its pending activation; Stop cancels them all.
//
// Its state is guarded by the owner's lock, which also guards the NodeModel it writes:
// the *Locked calls come with that lock held; Answer and the scheduled activations take it
// themselves and report with it released. Start and Stop come from the owner's thread with the
// lock free (Stop joins the thread that activates). A refused PATCH changes nothing.
#include "nmos/GeneralConfig.h"
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosRecords.h"
#include "nmos/NodeServer.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace XP {
class CSchedule;
class CThread;
} // namespace XP

namespace Nmos {

class NodeModel;

class ConnectionApi {
public:
    static constexpr const char* ROOT = "/x-nmos/connection";
    // Seconds between two log lines of one resource's activations, on the toolkit clock.
    static constexpr uint32_t ACTIVATION_LOG_INTERVAL_S = 10;
    using Report_t = std::function<void(const NmosBroadcaster::ResourceStatus_t&)>;

    ConnectionApi(std::mutex& lock, NodeModel& model, Report_t report);
    ~ConnectionApi();
    ConnectionApi(const ConnectionApi&) = delete;
    ConnectionApi& operator=(const ConnectionApi&) = delete;

    // Starts the activation thread; false when it cannot run (scheduled activations then wait).
    bool Start();
    // Cancels every pending activation and joins the thread.
    void Stop();

    void SetGeneralConfigLocked(const GeneralConfig_t& config);
    void SetPtpStatusLocked(const NmosBroadcaster::PtpStatus_t& status);
    // A record the model took: an add creates its endpoints, an update rewrites active from the
    // record (no report), a remove drops them with any pending activation.
    void RecordLocked(Update_e action, const VideoSender_t& record);
    void RecordLocked(Update_e action, const AudioSender_t& record);
    void RecordLocked(Update_e action, const AncSender_t& record);
    void RecordLocked(Update_e action, const VideoReceiver_t& record);
    void RecordLocked(Update_e action, const AudioReceiver_t& record);
    void RecordLocked(Update_e action, const AncReceiver_t& record);

    // A request under ROOT, from the server's threads.
    NodeServer::Reply_t Answer(const std::string& method, const std::string& path, const std::string& body);

    struct Endpoint_t;

private:
    struct Route_t;

    template <typename Record>
    void TakeRecord(Update_e action, const Record& record, bool sender);
    NodeServer::Reply_t Route(const std::string& method, const std::vector<std::string>& parts, const std::string& body,
                              std::vector<NmosBroadcaster::ResourceStatus_t>& reports);
    NodeServer::Reply_t Resource(const std::string& method, bool sender, const std::string& id, const std::string& leaf,
                                 const std::string& body, std::vector<NmosBroadcaster::ResourceStatus_t>& reports);
    NodeServer::Reply_t Bulk(bool sender, const std::string& body,
                             std::vector<NmosBroadcaster::ResourceStatus_t>& reports);
    // Checks, merges and (when asked) activates; the answer of the PATCH.
    NodeServer::Reply_t Patch(Endpoint_t& endpoint, const std::string& body,
                              std::vector<NmosBroadcaster::ResourceStatus_t>& reports);
    NodeServer::Reply_t PatchJson(Endpoint_t& endpoint, const nlohmann::json& patch,
                                  std::vector<NmosBroadcaster::ResourceStatus_t>& reports);
    // Queues the activation due delayNs after nowUs on the toolkit clock, never earlier.
    void Schedule(Endpoint_t& endpoint, uint64_t nowUs, uint64_t delayNs);
    // Adds the event for what is left until the activation is due.
    void Queue(Endpoint_t& endpoint, uint64_t nowUs);
    // Staged becomes active, stamped with the TAI time it took effect.
    NmosBroadcaster::ResourceStatus_t Activate(Endpoint_t& endpoint, const nlohmann::json& activation, uint64_t taiNs);
    void Activated(const std::string& uuid, uint64_t generation);
    std::string TransportFile(const Endpoint_t& endpoint) const;
    Endpoint_t* Find(bool sender, const std::string& uuid);

    std::mutex& m_Lock;
    NodeModel& m_Model;
    Report_t m_Report;
    log4cpp::Category& m_Log;
    GeneralConfig_t m_Config;
    NmosBroadcaster::PtpStatus_t m_Ptp;
    std::map<std::string, std::unique_ptr<Endpoint_t>> m_Endpoints; // by UUID
    std::shared_ptr<XP::CSchedule> m_Schedule;                      // while started
    std::unique_ptr<XP::CThread> m_Thread;
};

} // namespace Nmos
