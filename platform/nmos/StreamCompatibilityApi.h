#pragma once
// The IS-11 Stream Compatibility Management API v1.0 of the node
// ("/x-nmos/streamcompatibility/v1.0/"): the HDMI inputs and outputs with their properties and
// EDIDs, an input's base EDID (read, set, removed) and effective EDID, the senders' supported
// and active constraints with their status and inputs, the receivers' status and outputs.
// Resources are known by the same name-based UUIDs as in the Node API.
//
// Not thread-safe: its owner (NmosConfigurator) calls the record updates and Answer under its
// one lock. Answer only decides; a file to read, write or remove comes back as work that the
// owner hands to Finish with no lock held, so that no request waits on another one's disk.
// The library builds no EDID from sender constraints: active constraints are checked against
// the sender's capabilities, stored and shown as its status, nothing more. An input's fourth
// flag (`reservedFlag`) is kept with its record and not published.
#include "nmos/NmosBroadcaster.h"
#include "nmos/NmosRecords.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace log4cpp {
class Category;
} // namespace log4cpp

namespace Nmos {

class NodeModel;

class StreamCompatibilityApi {
public:
    static constexpr const char* API_PATH = "/x-nmos/streamcompatibility";
    // The largest request body it reads; a base EDID or a set of constraints is far smaller.
    static constexpr size_t MAX_BODY = 64 * 1024;
    // The largest EDID file it serves.
    static constexpr size_t MAX_EDID_FILE = 32 * 1024;

    struct Reply_t {
        unsigned status = 200;
        std::string body;
        const char* contentType = "application/json";
        const char* allow = nullptr; // the Allow header of a 405 or an OPTIONS answer
    };

    // A file step left for Finish.
    struct Work_t {
        // WORK_READ_OUTPUT reads an output's EDID, of which there may be none (204).
        enum Kind_e { WORK_NONE, WORK_READ, WORK_READ_BASE, WORK_WRITE_BASE, WORK_REMOVE_BASE, WORK_READ_OUTPUT };
        Kind_e kind = WORK_NONE;
        std::string folder;  // the base EDID folder, as configured
        std::string name;    // the base EDID's file name, or the path to read
        std::string inputId; // the input's record id, for the report
        std::string bytes;   // the EDID to write
    };

    struct Answer_t {
        Reply_t reply;
        Work_t work;
    };

    StreamCompatibilityApi();

    // The folder that takes the inputs' base EDIDs, each named after its input's id + ".bin".
    void SetBaseEdidFolder(const std::string& folder);
    // Each returns false and changes nothing for a record without its id, a remove or update of
    // an id it does not hold, or an add of an id it holds.
    bool UpdateInput(Update_e action, const Input_t& input);
    bool UpdateOutput(Update_e action, const Output_t& output);
    // False for an unknown input; an empty path means no effective EDID. A new effective EDID
    // changes what the input's senders may send, so they get a new version in the model too.
    bool SetEffectiveEdidFile(const std::string& inputId, const std::string& path, NodeModel& model);

    // The answer to a request of a path under API_PATH, or the work still to do for it.
    // A change of a sender's active constraints or of an input's base EDID gives the sender, or
    // the input and every sender of its device, a new version here and in the model.
    Answer_t Answer(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& contentType, NodeModel& model);
    // Does the work with no lock held. report is set when the subscribers are to hear of an
    // input's new base EDID (its path) or of its removal (an empty path).
    Reply_t Finish(const Work_t& work, std::optional<NmosBroadcaster::Is11ConstraintsStatus_t>* report) const;

private:
    struct Version_t {
        uint64_t seconds = 0;
        uint32_t nanoseconds = 0;
    };
    template <typename Record>
    struct Entry_t {
        Record record;
        Version_t version;
    };
    // One request on its way through the routes: the resource its path names, resolved.
    struct Context_t;
    struct Route_t;
    using Handler_t = Answer_t (StreamCompatibilityApi::*)(const Context_t&);

    Version_t NextVersion();
    bool Resolve(Context_t& context) const;
    // The input and the senders it feeds changed.
    void TouchInput(const std::string& inputId, NodeModel& model);

    Answer_t InputList(const Context_t& context);
    Answer_t InputProperties(const Context_t& context);
    Answer_t BaseEdid(const Context_t& context);
    Answer_t EffectiveEdid(const Context_t& context);
    Answer_t OutputList(const Context_t& context);
    Answer_t OutputProperties(const Context_t& context);
    Answer_t OutputEdid(const Context_t& context);
    Answer_t SenderList(const Context_t& context);
    Answer_t ActiveConstraints(const Context_t& context);
    Answer_t SupportedConstraints(const Context_t& context);
    Answer_t SenderStatus(const Context_t& context);
    Answer_t SenderInputs(const Context_t& context);
    Answer_t ReceiverList(const Context_t& context);
    Answer_t ReceiverStatus(const Context_t& context);
    Answer_t ReceiverOutputs(const Context_t& context);

    static const Route_t ROUTES[];

    log4cpp::Category& m_Log;
    std::string m_BaseEdidFolder;
    std::map<std::string, Entry_t<Input_t>> m_Inputs;
    std::map<std::string, Entry_t<Output_t>> m_Outputs;
    std::map<std::string, std::string> m_EffectiveEdids;
    std::map<std::string, std::string> m_ActiveConstraints; // sender id -> its constraint sets, as JSON text
    Version_t m_LastVersion;
};

} // namespace Nmos
