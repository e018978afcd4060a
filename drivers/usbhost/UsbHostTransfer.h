#pragma once
// One isochronous transfer of a device handle: a buffer of packets that the host fills and hands
// back through the completion callback, which runs on whichever thread handles the host's events.
// The transfer may be submitted again from its own callback. It must outlive its last completion:
// cancel it and wait for the callback before destroying it. A failed submission leaves it idle.
#include "usbhost/UsbHostTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>

class UsbHostTransfer {
public:
    using Callback = std::function<void(UsbHostTransfer&)>;

    virtual ~UsbHostTransfer() = default;

    // 0, or a negative UsbHostResult_e (the transfer then stays idle and no callback follows).
    virtual int Submit() = 0;
    // 0 when a cancellation is on its way (the callback reports USB_TRANSFER_CANCELLED).
    virtual int Cancel() = 0;

    // After completion: the transfer's UsbTransferStatus_e and each packet's.
    virtual UsbTransferStatus_e Status() const = 0;
    virtual size_t PacketCount() const = 0;
    virtual int PacketStatus(size_t packet) const = 0;
    virtual uint32_t PacketActualLength(size_t packet) const = 0;
    // The packet's slice of the buffer (packets are of equal length).
    virtual const uint8_t* PacketData(size_t packet) const = 0;
    // Sets the length every packet asks for (at most the length given at allocation).
    virtual void SetPacketLengths(uint32_t length) = 0;
};
