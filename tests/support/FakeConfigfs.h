#pragma once
// The shared fake configfs: installs itself behind UsbgConfigfs for its lifetime and acts out
// the kernel's gadget configfs in memory, on the paths as the kernel names them. "usb_gadget"
// exists under "/sys/kernel/config". A new gadget, configuration, string language or function
// directory comes with its attributes and default groups, and they go with its rmdir; an rmdir
// of a directory holding directories or links the caller made, or of a function a
// configuration links, fails. Writing a UDC's name to "UDC" binds the gadget when the UDC
// exists (AddUdc), is free and every configuration links a function; an empty line unbinds.
// Functions exist only for the types the kernel knows here ("hid", "uvc", "uac1";
// AddFunctionType adds more). A "uvc" function comes with the kernel's control and streaming groups; its headers,
// formats and frames are made as there, a format gets its bFormatIndex when a streaming header
// links it and a frame its bFrameIndex when made, and the read-only attributes refuse writes.
// Every change is recorded in a readable trace:
//
//   TestSupport::FakeConfigfs configfs;
//   configfs.AddUdc("fe200000.usb");
//   ... configfs.Read("/sys/kernel/config/usb_gadget/g1/idVendor") == "0x1d6b"
//   ... configfs.Trace() == {"mkdir .../g1", "write .../g1/idVendor 0x1d6b", ...}
//
// One lock guards the tree; callable from any thread.
#include "usbg/UsbgConfigfs.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace TestSupport {

class FakeConfigfs : public UsbgConfigfs {
public:
    static constexpr const char* GADGETS = "/sys/kernel/config/usb_gadget";

    FakeConfigfs();
    ~FakeConfigfs() override;
    FakeConfigfs(const FakeConfigfs&) = delete;
    FakeConfigfs& operator=(const FakeConfigfs&) = delete;

    // A device controller under "/sys/class/udc".
    void AddUdc(const std::string& name);
    // A function type the kernel knows, with the attributes its directory shows.
    void AddFunctionType(const std::string& type, const std::vector<std::string>& attributes);
    // Writes to paths ending with the suffix fail with the error (a positive errno).
    void FailWrites(const std::string& pathSuffix, int error);

    bool Exists(const std::string& path) const;
    // An attribute's bytes without the trailing newline configfs shows; empty when absent.
    std::string Read(const std::string& path) const;
    // A link's target; empty when the path is no link.
    std::string LinkTarget(const std::string& path) const;
    // The names in a directory, sorted; empty when absent.
    std::vector<std::string> Children(const std::string& path) const;
    // The UDC the gadget is bound to; empty when unbound or absent.
    std::string BoundUdc(const std::string& gadget) const;
    std::vector<std::string> Trace() const;
    void ClearTrace();

    int MakeDir(const std::string& path) override;
    int RemoveDir(const std::string& path) override;
    int ReadAttribute(const std::string& path, std::string& value) override;
    int WriteAttribute(const std::string& path, const std::string& value) override;
    int MakeLink(const std::string& target, const std::string& link) override;
    int RemoveLink(const std::string& path) override;
    int List(const std::string& dir, std::vector<Entry_t>& entries) override;

private:
    enum Kind_e { KIND_DIRECTORY, KIND_DEFAULT_GROUP, KIND_ATTRIBUTE, KIND_LINK };
    struct Node_t {
        Kind_e kind = KIND_DIRECTORY;
        std::string value; // attribute bytes or link target
    };

    void AddDefault(const std::string& path, Kind_e kind);
    // The attributes and groups configfs makes with a new directory; false when the kernel
    // refuses the name (EINVAL in error) or the function type is unknown (ENOENT).
    bool Populate(const std::string& path, int& error);
    // The UVC function's groups and attributes (FakeConfigfsUvc.cpp).
    void PopulateUvcFunction(const std::string& path);
    bool PopulateUvcEntry(const std::string& function, const std::vector<std::string>& rest,
                          std::vector<std::string>& attributes);
    int MakeUvcLink(const std::string& function, const std::string& target, const std::string& link);
    bool IsUvcReadOnly(const std::vector<std::string>& parts) const;
    bool HasUserChildren(const std::string& path) const;
    bool IsLinkTarget(const std::string& path) const;
    int WriteUdc(const std::string& gadget, const std::string& value);
    bool ConfigsLinkFunctions(const std::string& gadget) const;
    std::vector<std::string> ChildPaths(const std::string& path) const;
    void Record(const std::string& line);

    mutable std::mutex m_Lock;
    UsbgConfigfs* m_Previous;
    std::map<std::string, Node_t> m_Nodes;
    std::map<std::string, std::vector<std::string>> m_FunctionTypes;
    std::map<std::string, int> m_FailWrites;
    std::vector<std::string> m_Trace;
};

} // namespace TestSupport
