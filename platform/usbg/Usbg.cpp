/*
 * Implements the usbg_* calls on top of UsbgConfigfs: each call builds a configfs path from the
 * handle's stored path, makes or removes directories, writes attribute files or links, and turns
 * the -errno answers into usbg_error codes through FromErrno. A usbg_state keeps its gadgets in a
 * vector of owned handles sorted by name. The vector is filled from a listing at usbg_init and
 * kept in order by AddGadget, so first/next iteration walks names in order. Configurations are
 * owned by their gadget. Creation makes the directory first, then writes attributes and strings,
 * stopping at the first failure; removal empties links and groups before the gadget's own rmdir.
 */
#include "usbg/Usbg.h"

#include "usbg/UsbgConfigfs.h"
#include "usbg/internal/UsbgState.h"

#include <algorithm>
#include <cerrno>
#include <string>

using Usbg::internal::FromErrno;
using Usbg::internal::Hex;
using Usbg::internal::WriteAttribute;

namespace {

constexpr const char* GADGETS_DIR = "/usb_gadget";
constexpr const char* UDC_CLASS_DIR = "/sys/class/udc";
// Directory name of the US English strings, USBG_LANG_US_ENG written in hex.
constexpr const char* LANG_DIR = "0x409";
// An empty line unbinds; configfs takes a write of no bytes as no write at all.
constexpr const char* UNBIND = "\n";

// Strips trailing newlines, spaces and NULs, so an attribute read back as "udc0\n" compares as
// "udc0" and a lone "\n" becomes empty.
std::string Trimmed(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ' || text.back() == '\0')) {
        text.pop_back();
    }
    return text;
}

// The directory may be there already (a default group, or strings written before).
int MakeDirOnce(const std::string& path)
{
    // Only -EEXIST is turned into success; any other failure, a missing parent included, still
    // reaches the caller as a usbg_error code.
    const int result = UsbgConfigfs::Get().MakeDir(path);
    return result == -EEXIST ? USBG_SUCCESS : FromErrno(result);
}

// A null string leaves that attribute alone rather than writing an empty one.
int WriteString(const std::string& dir, const char* name, const char* value)
{
    return value == nullptr ? USBG_SUCCESS : WriteAttribute(dir, name, value);
}

int WriteGadgetAttrs(const std::string& path, const usbg_gadget_attrs& attrs)
{
    // Each value is zero-padded hex of its field's width, e.g. idVendor 0x12 with 4 digits becomes
    // "0x0012"; rows go in table order and the first refused write stops the rest, leaving the
    // earlier ones written.
    const std::pair<const char*, std::string> rows[] = {
        {"bcdUSB", Hex(attrs.bcdUSB, 4)},
        {"bDeviceClass", Hex(attrs.bDeviceClass, 2)},
        {"bDeviceSubClass", Hex(attrs.bDeviceSubClass, 2)},
        {"bDeviceProtocol", Hex(attrs.bDeviceProtocol, 2)},
        {"bMaxPacketSize0", Hex(attrs.bMaxPacketSize0, 2)},
        {"idVendor", Hex(attrs.idVendor, 4)},
        {"idProduct", Hex(attrs.idProduct, 4)},
        {"bcdDevice", Hex(attrs.bcdDevice, 4)},
    };
    for (const auto& [name, value] : rows) {
        const int result = WriteAttribute(path, name, value);
        if (result != USBG_SUCCESS) {
            return result;
        }
    }
    return USBG_SUCCESS;
}

int WriteGadgetStrs(const std::string& path, const usbg_gadget_strs& strs)
{
    // Making the strings directory is idempotent, so a second call with other strings just
    // rewrites the files.
    const std::string dir = path + "/strings/" + LANG_DIR;
    int result = MakeDirOnce(dir);
    if (result == USBG_SUCCESS) {
        result = WriteString(dir, "manufacturer", strs.manufacturer);
    }
    if (result == USBG_SUCCESS) {
        result = WriteString(dir, "product", strs.product);
    }
    if (result == USBG_SUCCESS) {
        result = WriteString(dir, "serialnumber", strs.serial);
    }
    return result;
}

