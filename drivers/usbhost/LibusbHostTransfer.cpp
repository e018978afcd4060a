/*
 * Wraps one isochronous libusb transfer and the buffer it fills. The buffer holds packetCount
 * slots of packetLength bytes each, laid back to back. Complete finds this object again through
 * user_data and calls the stored callback. The packet accessors check the index and return an
 * error status, 0 or null when it is out of range.
 */
#include "usbhost/LibusbHostTransfer.h"

#include <libusb.h>

LibusbHostTransfer::LibusbHostTransfer(libusb_device_handle* handle, uint8_t endpoint, size_t packetCount,
                                       uint32_t packetLength, unsigned timeoutMs, Callback callback)
    : m_Buffer(packetCount * packetLength, 0),
      m_PacketLength(packetLength),
      m_Callback(std::move(callback))
{
    // libusb needs the number of isochronous packet descriptors at allocation time. A null result
    // skips the filling below.
    m_Transfer = libusb_alloc_transfer(static_cast<int>(packetCount));
    if (m_Transfer == nullptr) {
        return;
    }
    // this is passed as user data, so the object must outlive any transfer it has submitted.
    libusb_fill_iso_transfer(m_Transfer, handle, endpoint, m_Buffer.data(), static_cast<int>(m_Buffer.size()),
                             static_cast<int>(packetCount), &LibusbHostTransfer::Complete, this, timeoutMs);
    libusb_set_iso_packet_lengths(m_Transfer, packetLength);
}

LibusbHostTransfer::~LibusbHostTransfer()
{
    if (m_Transfer != nullptr) {
        libusb_free_transfer(m_Transfer);
    }
}

void LibusbHostTransfer::Complete(libusb_transfer* transfer)
{
    auto* self = static_cast<LibusbHostTransfer*>(transfer->user_data);
    if (self->m_Callback) {
        self->m_Callback(*self);
    }
}

int LibusbHostTransfer::Submit()
{
    return libusb_submit_transfer(m_Transfer);
}

int LibusbHostTransfer::Cancel()
{
    return libusb_cancel_transfer(m_Transfer);
}

UsbTransferStatus_e LibusbHostTransfer::Status() const
{
    // The cast assumes UsbTransferStatus_e uses libusb's status values.
    return static_cast<UsbTransferStatus_e>(m_Transfer->status);
}

size_t LibusbHostTransfer::PacketCount() const
{
    return static_cast<size_t>(m_Transfer->num_iso_packets);
}

int LibusbHostTransfer::PacketStatus(size_t packet) const
{
    return packet < PacketCount() ? static_cast<int>(m_Transfer->iso_packet_desc[packet].status)
                                  : static_cast<int>(USB_TRANSFER_ERROR);
}

uint32_t LibusbHostTransfer::PacketActualLength(size_t packet) const
{
    return packet < PacketCount() ? m_Transfer->iso_packet_desc[packet].actual_length : 0;
}

const uint8_t* LibusbHostTransfer::PacketData(size_t packet) const
{
    // Each packet starts at its fixed slot whatever length it received; for example, packet 3 with
    // 192-byte packets starts at offset 576.
    return packet < PacketCount() ? m_Buffer.data() + packet * m_PacketLength : nullptr;
}

void LibusbHostTransfer::SetPacketLengths(uint32_t length)
{
    // Clamped to the slot size so a packet never writes past its slot into the next one; for
    // example, 300 with 192-byte slots stays 192.
    libusb_set_iso_packet_lengths(m_Transfer, length < m_PacketLength ? length : m_PacketLength);
}
