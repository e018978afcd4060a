/*
 * Builds the UsbDevice row for a published device and flattens it into the name-to-value object
 * used for insertion. MakeUsbDeviceRow derives the port from the bus id, and UsbDeviceRowData
 * writes every field as text.
 */
#include "usb/UsbDeviceRow.h"

#include "usb/UsbDeviceIdentity.h"

UsbDeviceRow_t MakeUsbDeviceRow(const UsbDeviceInfo_t& info, const std::string& manufacturer,
                                const std::string& product)
{
    UsbDeviceRow_t row;
    // For example, bus id "1-1.2.4" contains "1-1.2", which gives port 1, while "2-1" is shorter
    // than 5 characters and gives 0.
    row.port = GetUsbDevicePort(info.busId);
    row.type = info.type;
    row.vendorId = info.id.vendorId;
    row.productId = info.id.productId;
    row.busId = info.busId;
    row.manufacturer = manufacturer;
    row.product = product;
    return row;
}

CSF::CParam UsbDeviceRowData(const UsbDeviceRow_t& row)
{
    CSF::CParam data(CSF::CParam::TYPE_OBJECT);
    // connect keeps its default 1 unless the caller changed the row.
    data["usbdeviceConnect"] = CSF::CParam(std::to_string(row.connect));
    data["usbdevicePort"] = CSF::CParam(std::to_string(row.port));
    // The type goes out as its enum number, e.g. USB_DEVICE_TYPE_AUDIO as "4".
    data["usbdeviceType"] = CSF::CParam(std::to_string(static_cast<int>(row.type)));
    // Ids are written in decimal, e.g. vendor 0x1234 as "4660".
    data["usbdeviceVendorId"] = CSF::CParam(std::to_string(row.vendorId));
    data["usbdeviceProductId"] = CSF::CParam(std::to_string(row.productId));
    data["usbdeviceBusId"] = CSF::CParam(row.busId);
    data["usbdeviceManufacturer"] = CSF::CParam(row.manufacturer);
    data["usbdeviceProduct"] = CSF::CParam(row.product);
    return data;
}
