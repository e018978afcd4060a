#pragma once
// The one seam between the gadget library and the kernel's configfs (and the UDC class
// directory it binds to): directories, attributes, links and listings, each an absolute path
// as the kernel names it ("/sys/kernel/config/usb_gadget/g1/UDC"). Without an installed fake
// the calls go to the file system under the device root; there, on a simulated root, a
// directory's plain files go with the directory, as configfs attributes do. Every call answers
// 0 or -errno and leaves nothing half done behind; callable from any thread.
#include <string>
#include <vector>

class UsbgConfigfs {
public:
    enum EntryKind_e { ENTRY_DIRECTORY, ENTRY_ATTRIBUTE, ENTRY_LINK };
    struct Entry_t {
        std::string name;
        EntryKind_e kind = ENTRY_ATTRIBUTE;
    };

    virtual ~UsbgConfigfs() = default;

    virtual int MakeDir(const std::string& path) = 0;
    virtual int RemoveDir(const std::string& path) = 0;
    // The attribute's bytes as the kernel shows them (a trailing newline included).
    virtual int ReadAttribute(const std::string& path, std::string& value) = 0;
    // Writes the bytes in one write; the kernel refuses a value by failing it.
    virtual int WriteAttribute(const std::string& path, const std::string& value) = 0;
    virtual int MakeLink(const std::string& target, const std::string& link) = 0;
    virtual int RemoveLink(const std::string& path) = 0;
    // The directory's entries sorted by name; entries is untouched on failure.
    virtual int List(const std::string& dir, std::vector<Entry_t>& entries) = 0;

    // The implementation in use: the installed one, else the file system.
    static UsbgConfigfs& Get();
    // Test use only: installs an implementation (nullptr restores the file system); returns the
    // previous installed one. The caller keeps ownership.
    static UsbgConfigfs* Install(UsbgConfigfs* configfs);
};
