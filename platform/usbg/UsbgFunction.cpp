/*
 * Creates one function of a gadget. It makes the configfs directory "<driver name>.<instance>"
 * under the gadget's functions directory, then writes the type's attributes through the writer its
 * FUNCTION_TYPES row names. Writers take an untyped attrs pointer and cast it to their own struct,
 * so f_attrs must be the struct of the chosen type. On success the gadget's functions vector owns
 * the new handle and the caller gets a plain pointer to it.
 */
#include "usbg/Usbg.h"

#include "usbg/UsbgConfigfs.h"
#include "usbg/internal/UsbgState.h"

#include <string>
#include <utility>

using Usbg::internal::FromErrno;
using Usbg::internal::WriteAttribute;

namespace {

using AttrsWriter = int (*)(const std::string& path, const void* attrs);

// Writes protocol, subclass and report_length in that order, stopping at the first failure. The
// report descriptor is written only when it has both bytes and a nonzero length; otherwise that
// write is skipped.
int WriteHidAttrs(const std::string& path, const void* attrs)
{
    const auto& hid = *static_cast<const usbg_f_hid_attrs*>(attrs);
    int result = WriteAttribute(path, "protocol", std::to_string(hid.protocol));
    if (result == USBG_SUCCESS) {
        result = WriteAttribute(path, "subclass", std::to_string(hid.subclass));
    }
    if (result == USBG_SUCCESS) {
        result = WriteAttribute(path, "report_length", std::to_string(hid.report_length));
    }
    if (result == USBG_SUCCESS && hid.report_desc.desc != nullptr && hid.report_desc.len > 0) {
        // The descriptor goes as raw bytes in one write: the kernel takes a write as the whole.
        result = WriteAttribute(path, "report_desc", std::string(hid.report_desc.desc, hid.report_desc.len));
    }
    return result;
}

int WriteUac1Attrs(const std::string& path, const void* attrs)
{
    const auto& uac1 = *static_cast<const usbg_f_uac1_attrs*>(attrs);
    // Each value is written as decimal text. The first failing write returns its error and leaves
    // the later attributes unwritten.
    const std::pair<const char*, int> values[] = {
        {"c_chmask", uac1.c_chmask}, {"c_srate", uac1.c_srate}, {"c_ssize", uac1.c_ssize},
        {"p_chmask", uac1.p_chmask}, {"p_srate", uac1.p_srate}, {"p_ssize", uac1.p_ssize},
    };
    for (const auto& [name, value] : values) {
        const int result = WriteAttribute(path, name, std::to_string(value));
        if (result != USBG_SUCCESS) {
            return result;
        }
    }
    return USBG_SUCCESS;
}

struct FunctionType_t {
    usbg_function_type type;
    const char* name; // the kernel's function driver name, the directory's prefix
    AttrsWriter write;
};

// One row per function type; a type joins with its kernel name and its attribute writer.
constexpr FunctionType_t FUNCTION_TYPES[] = {
    {USBG_F_HID, "hid", WriteHidAttrs},
    {USBG_F_UAC1, "uac1", WriteUac1Attrs},
    {USBG_F_UVC, "uvc", Usbg::internal::WriteUvcAttrs},
};

// Linear search of the table; a type without a row gives nullptr, which usbg_create_function
// returns as USBG_ERROR_NOT_SUPPORTED.
const FunctionType_t* FindType(usbg_function_type type)
{
    for (const auto& row : FUNCTION_TYPES) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

} // namespace

int usbg_create_function(usbg_gadget* gadget, usbg_function_type type, const char* instance, const void* f_attrs,
                         usbg_function** function)
{
    // An empty instance is refused because the directory name would end in a bare "." after the
    // driver name.
    if (gadget == nullptr || instance == nullptr || *instance == '\0' || function == nullptr) {
        return USBG_ERROR_INVALID_PARAM;
    }
    const FunctionType_t* row = FindType(type);
    if (row == nullptr) {
        return USBG_ERROR_NOT_SUPPORTED;
    }
    // Example: gadget path ".../usb_gadget/g1", type USBG_F_HID and instance "usb0" give
    // ".../usb_gadget/g1/functions/hid.usb0".
    const std::string path = gadget->path + "/functions/" + row->name + "." + instance;
    int result = FromErrno(UsbgConfigfs::Get().MakeDir(path));
    // A null f_attrs makes only the directory and writes no attributes.
    if (result == USBG_SUCCESS && f_attrs != nullptr) {
        result = row->write(path, f_attrs);
    }
    if (result != USBG_SUCCESS) {
        return result;
    }
    // The handle is built only after every configfs step succeeded. The raw pointer stays valid
    // after the move because the vector takes ownership of the same object.
    auto made = std::make_unique<usbg_function>();
    made->gadget = gadget;
    made->instance = instance;
    made->path = path;
    *function = made.get();
    gadget->functions.push_back(std::move(made));
    return USBG_SUCCESS;
}