int WriteConfigAttrs(const std::string& path, const usbg_config_attrs& attrs)
{
    const int result = WriteAttribute(path, "bmAttributes", Hex(attrs.bmAttributes, 2));
    // MaxPower goes in decimal, unlike bmAttributes in hex, and is not written when bmAttributes
    // fails.
    return result != USBG_SUCCESS ? result : WriteAttribute(path, "MaxPower", std::to_string(attrs.bMaxPower));
}

int WriteConfigStrs(const std::string& path, const usbg_config_strs& strs)
{
    const std::string dir = path + "/strings/" + LANG_DIR;
    const int result = MakeDirOnce(dir);
    return result != USBG_SUCCESS ? result : WriteString(dir, "configuration", strs.configuration);
}

// Inserting at the lower bound of the name keeps the vector sorted, which both the iteration and
// lower_bound itself rely on; the state owns the handle, and the raw pointer returned stays valid
// until usbg_rm_gadget or usbg_cleanup.
usbg_gadget* AddGadget(usbg_state* state, const std::string& name)
{
    auto gadget = std::make_unique<usbg_gadget>();
    gadget->state = state;
    gadget->name = name;
    gadget->path = state->gadgetsPath + "/" + name;
    auto at = std::lower_bound(state->gadgets.begin(), state->gadgets.end(), name,
                               [](const std::unique_ptr<usbg_gadget>& g, const std::string& n) { return g->name < n; });
    return state->gadgets.insert(at, std::move(gadget))->get();
}

// A listing failure is dropped and yields an empty vector, so a missing or unreadable directory is
// walked as an empty one.
std::vector<UsbgConfigfs::Entry_t> Entries(const std::string& dir)
{
    std::vector<UsbgConfigfs::Entry_t> entries;
    (void)UsbgConfigfs::Get().List(dir, entries);
    return entries;
}

// Links first, then the directories below, deepest first; a default group refuses its rmdir
// (it goes with its parent), which is not an error here.
int RemoveTree(const std::string& path, bool removeSelf)
{
    UsbgConfigfs& configfs = UsbgConfigfs::Get();
    for (const auto& entry : Entries(path)) {
        const std::string child = path + "/" + entry.name;
        int result = USBG_SUCCESS;
        if (entry.kind == UsbgConfigfs::ENTRY_LINK) {
            result = FromErrno(configfs.RemoveLink(child));
        } else if (entry.kind == UsbgConfigfs::ENTRY_DIRECTORY) {
            result = RemoveTree(child, true);
            // Only the directory case treats USBG_ERROR_NO_ACCESS from below as that refusal and
            // goes on; a failing link removal or any other error stops the walk at once.
            result = result == USBG_ERROR_NO_ACCESS ? USBG_SUCCESS : result;
        }
        if (result != USBG_SUCCESS) {
            return result;
        }
    }
    // The gadget's top-level groups come here with removeSelf false: they are emptied but kept,
    // since they go with the gadget's own rmdir.
    return removeSelf ? FromErrno(configfs.RemoveDir(path)) : USBG_SUCCESS;
}

// Configurations hold the links to the functions, so they go first; the gadget's own default
// groups (configs, functions, strings, os_desc) go with it.
int RemoveGadgetContents(const std::string& path)
{
    // The first group that fails stops the removal, so later groups and the gadget remain.
    for (const char* group : {"/configs", "/functions", "/strings", "/os_desc"}) {
        const int result = RemoveTree(path + group, false);
        if (result != USBG_SUCCESS) {
            return result;
        }
    }
    return USBG_SUCCESS;
}

int DefaultUdc(std::string& name)
{
    std::vector<UsbgConfigfs::Entry_t> entries;
    const int result = UsbgConfigfs::Get().List(UDC_CLASS_DIR, entries);
    // A missing UDC class directory (-ENOENT) counts as no controllers and ends as
    // USBG_ERROR_NOT_FOUND rather than an errno code.
    if (result != 0 && result != -ENOENT) {
        return FromErrno(result);
    }
    if (entries.empty()) {
        return USBG_ERROR_NOT_FOUND;
    }
    // List sorts by name, so front is the first name in order; the entry's kind is not checked.
    name = entries.front().name;
    return USBG_SUCCESS;
}

} // namespace

