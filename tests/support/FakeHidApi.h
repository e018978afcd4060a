#pragma once
// The shared fake hidapi: installs itself for its lifetime and enumerates the HID interfaces the
// test adds, by vendor and product id (0 matches any, as with hidapi). Lists are built fresh for
// each enumeration and counted, so a list that is not freed shows. Interfaces open by path; each
// has a report descriptor, reads that can be made to fail, and a queue of input reports that a
// read takes one at a time, waiting up to its time-out (real time) for one to be queued. A
// device closed while a read on it still waits is noted (CloseDuringRead), since hidapi would
// free it under the reader. One lock guards the fake; callable from any thread.
#include "usb/HidApi.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class FakeHidApi : public HidApi {
public:
    FakeHidApi();
    ~FakeHidApi() override;
    FakeHidApi(const FakeHidApi&) = delete;
    FakeHidApi& operator=(const FakeHidApi&) = delete;

    void AddInterface(uint16_t vendorId, uint16_t productId, int interfaceNumber, const std::string& path,
                      const std::vector<uint8_t>& reportDescriptor = {});
    // The next count descriptor reads of the interface fail (-1 fails all).
    void FailDescriptorReads(const std::string& path, int count);
    // Opening the interface fails.
    void FailOpen(const std::string& path);
    // An input report for the next read of the interface.
    void QueueReport(const std::string& path, const std::vector<uint8_t>& report);
    // Enumerations handed out and not yet freed.
    int OpenLists() const;
    int Enumerations() const;
    // Devices opened and not yet closed.
    int OpenDevices() const;
    int DescriptorReads(const std::string& path) const;
    bool CloseDuringRead() const;
    // Reads waiting for a report now.
    int ReadsWaiting() const;

    hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId) override;
    void FreeEnumeration(hid_device_info* list) override;
    hid_device* OpenPath(const char* path) override;
    void Close(hid_device* device) override;
    int SetNonBlocking(hid_device* device, int nonBlocking) override;
    int ReadTimeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) override;
    const wchar_t* Error(hid_device* device) override;
    int GetReportDescriptor(hid_device* device, unsigned char* buffer, size_t size) override;

private:
    struct Interface_t {
        uint16_t vendorId;
        uint16_t productId;
        int interfaceNumber;
        std::string path;
        std::vector<uint8_t> descriptor;
        int failDescriptorReads = 0;
        int descriptorReads = 0;
        bool failOpen = false;
        std::deque<std::vector<uint8_t>> reports;
    };
    struct Handle_t {
        std::string path;
        bool open = true;
        int readers = 0;
    };

    Interface_t* Find(const std::string& path);
    Handle_t* HandleOf(hid_device* device);

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    HidApi* m_Previous;
    std::deque<Interface_t> m_Interfaces; // a deque: readers keep pointers into it
    std::vector<std::unique_ptr<Handle_t>> m_Handles;
    int m_OpenLists = 0;
    int m_Enumerations = 0;
    bool m_CloseDuringRead = false;
};

} // namespace TestSupport
