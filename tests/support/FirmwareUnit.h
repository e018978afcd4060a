#pragma once
// A simulated unit for the image updater: a running parameter server with the product's
// parameter definitions on a temporary root that holds "/rfs/sollwind-1.0.0" (version file,
// configuration, logic images and their link) behind the relative link "/rfs/active", the
// unit information file, the board id and unit mode parameters, the host's tar, cp, ln, rm
// and md5sum linked in, and recording stand-ins for sync, the reboot script, systemctl and
// rtcwake. Build the updater after adjusting the root: it reads its identity when built.
#include "support/CsfFixture.h"

#include <string>
#include <vector>

namespace TestSupport {

class FirmwareUnit {
public:
    static constexpr char RUNNING_DIR[] = "sollwind-1.0.0";
    static constexpr char RUNNING_VERSION[] = "1.0.0";

    // listen: the parameter server takes clients (csfctl) on its socket.
    explicit FirmwareUnit(const std::string& productId = "R-KTX-4", const std::string& boardId = "4011",
                          bool listen = false);

    CsfFixture& Csf() { return m_Csf; }
    const TempRoot& Root() const { return m_Csf.Root(); }
    // A variable of the update group at ".0" ("" when absent).
    std::string Get(const std::string& name) { return m_Csf.Get(name, ".0"); }
    // One client write at ".0".
    CSF::CRet Set(const std::string& name, const std::string& value) { return m_Csf.Set(name, ".0", value); }

    // Hands a host file over as the uploader does: copied into "/mnt/upload/" under its own
    // name, then path, the name as sent and "uploadProcessFile" = "1" in the updater's row.
    // Returns the row's "uploadFileStatus".
    std::string Upload(const std::string& hostFile, const std::string& sentName);
    std::string UploadStatus();
    // Where "/rfs/active" points ("" when it is no link).
    std::string ActiveTarget() const;
    // The argument vectors a recording stand-in received, one per call, arguments joined by ' '.
    std::vector<std::string> Calls(const std::string& program) const;
    // Puts a recording stand-in with that exit status where a program (maybe a linked host
    // tool, which is unlinked first, never written through) was.
    void ReplaceWithRecorder(const std::string& absolute, int exitStatus) const;
    // Names in a directory of the root, sorted.
    std::vector<std::string> List(const std::string& absoluteDir) const;

private:
    void BuildRunningSystem(const std::string& productId);

    CsfFixture m_Csf;
};

} // namespace TestSupport
