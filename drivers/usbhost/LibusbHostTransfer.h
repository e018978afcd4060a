/*
 * Implements UsbHostTransfer on a libusb transfer held by pointer. Complete is static and matches
 * libusb's transfer callback signature, so it can be given to the C library as a plain function.
 * Copying is deleted because each object holds its own libusb transfer and buffer.
 */
#pragma once
// An isochronous libusb transfer with a buffer of its own, reused on every submission.
#include "usbhost/UsbHostTransfer.h"

#include <vector>

struct libusb_device_handle;
struct libusb_transfer;

class LibusbHostTransfer : public UsbHostTransfer {
public:
    LibusbHostTransfer(libusb_device_handle* handle, uint8_t endpoint, size_t packetCount, uint32_t packetLength,
                       unsigned timeoutMs, Callback callback);
    ~LibusbHostTransfer() override;
    LibusbHostTransfer(const LibusbHostTransfer&) = delete;
    LibusbHostTransfer& operator=(const LibusbHostTransfer&) = delete;

    bool IsAllocated() const { return m_Transfer != nullptr; }

    int Submit() override;
    int Cancel() override;
    UsbTransferStatus_e Status() const override;
    size_t PacketCount() const override;
    int PacketStatus(size_t packet) const override;
    uint32_t PacketActualLength(size_t packet) const override;
    const uint8_t* PacketData(size_t packet) const override;
    void SetPacketLengths(uint32_t length) override;

private:
    static void Complete(libusb_transfer* transfer);

    // Null when allocation did not succeed; IsAllocated reports exactly this.
    libusb_transfer* m_Transfer = nullptr;
    std::vector<uint8_t> m_Buffer;
    uint32_t m_PacketLength;
    Callback m_Callback;
};
