/*
 * Maps usbg_error codes to their names and texts through one table, and holds the Usbg::internal
 * helpers shared by the gadget calls. FromErrno turns the negative errno answers of UsbgConfigfs
 * into usbg_error codes, WriteAttribute writes one attribute and converts its answer through
 * FromErrno, and Hex formats register values.
 */
#include "usbg/Usbg.h"
#include "usbg/internal/UsbgState.h"
#include "usbg/UsbgConfigfs.h"

#include <cerrno>
#include <cstdio>

namespace {

struct ErrorRow_t {
    int code;
    const char* name;
    const char* text;
};

// clang-format off
constexpr ErrorRow_t ERRORS[] = {
    {USBG_SUCCESS, "USBG_SUCCESS", "no error"},
    {USBG_ERROR_NO_MEM, "USBG_ERROR_NO_MEM", "out of memory"},
    {USBG_ERROR_NO_ACCESS, "USBG_ERROR_NO_ACCESS", "permission denied"},
    {USBG_ERROR_INVALID_PARAM, "USBG_ERROR_INVALID_PARAM", "invalid argument"},
    {USBG_ERROR_NOT_FOUND, "USBG_ERROR_NOT_FOUND", "no such entry in configfs"},
    {USBG_ERROR_IO, "USBG_ERROR_IO", "configfs input/output error"},
    {USBG_ERROR_EXIST, "USBG_ERROR_EXIST", "entry exists already"},
    {USBG_ERROR_NO_DEV, "USBG_ERROR_NO_DEV", "no such device controller"},
    {USBG_ERROR_BUSY, "USBG_ERROR_BUSY", "in use (gadget bound)"},
    {USBG_ERROR_NOT_SUPPORTED, "USBG_ERROR_NOT_SUPPORTED", "function type not available"},
    {USBG_ERROR_PATH_TOO_LONG, "USBG_ERROR_PATH_TOO_LONG", "path too long"},
    {USBG_ERROR_INVALID_FORMAT, "USBG_ERROR_INVALID_FORMAT", "value in an unexpected format"},
    {USBG_ERROR_MISSING_TAG, "USBG_ERROR_MISSING_TAG", "a required value is missing"},
    {USBG_ERROR_INVALID_TYPE, "USBG_ERROR_INVALID_TYPE", "value of the wrong type"},
    {USBG_ERROR_INVALID_VALUE, "USBG_ERROR_INVALID_VALUE", "value refused"},
    {USBG_ERROR_NOT_EMPTY, "USBG_ERROR_NOT_EMPTY", "directory not empty"},
    {USBG_ERROR_OTHER_ERROR, "USBG_ERROR_OTHER_ERROR", "unexpected error"},
};
// clang-format on

const ErrorRow_t& Row(int error)
{
    // A linear scan; the first row with the code wins.
    for (const auto& row : ERRORS) {
        if (row.code == error) {
            return row;
        }
    }
    // An unknown code falls to the last row, so USBG_ERROR_OTHER_ERROR has to stay last in the
    // table.
    return ERRORS[sizeof(ERRORS) / sizeof(ERRORS[0]) - 1];
}

} // namespace

const char* usbg_error_name(int error)
{
    return Row(error).name;
}

const char* usbg_strerror(int error)
{
    return Row(error).text;
}

namespace Usbg::internal {

int FromErrno(int result)
{
    // Takes 0 or -errno and switches on the positive errno: -ENOTEMPTY gives USBG_ERROR_NOT_EMPTY;
    // a positive or unlisted value ends in USBG_ERROR_OTHER_ERROR.
    switch (-result) {
    case 0: return USBG_SUCCESS;
    case ENOMEM: return USBG_ERROR_NO_MEM;
    case EACCES:
    case EPERM: return USBG_ERROR_NO_ACCESS;
    case ENOENT:
    case ENOTDIR: return USBG_ERROR_NOT_FOUND;
    case EINVAL:
    case ERANGE: return USBG_ERROR_INVALID_PARAM;
    case EIO: return USBG_ERROR_IO;
    case EEXIST: return USBG_ERROR_EXIST;
    case ENODEV: return USBG_ERROR_NO_DEV;
    case EBUSY: return USBG_ERROR_BUSY;
    case ENAMETOOLONG: return USBG_ERROR_PATH_TOO_LONG;
    case ENOTEMPTY: return USBG_ERROR_NOT_EMPTY;
    default: return USBG_ERROR_OTHER_ERROR;
    }
}

int WriteAttribute(const std::string& dir, const char* name, const std::string& value)
{
    // Joins with "/": dir "<gadget path>" and name "UDC" give "<gadget path>/UDC".
    return FromErrno(UsbgConfigfs::Get().WriteAttribute(dir + "/" + name, value));
}

std::string Hex(unsigned value, int digits)
{
    char text[16];
    // The '*' takes digits as the minimum width, zero-padded after "0x": Hex(0x12, 2) is "0x12",
    // Hex(0x12, 4) is "0x0012"; a wider value is not cut.
    std::snprintf(text, sizeof(text), "0x%0*x", digits, value);
    return text;
}

} // namespace Usbg::internal
