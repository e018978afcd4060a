#pragma once
// Static helpers that components of every subsystem call directly: the unit mode and the
// logic-image link that must agree with it, display-type names and VICs, output settings
// under automatic or manual mode, audio channel tables, interface names and MAC addresses,
// the codec QoS profile, product and board compatibility, and small file helpers.
//
// Paths given to the file helpers are device paths; they are resolved under the device root.
#include "core/SharedTypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace CSF {
class CServerDataEngine;
}
namespace log4cpp {
class Category;
}

// Whether a computer is connected on the USB-C port that carries the USB device port; true at
// start. The HDMI/USB-C input writes it on its hot-plug check; the camera relay reads it.
extern std::atomic<bool> g_usbConnectStatus;

// The QoS profile handed to the codec QoS script.
enum QosMode_e : uint32_t {
    QOS_MODE_NONE = 0,
    QOS_MODE_BELOW_UHD = 1,  // pictures smaller than 3840 x 2160
    QOS_MODE_ENCODE_UHD = 2, // encoder at 3840 x 2160 and above
    QOS_MODE_DECODE_UHD = 3, // decoder at 3840 x 2160 and above
};

class CommonInterface {
public:
    CommonInterface() = delete;

    // Directory of the logic images and of the link that selects the one loaded at boot.
    static constexpr char LOGIC_IMAGE_DIR[] = "/rfs/active/boot/";
    static constexpr char LOGIC_IMAGE_LINK[] = "system.bit";
    static constexpr char QOS_SCRIPT[] = "/etc/init.d/vcu_qos";
    static constexpr char PROC_CMDLINE[] = "/proc/cmdline";
    static constexpr char DEFAULT_MMCBLK[] = "mmcblk0";
    static constexpr char DISPLAY_TYPE_UNKNOWN[] = "display_type_unknown";

    // Unit mode -------------------------------------------------------------------------
    // unitMode.0 when it is 1 or 2 and the link selects that mode's image; 0 otherwise.
    static UnitMode_e GetUnitMode(CSF::CServerDataEngine& engine, log4cpp::Category& log);
    // Points the link at the image of the mode given as parameter text ("1", "2", "true");
    // true when the link now selects that image. The new image loads at the next boot.
    static bool SetUnitMode(const std::string& mode, log4cpp::Category& log);
    // Target text of a symbolic link; empty when it is not a link or the target is too long.
    static std::string GetSoftLinkFileName(const std::string& path);

    // Display types -----------------------------------------------------------------------
    static std::string GetDisplayTypeString(DisplayType_e type);
    // CTA-861 VIC of the type; 0 unless the timing is CTA-861 and the type has one.
    static uint8_t GetTranslateVic(DisplayType_e type, VideoTimingStandard_e timing);

    // Output settings: the input value in automatic (1) mode, the manual value otherwise.
    static DisplayType_e GetOutputFormat(DisplayType_e input, ModeAutoManual_e mode, DisplayType_e manual);
    static VideoTimingStandard_e GetOutputVideoTimingStd(VideoTimingStandard_e input, ModeAutoManual_e mode);
    static VideoChromaFormat_e GetOutputChromaFormat(VideoChromaFormat_e input, VideoColorMode_e mode,
                                                     VideoChromaFormat_e manual);
    static VideoColorDepth_e GetOutputColorDepth(VideoColorDepth_e input, VideoColorMode_e mode,
                                                 VideoColorDepth_e manual);
    // The chroma format and depth the video path carries for an input's pair.
    static void GetTranslateInputVideoChromaFormat(VideoChromaFormat_e chroma, VideoColorDepth_e depth,
                                                   VideoChromaFormat_e& outChroma, VideoColorDepth_e& outDepth);
    // InputType_e of the active input selection; 0 when none.
    static InputType_e GetActiveInputType(CSF::CServerDataEngine& engine);

    // Audio channels ------------------------------------------------------------------------
    // Channel count by speaker-allocation range (2, 4, 6 or 8).
    static AudioChannelNumber_e GetTranslateAudioChannelNumberLayout(AudioChannelLayout_e layout);
    // Exact speaker count of a speaker-allocation code; 2 outside 1-31.
    static AudioChannelNumber_e GetTranslateAudioChannelNumber(AudioChannelLayout_e layout);
    // Default speaker allocation of a channel count; 0 outside 4-8.
    static AudioChannelLayout_e GetTranslateAudioChannelLayout(AudioChannelNumber_e channels);

    // Network -------------------------------------------------------------------------------
    static NetworkConnector_e GetTranslateIfaceName(const std::string& name);
    static std::string GetTranslateNetworkName(NetworkConnector_e connector);
    // MAC of the adapter row of the connector, bytes joined by "-"; empty when none.
    static std::string GetMacAddress(CSF::CServerDataEngine& engine, NetworkConnector_e connector);

    // Compatibility -------------------------------------------------------------------------
    // Whether a package built for packageProductId may be installed on a unit of unitProductId.
    static bool IsProductIdMatch(const std::string& unitProductId, const std::string& packageProductId);
    // Whether the board carries the product; a board the table does not know accepts any.
    static bool IsHardwareBoardIdMatch(const std::string& boardId, const std::string& productId);

    // System --------------------------------------------------------------------------------
    // Runs the QoS script with the mode number; true when it exited with status 0.
    static bool SetQos(QosMode_e mode);
    // The MMC block device the system boots from ("mmcblk0", "mmcblk1").
    static std::string GetMmcblkPrefix();

    // Files ---------------------------------------------------------------------------------
    // Whole content; empty when the file cannot be opened or read completely.
    static std::string ReadFile(const std::string& path);
    // Replaces the file's content; true when the file could be opened.
    static bool WriteFile(const std::string& path, const std::string& text);
    // Entry names of the directory that contain the search text (all when it is empty).
    static std::vector<std::string> GetDirectoryName(const std::string& directory, const std::string& search);
    // Every occurrence of search replaced, left to right; inserted text is not searched
    // again. An empty search text leaves the text unchanged.
    static std::string ReplaceString(const std::string& text, const std::string& search,
                                     const std::string& replacement);
};