int usbg_init(const char* configfs_path, usbg_state** state)
{
    if (configfs_path == nullptr || state == nullptr) {
        return USBG_ERROR_INVALID_PARAM;
    }
    // The state stays in the unique_ptr until the listing succeeds, so a failed init frees it and
    // leaves *state unchanged.
    auto made = std::make_unique<usbg_state>();
    made->path = configfs_path;
    // For example "/sys/kernel/config" gives "/sys/kernel/config/usb_gadget".
    made->gadgetsPath = made->path + GADGETS_DIR;
    std::vector<UsbgConfigfs::Entry_t> entries;
    const int result = UsbgConfigfs::Get().List(made->gadgetsPath, entries);
    if (result != 0) {
        return FromErrno(result);
    }
    // Only directories count as gadgets; the listing arrives in name order, so each AddGadget
    // inserts at the end.
    for (const auto& entry : entries) {
        if (entry.kind == UsbgConfigfs::ENTRY_DIRECTORY) {
            (void)AddGadget(made.get(), entry.name);
        }
    }
    *state = made.release();
    return USBG_SUCCESS;
}

void usbg_cleanup(usbg_state* state)
{
    delete state;
}

int usbg_create_gadget(usbg_state* state, const char* name, const usbg_gadget_attrs* gadget_attrs,
                       const usbg_gadget_strs* gadget_strs, usbg_gadget** gadget)
{
    if (state == nullptr || name == nullptr || *name == '\0' || gadget == nullptr) {
        return USBG_ERROR_INVALID_PARAM;
    }
    // The check covers the snapshot plus gadgets created through this state; a gadget made in
    // configfs by others since init shows up instead as EEXIST from MakeDir.
    if (usbg_get_gadget(state, name) != nullptr) {
        return USBG_ERROR_EXIST;
    }
    const std::string path = state->gadgetsPath + "/" + name;
    int result = FromErrno(UsbgConfigfs::Get().MakeDir(path));
    if (result != USBG_SUCCESS) {
        return result;
    }
    // The handle is recorded before attributes and strings are written, so after a failed write
    // the gadget is still in the state for usbg_get_gadget and usbg_rm_gadget, though *gadget is
    // left unset.
    usbg_gadget* made = AddGadget(state, name);
    if (gadget_attrs != nullptr) {
        result = WriteGadgetAttrs(path, *gadget_attrs);
    }
    if (result == USBG_SUCCESS && gadget_strs != nullptr) {
        result = WriteGadgetStrs(path, *gadget_strs);
    }
    if (result == USBG_SUCCESS) {
        *gadget = made;
    }
    return result;
}

int usbg_create_config(usbg_gadget* gadget, int id, const char* label, const usbg_config_attrs* config_attrs,
                       const usbg_config_strs* config_strs, usbg_config** config)
{
    if (gadget == nullptr || label == nullptr || *label == '\0' || id <= 0 || config == nullptr) {
        return USBG_ERROR_INVALID_PARAM;
    }
    // For example label "c" and id 1 give "<gadget path>/configs/c.1".
    const std::string path = gadget->path + "/configs/" + label + "." + std::to_string(id);
    int result = FromErrno(UsbgConfigfs::Get().MakeDir(path));
    if (result == USBG_SUCCESS && config_attrs != nullptr) {
        result = WriteConfigAttrs(path, *config_attrs);
    }
    if (result == USBG_SUCCESS && config_strs != nullptr) {
        result = WriteConfigStrs(path, *config_strs);
    }
    if (result != USBG_SUCCESS) {
        return result;
    }
    // A handle is made only after every write succeeded; on failure the directory stays in
    // configfs with no handle recorded.
    auto made = std::make_unique<usbg_config>();
    made->gadget = gadget;
    made->path = path;
    *config = made.get();
    gadget->configs.push_back(std::move(made));
    return USBG_SUCCESS;
}

int usbg_add_config_function(usbg_config* config, const char* name, usbg_function* function)
{
    // Linking a function of another gadget is refused before configfs is touched.
    if (config == nullptr || function == nullptr || function->gadget != config->gadget) {
        return USBG_ERROR_INVALID_PARAM;
    }
    // The link points at the function's directory; an existing link name comes back as
    // USBG_ERROR_EXIST through EEXIST.
    const std::string link = config->path + "/" + (name != nullptr ? name : function->instance.c_str());
    return FromErrno(UsbgConfigfs::Get().MakeLink(function->path, link));
}

