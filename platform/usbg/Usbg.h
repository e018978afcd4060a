#pragma once
// Our own gadget configuration library, written on the kernel's configfs gadget ABI with the
// calls and names of the common USB gadget library (usbg_*), so that the gadget code reads as
// it would on a unit. Debian's build of that library is not used: it lacks the UVC and UAC1
// functions. Everything goes through UsbgConfigfs, so paths resolve under the device root and
// tests act out configfs with a fake.
//
// A state is a snapshot of the gadgets present at usbg_init; it owns every gadget, config and
// function handle it hands out, which stay valid until usbg_cleanup. Calls return 0 or a
// negative usbg_error; a failed create leaves what configfs already accepted (the caller removes
// the gadget). One state belongs to one thread at a time.
#include <cstdint>
#include <sys/types.h>

struct usbg_state;
struct usbg_gadget;
struct usbg_config;
struct usbg_function;

enum usbg_error {
    USBG_SUCCESS = 0,
    USBG_ERROR_NO_MEM = -1,
    USBG_ERROR_NO_ACCESS = -2,
    USBG_ERROR_INVALID_PARAM = -3,
    USBG_ERROR_NOT_FOUND = -4,
    USBG_ERROR_IO = -5,
    USBG_ERROR_EXIST = -6,
    USBG_ERROR_NO_DEV = -7,
    USBG_ERROR_BUSY = -8,
    USBG_ERROR_NOT_SUPPORTED = -9,
    USBG_ERROR_PATH_TOO_LONG = -10,
    USBG_ERROR_INVALID_FORMAT = -11,
    USBG_ERROR_MISSING_TAG = -12,
    USBG_ERROR_INVALID_TYPE = -13,
    USBG_ERROR_INVALID_VALUE = -14,
    USBG_ERROR_NOT_EMPTY = -15,
    USBG_ERROR_OTHER_ERROR = -99,
};

// The values are the library's own; a function type joins with the record its attributes take.
enum usbg_function_type {
    USBG_F_HID = 13,
    USBG_F_UAC1 = 14,
    USBG_F_UVC = 16,
};

// usbg_rm_gadget option: remove configurations, functions and strings first.
constexpr int USBG_RM_RECURSE = 1;
// US English: the language of every string this system writes.
constexpr int USBG_LANG_US_ENG = 0x0409;

struct usbg_gadget_attrs {
    uint16_t bcdUSB = 0;
    uint8_t bDeviceClass = 0;
    uint8_t bDeviceSubClass = 0;
    uint8_t bDeviceProtocol = 0;
    uint8_t bMaxPacketSize0 = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
};

struct usbg_gadget_strs {
    const char* manufacturer = nullptr;
    const char* product = nullptr;
    const char* serial = nullptr;
};

struct usbg_config_attrs {
    uint8_t bmAttributes = 0;
    uint8_t bMaxPower = 0;
};

struct usbg_config_strs {
    const char* configuration = nullptr;
};

struct usbg_f_hid_report_desc {
    const char* desc = nullptr;
    unsigned int len = 0;
};

// USBG_F_HID attributes; dev is the kernel's to choose (read only) and is not written.
struct usbg_f_hid_attrs {
    dev_t dev = 0;
    unsigned int protocol = 0;
    usbg_f_hid_report_desc report_desc;
    unsigned int report_length = 0;
    unsigned int subclass = 0;
};

// USBG_F_UVC attributes. A frame's intervals are in 100 ns units, closed by 0; the lists of
// formats and frames are closed by a null entry. Each format becomes the directory named by
// format ("mjpeg/m", "uncompressed/u"; a name given twice gets its count appended, "mjpeg/m2")
// with one directory per frame. Format index, aspect ratio, interlace flags and controls are the
// kernel's to compute (read only there) and frame indexes follow the order of the frames.
struct usbg_f_uvc_frame_attrs {
    unsigned bFrameIndex = 0;
    unsigned bmCapabilities = 0;
    unsigned dwMinBitRate = 0;
    unsigned dwMaxBitRate = 0;
    unsigned dwMaxVideoFrameBufferSize = 0;
    unsigned dwDefaultFrameInterval = 0;
    const unsigned* dwFrameInterval = nullptr;
    unsigned wWidth = 0;
    unsigned wHeight = 0;
};

