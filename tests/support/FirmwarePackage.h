#pragma once
// Firmware packages built the way scripts/make-package builds them, with the host's tar and
// md5sum: an image "<dir>.tgz" holding the new system's directory and the checksum list
// "md5s" that md5sum wrote, and the package tar of "version", the image and, when given,
// "update.sh". Each field can be spoiled on purpose to make a package that must be refused.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace TestSupport {

class FirmwarePackage {
public:
    FirmwarePackage(std::string version, std::string productId, std::string dir);

    std::string version;
    std::string productId;
    std::string dir;
    // Files of the new system relative to its directory; "etc/version" is added, "var/" made.
    std::map<std::string, std::string> files;
    // Replaces the "version" member built from the fields; nullopt keeps it, "" for an empty one.
    std::optional<std::string> versionMember;
    bool withVersionMember = true;
    // update.sh; none when empty.
    std::string script;
    // Replaces the list md5sum writes.
    std::optional<std::string> md5s;
    // Appends to the first file after its sum was taken.
    bool damaged = false;
    // Files beside the system directory in the image's staging directory, and further member
    // names handed to tar as they are (such as "escape.sh" or "<dir>/../escape.sh").
    std::map<std::string, std::string> looseFiles;
    std::vector<std::string> extraMembers;
    // Stores member names exactly as given ("..", a leading '/'), as tar -P does.
    bool verbatimNames = false;

    // Writes the package into outDir; returns its path, or "" (with a test failure) when a
    // host tool failed.
    std::string Build(const std::string& outDir) const;
    // A copy of the last Build's image, beside the package.
    const std::string& ImagePath() const { return m_Image; }

    // Runs a host program (not through the device root), optionally in a directory and with
    // its standard output captured; returns the exit status, -1 when it could not run.
    static int RunHost(const std::vector<std::string>& argv, std::string* output = nullptr,
                       const std::string& workDir = "");

private:
    std::string StageImage(const std::string& staging) const;

    mutable std::string m_Image;
};

} // namespace TestSupport