int usbg_set_gadget_vendor_id(usbg_gadget* gadget, uint16_t idVendor)
{
    return gadget == nullptr ? USBG_ERROR_INVALID_PARAM : WriteAttribute(gadget->path, "idVendor", Hex(idVendor, 4));
}

int usbg_set_gadget_product_id(usbg_gadget* gadget, uint16_t idProduct)
{
    return gadget == nullptr ? USBG_ERROR_INVALID_PARAM : WriteAttribute(gadget->path, "idProduct", Hex(idProduct, 4));
}

int usbg_enable_gadget(usbg_gadget* gadget, const char* udc)
{
    if (gadget == nullptr) {
        return USBG_ERROR_INVALID_PARAM;
    }
    // An empty udc string is treated like null and picks the default controller.
    std::string name = udc != nullptr ? udc : "";
    if (name.empty()) {
        const int result = DefaultUdc(name);
        if (result != USBG_SUCCESS) {
            return result;
        }
    }
    return WriteAttribute(gadget->path, "UDC", name);
}

int usbg_disable_gadget(usbg_gadget* gadget)
{
    return gadget == nullptr ? USBG_ERROR_INVALID_PARAM : WriteAttribute(gadget->path, "UDC", UNBIND);
}

bool usbg_gadget_is_bound(usbg_gadget* gadget)
{
    std::string value;
    // A null gadget or an unreadable UDC attribute reads as unbound rather than as an error.
    if (gadget == nullptr || UsbgConfigfs::Get().ReadAttribute(gadget->path + "/UDC", value) != 0) {
        return false;
    }
    return !Trimmed(value).empty();
}

int usbg_rm_gadget(usbg_gadget* gadget, int opts)
{
    if (gadget == nullptr) {
        return USBG_ERROR_INVALID_PARAM;
    }
    // Without USBG_RM_RECURSE the rmdir succeeds only when configfs allows it; on failure the
    // handle is kept.
    int result = (opts & USBG_RM_RECURSE) != 0 ? RemoveGadgetContents(gadget->path) : USBG_SUCCESS;
    if (result == USBG_SUCCESS) {
        result = FromErrno(UsbgConfigfs::Get().RemoveDir(gadget->path));
    }
    if (result == USBG_SUCCESS) {
        auto& gadgets = gadget->state->gadgets;
        // The handle is freed here, so the caller's pointer must not be used after success.
        gadgets.erase(std::find_if(gadgets.begin(), gadgets.end(),
                                   [gadget](const std::unique_ptr<usbg_gadget>& g) { return g.get() == gadget; }));
    }
    return result;
}

usbg_gadget* usbg_get_first_gadget(usbg_state* state)
{
    return state == nullptr || state->gadgets.empty() ? nullptr : state->gadgets.front().get();
}

usbg_gadget* usbg_get_next_gadget(usbg_gadget* gadget)
{
    if (gadget == nullptr) {
        return nullptr;
    }
    auto& gadgets = gadget->state->gadgets;
    // A linear search by identity on each step, so a full walk costs quadratic time in the number
    // of gadgets; an unknown handle gives null.
    auto at = std::find_if(gadgets.begin(), gadgets.end(),
                           [gadget](const std::unique_ptr<usbg_gadget>& g) { return g.get() == gadget; });
    return at == gadgets.end() || std::next(at) == gadgets.end() ? nullptr : std::next(at)->get();
}

usbg_gadget* usbg_get_gadget(usbg_state* state, const char* name)
{
    if (state == nullptr || name == nullptr) {
        return nullptr;
    }
    for (const auto& gadget : state->gadgets) {
        // Exact, case-sensitive comparison of the whole name.
        if (gadget->name == name) {
            return gadget.get();
        }
    }
    return nullptr;
}

const char* usbg_get_gadget_name(usbg_gadget* gadget)
{
    // The string belongs to the handle and lives exactly as long as it does.
    return gadget == nullptr ? nullptr : gadget->name.c_str();
}