struct usbg_f_uvc_format_attrs {
    unsigned bmaControls = 0;
    unsigned bFormatIndex = 0;
    unsigned bDefaultFrameIndex = 0;
    unsigned bAspectRatioX = 0;
    unsigned bAspectRatioY = 0;
    unsigned bmInterlaceFlags = 0;
    const char* format = nullptr;
    usbg_f_uvc_frame_attrs** frames = nullptr;
};

struct usbg_f_uvc_config_attrs {
    unsigned streaming_maxburst = 0;
    unsigned streaming_maxpacket = 0;
    unsigned streaming_interval = 0;
};

struct usbg_f_uvc_attrs {
    usbg_f_uvc_format_attrs** formats = nullptr;
    usbg_f_uvc_config_attrs config;
};

// USBG_F_UAC1 attributes: channel masks, rates in Hz and sample sizes in bytes, capture
// (host to gadget) then playback (gadget to host), as the kernel's uac1 function takes them.
struct usbg_f_uac1_attrs {
    int c_chmask = 0;
    int c_srate = 0;
    int c_ssize = 0;
    int p_chmask = 0;
    int p_srate = 0;
    int p_ssize = 0;
};

// Opens a state on the configfs mount ("/sys/kernel/config"), listing the gadgets present.
int usbg_init(const char* configfs_path, usbg_state** state);
// Releases the state and every handle it gave; configfs keeps what was made.
void usbg_cleanup(usbg_state* state);

// gadget_strs may be null (no strings); the strings go in US English.
int usbg_create_gadget(usbg_state* state, const char* name, const usbg_gadget_attrs* gadget_attrs,
                       const usbg_gadget_strs* gadget_strs, usbg_gadget** gadget);
// The configuration's directory is "<label>.<id>".
int usbg_create_config(usbg_gadget* gadget, int id, const char* label, const usbg_config_attrs* config_attrs,
                       const usbg_config_strs* config_strs, usbg_config** config);
// The function's directory is "<type name>.<instance>"; f_attrs is the type's record (or null).
int usbg_create_function(usbg_gadget* gadget, usbg_function_type type, const char* instance, const void* f_attrs,
                         usbg_function** function);
// Links the function into the configuration under the name (the instance when null).
int usbg_add_config_function(usbg_config* config, const char* name, usbg_function* function);

int usbg_set_gadget_vendor_id(usbg_gadget* gadget, uint16_t idVendor);
int usbg_set_gadget_product_id(usbg_gadget* gadget, uint16_t idProduct);
// Binds the gadget to the UDC named, or when udc is null to the default one: the first in
// name order of "/sys/class/udc" (USBG_ERROR_NOT_FOUND when there is none).
int usbg_enable_gadget(usbg_gadget* gadget, const char* udc);
int usbg_disable_gadget(usbg_gadget* gadget);
// True when the gadget is bound to a UDC now.
bool usbg_gadget_is_bound(usbg_gadget* gadget);
// Deletes the gadget (with USBG_RM_RECURSE everything below it first); the handle is gone
// after success.
int usbg_rm_gadget(usbg_gadget* gadget, int opts);

// The gadgets present at usbg_init and created since, in name order; null past the last.
usbg_gadget* usbg_get_first_gadget(usbg_state* state);
usbg_gadget* usbg_get_next_gadget(usbg_gadget* gadget);
usbg_gadget* usbg_get_gadget(usbg_state* state, const char* name);
const char* usbg_get_gadget_name(usbg_gadget* gadget);

// "USBG_ERROR_NOT_FOUND", and the text of the code; an unknown code gives the other error's.
const char* usbg_error_name(int error);
const char* usbg_strerror(int error);
