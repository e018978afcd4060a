/*
 * Maps a reply status to its text by indexing a table in code order, ST_OK first; codes outside
 * the table get the fallback text.
 */
#include "usbip/UsbipDevice.h"

const char* usbip_op_common_status_string(int status)
{
    static const char* const TEXTS[] = {
        "Request Completed Successfully", "Request Rejected", "Device busy (exported)",
        "Device in error state",          "Device not found", "Unexpected response",
    };
    if (status < 0 || status >= static_cast<int>(sizeof(TEXTS) / sizeof(TEXTS[0]))) {
        return "unknown op_common status";
    }
    return TEXTS[status];
}
