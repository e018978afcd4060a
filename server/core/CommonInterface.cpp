/*
 * Implements the static helpers declared in CommonInterface.h, mixing constant-table lookups with
 * small system operations. Unit-mode reads come from the server data engine and are checked
 * against the logic-image symbolic link. Unit-mode writes swap that link in one rename and then
 * run sync. Display, audio, product and board answers come from the tables in the anonymous
 * namespace, so supporting a new format or product means adding a row rather than changing a
 * method. The file, directory and link helpers resolve each device path through XP::DeviceRoot
 * before using it.
 */
#include "core/CommonInterface.h"

#include "core/ProductIdentity.h"
#include "core/UnitModeValidator.h"
#include "csf/CServerDataEngine.h"
#include "xp/CDirectory.h"
#include "xp/CFile.h"
#include "xp/CFs.h"
#include "xp/CProgramRunner.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unistd.h>
#include <utility>

std::atomic<bool> g_usbConnectStatus{true};

namespace {

// Account name passed first to every data-engine read in this file.
constexpr char DB_AUTH_USER[] = "csf.server";

// One row of DISPLAY_TYPE_TABLE; name points at a string literal, so the text lives as long as the
// program.
struct DisplayTypeInfo_t {
    const char* name;
    uint8_t vic;
};

// Named display types and their CTA-861 VICs; no other type has a name or a VIC.
const std::map<DisplayType_e, DisplayTypeInfo_t> DISPLAY_TYPE_TABLE = {
    {DISPLAY_TYPE_640x480P_5994, {"640x480P_5994", 1}},
    {DISPLAY_TYPE_640x480P_6000, {"640x480P_6000", 1}},
    {DISPLAY_TYPE_720x480P_5994, {"720x480P_5994", 3}},
    {DISPLAY_TYPE_720x480P_6000, {"720x480P_6000", 3}},
    {DISPLAY_TYPE_720x576P_5000, {"720x576P_5000", 18}},
    {DISPLAY_TYPE_1280x720P_2398, {"1280x720P_2398", 60}},
    {DISPLAY_TYPE_1280x720P_2400, {"1280x720P_2400", 60}},
    {DISPLAY_TYPE_1280x720P_2500, {"1280x720P_2500", 61}},
    {DISPLAY_TYPE_1280x720P_2997, {"1280x720P_2997", 62}},
    {DISPLAY_TYPE_1280x720P_3000, {"1280x720P_3000", 62}},
    {DISPLAY_TYPE_1280x720P_5000, {"1280x720P_5000", 19}},
    {DISPLAY_TYPE_1280x720P_5994, {"1280x720P_5994", 4}},
    {DISPLAY_TYPE_1280x720P_6000, {"1280x720P_6000", 4}},
    {DISPLAY_TYPE_1920x1080P_2398, {"1920x1080P_2398", 32}},
    {DISPLAY_TYPE_1920x1080P_2400, {"1920x1080P_2400", 32}},
    {DISPLAY_TYPE_1920x1080P_2500, {"1920x1080P_2500", 33}},
    {DISPLAY_TYPE_1920x1080P_2997, {"1920x1080P_2997", 34}},
    {DISPLAY_TYPE_1920x1080P_3000, {"1920x1080P_3000", 34}},
    {DISPLAY_TYPE_1920x1080P_5000, {"1920x1080P_5000", 31}},
    {DISPLAY_TYPE_1920x1080P_5994, {"1920x1080P_5994", 16}},
    {DISPLAY_TYPE_1920x1080P_6000, {"1920x1080P_6000", 16}},
    {DISPLAY_TYPE_2560x1080P_5994, {"2560x1080P_5994", 90}},
    {DISPLAY_TYPE_2560x1080P_6000, {"2560x1080P_6000", 90}},
    {DISPLAY_TYPE_3840x2160P_2398, {"3840x2160P_2398", 93}},
    {DISPLAY_TYPE_3840x2160P_2400, {"3840x2160P_2400", 93}},
    {DISPLAY_TYPE_3840x2160P_2500, {"3840x2160P_2500", 94}},
    {DISPLAY_TYPE_3840x2160P_2997, {"3840x2160P_2997", 95}},
    {DISPLAY_TYPE_3840x2160P_3000, {"3840x2160P_3000", 95}},
    {DISPLAY_TYPE_3840x2160P_5000, {"3840x2160P_5000", 96}},
    {DISPLAY_TYPE_3840x2160P_5994, {"3840x2160P_5994", 97}},
    {DISPLAY_TYPE_3840x2160P_6000, {"3840x2160P_6000", 97}},
    {DISPLAY_TYPE_4096x2160P_2398, {"4096x2160P_2398", 98}},
    {DISPLAY_TYPE_4096x2160P_2400, {"4096x2160P_2400", 98}},
    {DISPLAY_TYPE_4096x2160P_2500, {"4096x2160P_2500", 99}},
    {DISPLAY_TYPE_4096x2160P_2997, {"4096x2160P_2997", 100}},
    {DISPLAY_TYPE_4096x2160P_3000, {"4096x2160P_3000", 100}},
    {DISPLAY_TYPE_4096x2160P_5000, {"4096x2160P_5000", 101}},
    {DISPLAY_TYPE_4096x2160P_5994, {"4096x2160P_5994", 102}},
    {DISPLAY_TYPE_4096x2160P_6000, {"4096x2160P_6000", 102}},
};

// Speakers of each CTA-861 speaker-allocation code 1-31 (index 0 unused): FL and FR always,
// plus LFE and FC by the two low bits, plus the rear / front-centre set of the high bits.
constexpr std::array<uint32_t, 32> SPEAKER_ALLOCATION_CHANNELS = {
    2, 3, 3, 4, 3, 4, 4, 5, // none, RC
    4, 5, 5, 6, 5, 6, 6, 7, // RL RR, RL RR RC
    6, 7, 7, 8, 4, 5, 5, 6, // RL RR RLC RRC, FLC FRC
    5, 6, 6, 7, 6, 7, 7, 8, // RC FLC FRC, RL RR FLC FRC
};

// Default speaker allocation for 4 to 8 channels.
const std::map<uint32_t, uint32_t> DEFAULT_CHANNEL_LAYOUT = {{4, 3}, {5, 0}, {6, 11}, {7, 0}, {8, 19}};

// Ordered pairs (unit product id, package product id) that may be installed.
const std::vector<std::pair<std::string, std::string>> PRODUCT_ID_TABLE = {
    {PRODUCT_ID_RKTX_4, PRODUCT_ID_RKTX_4},
    {PRODUCT_ID_RKTX_4, PRODUCT_ID_SOLLWIND_VESK},
    {PRODUCT_ID_SOLLWIND_VESK, PRODUCT_ID_SOLLWIND_VESK},
    {PRODUCT_ID_SOLLWIND_VESK, PRODUCT_ID_RKTX_4},
    {PRODUCT_ID_RKTX_2, PRODUCT_ID_RKTX_2},
    {PRODUCT_ID_RKTX_3_HDBT, PRODUCT_ID_RKTX_3_HDBT},
    {PRODUCT_ID_RKTX_2D, PRODUCT_ID_RKTX_2D},
    {PRODUCT_ID_RKTX_2E, PRODUCT_ID_RKTX_2E},
    {PRODUCT_ID_RKTX_4D, PRODUCT_ID_RKTX_4D},
    {PRODUCT_ID_RKTX_4E, PRODUCT_ID_RKTX_4E},
};

// Pairs (hardware board id, product id) of the products each known board carries.
const std::vector<std::pair<std::string, std::string>> BOARD_ID_TABLE = {
    {BOARD_ID_1, PRODUCT_ID_RKTX_4},    {BOARD_ID_1, PRODUCT_ID_SOLLWIND_VESK},
    {BOARD_ID_1, PRODUCT_ID_RKTX_2},    {BOARD_ID_2, PRODUCT_ID_RKTX_3_HDBT},
    {BOARD_ID_3, PRODUCT_ID_RKTX_2D},   {BOARD_ID_3, PRODUCT_ID_RKTX_2E},
    {BOARD_ID_4, PRODUCT_ID_RKTX_4D},   {BOARD_ID_4, PRODUCT_ID_RKTX_4E},
};

// Each char goes to std::tolower as unsigned char, because passing a negative char other than EOF
// is undefined behaviour.
std::string LowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A parameter text as a unit-mode number: its leading decimal integer, or "true"/"false"
// in any letter case when the text is not exactly a number.
uint32_t ModeNumber(const std::string& text)
{
    // std::from_chars stops at the first non-digit and leaves value untouched on failure, so "2x"
    // parses as 2 while "true" is an error.
    long long value = 0;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Any parse error, an out-of-range number included, falls back to 0 before the word check.
    if (result.ec != std::errc()) {
        value = 0;
    }
    // Only text that does not round-trip reaches the word check: "2" stays 2, "007" and "2x" keep
    // 7 and 2, "TRUE" becomes 1, and "yes" stays 0.
    if (std::to_string(value) != text) {
        const std::string lower = LowerCase(text);
        if (lower == "true") {
            value = 1;
        } else if (lower == "false") {
            value = 0;
        }
    }
    return static_cast<uint32_t>(value);
}

std::string LinkPath()
{
    // LOGIC_IMAGE_DIR ends in '/', so plain concatenation gives the link's full device path.
    return std::string(CommonInterface::LOGIC_IMAGE_DIR) + CommonInterface::LOGIC_IMAGE_LINK;
}

// The image the link currently selects, as directory plus link text.
std::string CurrentImage()
{
    // ReplaceLink writes a bare image name as the target, so directory plus target is the image
    // path that callers compare; an unreadable link yields the directory alone.
    return CommonInterface::LOGIC_IMAGE_DIR + CommonInterface::GetSoftLinkFileName(LinkPath());
}

// Only the receiver and transmitter modes have an image; both callers treat nullptr as no mode.
const char* ImageOfMode(uint32_t mode)
{
    switch (mode) {
    case UNIT_MODE_RECEIVER:
        return LOGIC_IMAGE_RECEIVE;
    case UNIT_MODE_TRANSMITTER:
        return LOGIC_IMAGE_TRANSMIT;
    default:
        return nullptr;
    }
}

// The unit must always find a logic image to boot: the new link is made beside the old one and
// renamed over it, so a failure or a power cut leaves either the old link or the new one.
bool ReplaceLink(const char* target, const std::string& link, log4cpp::Category& log)
{
    // The temporary sits in the link's own directory, so rename() stays on one filesystem, where
    // POSIX makes the replacement atomic.
    const std::string temporary = link + ".new";
    (void)::unlink(temporary.c_str()); // left by an earlier attempt cut short
    // symlink() refuses an existing name, which is why any leftover temporary is removed first.
    if (::symlink(target, temporary.c_str()) != 0) {
        // errno is saved before logging, since the logging calls may change it.
        const int error = errno;
        SW_LOG_ERROR(log, "cannot create %s: %s", temporary.c_str(), std::strerror(error));
        return false;
    }
    // If the rename fails, the old link is untouched and still selects the previous image.
    if (::rename(temporary.c_str(), link.c_str()) != 0) {
        const int error = errno;
        SW_LOG_ERROR(log, "cannot rename %s over %s: %s", temporary.c_str(), link.c_str(), std::strerror(error));
        (void)::unlink(temporary.c_str());
        return false;
    }
    return true;
}

} // namespace

UnitMode_e CommonInterface::GetUnitMode(CSF::CServerDataEngine& engine, log4cpp::Category& log)
{
    LinkUnitModeValidator();
    const CSF::CParam value = engine.GetVar(DB_AUTH_USER, "unitMode", ".0", true).Val();
    const std::string text = value.ToString("");
    // The text form appears in the log and keys the once-only report below; the number picks the
    // image.
    const uint32_t mode = value.ToUInt32(0);
    const char* image = ImageOfMode(mode);
    {
        // Every component reads the mode while the server starts: a value that is no mode (a
        // damaged save file) is reported once, not by each of them.
        static std::mutex s_Lock;
        // Holds the last invalid text reported; the optional tells "nothing reported yet" apart
        // from an empty text, so an empty invalid value is also logged once.
        static std::optional<std::string> s_Reported;
        std::lock_guard<std::mutex> lock(s_Lock);
        if (image == nullptr) {
            // An empty optional never equals a string, so the first invalid value is always
            // logged; a repeat of the same text stays silent, and a different text is logged.
            if (s_Reported != text) {
                s_Reported = text;
                log.error("%s(%u) invalid unit mode \"%s\", neither 1 (receiver) nor 2 (transmitter)", __func__, mode,
                          text.c_str());
            }
            return UNIT_MODE_INVALID;
        }
        // Cleared on a valid mode, so a value that later turns invalid again is reported afresh.
        s_Reported.reset();
    }
    // image is non-null here, so expected is the full image path, e.g. LOGIC_IMAGE_DIR followed by
    // the transmit image name for mode 2.
    const std::string expected = image ? std::string(LOGIC_IMAGE_DIR) + image : std::string();
    // A valid stored mode whose image the link does not select, such as mode 1 while the link
    // names the transmit image, also reads as invalid; this mismatch is logged on every call.
    if (CurrentImage() != expected) {
        log.error("%s(%u) The unitMode is not match with system.bit", __func__, mode);
        return UNIT_MODE_INVALID;
    }
    return static_cast<UnitMode_e>(mode);
}

bool CommonInterface::SetUnitMode(const std::string& modeText, log4cpp::Category& log)
{
    // ModeNumber accepts parameter text, so "true" asks for mode 1.
    const uint32_t mode = ModeNumber(modeText);
    // Other numbers that are no mode, such as 5, pass this check but get no image, and fail at the
    // existence check below.
    if (mode == UNIT_MODE_INVALID || mode == UNIT_MODE_INVALID_3) {
        log.error("%s(%u) invalid unit mode", __func__, mode);
        return false;
    }
    const char* image = ImageOfMode(mode);
    const std::string newTarget = image ? std::string(LOGIC_IMAGE_DIR) + image : std::string();
    // When the image is already selected, this returns true without rewriting the link or running
    // sync. An empty newTarget never matches here, because CurrentImage always starts with the
    // directory.
    if (CurrentImage() == newTarget) {
        log.debug("%s(%u) The current and updated unit mode are the same, skip it", __func__, mode);
        return true;
    }
    // The image must exist before the link is repointed, so the boot link never names a missing
    // file.
    if (newTarget.empty() || !XP::CFs::FsNodeExists(XP::DeviceRoot::Resolve(newTarget))) {
        log.error("%s(%u): The %s file is not exist.", __func__, mode, newTarget.c_str());
        return false;
    }
    // The bare image name is the target, so the link is relative and resolves inside its own
    // directory wherever the device root lies.
    if (!ReplaceLink(image, XP::DeviceRoot::Resolve(LinkPath()), log)) {
        return false;
    }
    // sync pushes the renamed link to storage before success is reported; only NOT_STARTED counts
    // as failure, and any exit status of sync is accepted.
    if (XP::CProgramRunner::Run({"sync"}) == XP::CProgramRunner::NOT_STARTED) {
        log.error("%s(%u): system() call sync failed.", __func__, mode);
        return false;
    }
    XP::CThread::Sleep(500);
    return true;
}

std::string CommonInterface::GetSoftLinkFileName(const std::string& path)
{
    char buffer[1024];
    const ssize_t length = ::readlink(XP::DeviceRoot::Resolve(path).c_str(), buffer, sizeof(buffer));
    // readlink() does not NUL-terminate and truncates silently. A result that fills all 1024 bytes
    // may be cut short, so it is treated as too long and gives empty text.
    if (length < 0 || static_cast<size_t>(length) >= sizeof(buffer)) {
        return "";
    }
    return std::string(buffer, static_cast<size_t>(length));
}

std::string CommonInterface::GetDisplayTypeString(DisplayType_e type)
{
    const auto it = DISPLAY_TYPE_TABLE.find(type);
    // A type without a row, including one added to DisplayType_e later, gives
    // DISPLAY_TYPE_UNKNOWN.
    return it == DISPLAY_TYPE_TABLE.end() ? DISPLAY_TYPE_UNKNOWN : it->second.name;
}

uint8_t CommonInterface::GetTranslateVic(DisplayType_e type, VideoTimingStandard_e timing)
{
    // Non-CTA timings give 0 even for a listed type; 1920x1080P_6000 gives VIC 16 only under
    // CTA-861.
    if (timing != VIDEO_TIMING_STD_CTA861) {
        return 0;
    }
    const auto it = DISPLAY_TYPE_TABLE.find(type);
    return it == DISPLAY_TYPE_TABLE.end() ? 0 : it->second.vic;
}

DisplayType_e CommonInterface::GetOutputFormat(DisplayType_e input, ModeAutoManual_e mode, DisplayType_e manual)
{
    return mode == MODE_AUTO ? input : manual;
}

VideoTimingStandard_e CommonInterface::GetOutputVideoTimingStd(VideoTimingStandard_e input, ModeAutoManual_e mode)
{
    // Manual mode always outputs CTA-861 timing, so GetTranslateVic then returns the manual type's
    // VIC.
    return mode == MODE_AUTO ? input : VIDEO_TIMING_STD_CTA861;
}

VideoChromaFormat_e CommonInterface::GetOutputChromaFormat(VideoChromaFormat_e input, VideoColorMode_e mode,
                                                           VideoChromaFormat_e manual)
{
    return mode == VIDEO_COLOR_MODE_FOLLOW_INPUT ? input : manual;
}

VideoColorDepth_e CommonInterface::GetOutputColorDepth(VideoColorDepth_e input, VideoColorMode_e mode,
                                                       VideoColorDepth_e manual)
{
    return mode == VIDEO_COLOR_MODE_FOLLOW_INPUT ? input : manual;
}

void CommonInterface::GetTranslateInputVideoChromaFormat(VideoChromaFormat_e chroma, VideoColorDepth_e depth,
                                                         VideoChromaFormat_e& outChroma, VideoColorDepth_e& outDepth)
{
    // std::min compares enumerator values, so any depth whose value is above VIDEO_COLOR_DEPTH_10
    // becomes 10.
    const VideoColorDepth_e capped = std::min(depth, VIDEO_COLOR_DEPTH_10);
    // 4:2:0 is carried as 4:2:2 at the capped depth, while 4:2:2 input is always carried at 12
    // bits whatever its own depth.
    switch (chroma) {
    case VIDEO_CHROMA_YCBCR420:
        outChroma = VIDEO_CHROMA_YCBCR422;
        outDepth = capped;
        break;
    case VIDEO_CHROMA_YCBCR422:
        outChroma = VIDEO_CHROMA_YCBCR422;
        outDepth = VIDEO_COLOR_DEPTH_12;
        break;
    default:
        outChroma = chroma;
        outDepth = capped;
        break;
    }
}

InputType_e CommonInterface::GetActiveInputType(CSF::CServerDataEngine& engine)
{
    // inputSelectionActive picks which stored selection is live: 1 the primary, 2 the secondary;
    // any other value, 0 included, means no input.
    switch (engine.GetVar(DB_AUTH_USER, "inputSelectionActive", ".0", true).Val().ToInt32(0)) {
    case 1:
        return static_cast<InputType_e>(engine.GetVar(DB_AUTH_USER, "inputselectionPrimary", ".0", true).Val().ToUInt32(0));
    case 2:
        return static_cast<InputType_e>(
            engine.GetVar(DB_AUTH_USER, "inputselectionSecondary", ".0", true).Val().ToUInt32(0));
    default:
        return INPUT_TYPE_NONE;
    }
}

AudioChannelNumber_e CommonInterface::GetTranslateAudioChannelNumberLayout(AudioChannelLayout_e layout)
{
    // This is a coarse mapping by range, unlike the exact count of GetTranslateAudioChannelNumber:
    // code 12 gives 8 here but 5 there, code 11 gives 6 in both, and code 0 or codes above 31 give
    // 2.
    const uint32_t code = layout;
    uint32_t channels = 2;
    if (code >= 1 && code <= 3) {
        channels = 4;
    } else if (code >= 4 && code <= 11) {
        channels = 6;
    } else if (code >= 12 && code <= 31) {
        channels = 8;
    }
    return static_cast<AudioChannelNumber_e>(channels);
}

AudioChannelNumber_e CommonInterface::GetTranslateAudioChannelNumber(AudioChannelLayout_e layout)
{
    const uint32_t code = layout;
    // Index 0 is excluded, so code 0 and anything from 32 up give 2; code 19, for example, gives
    // 8.
    if (code < 1 || code >= SPEAKER_ALLOCATION_CHANNELS.size()) {
        return AUDIO_CHANNEL_NUMBER_2;
    }
    return static_cast<AudioChannelNumber_e>(SPEAKER_ALLOCATION_CHANNELS[code]);
}

AudioChannelLayout_e CommonInterface::GetTranslateAudioChannelLayout(AudioChannelNumber_e channels)
{
    // For 4, 6 and 8 channels the default codes (3, 11, 19) map back through
    // GetTranslateAudioChannelNumber to the same count; 5 and 7 give code 0, as unlisted counts
    // do.
    const auto it = DEFAULT_CHANNEL_LAYOUT.find(channels);
    return static_cast<AudioChannelLayout_e>(it == DEFAULT_CHANNEL_LAYOUT.end() ? 0 : it->second);
}

NetworkConnector_e CommonInterface::GetTranslateIfaceName(const std::string& name)
{
    if (name == "eth1") {
        return NETWORK_CONNECTOR_ETH1;
    }
    if (name == "eth2") {
        return NETWORK_CONNECTOR_ETH2;
    }
    // Any other name, unknown ones included, maps to ETH0.
    return NETWORK_CONNECTOR_ETH0;
}

std::string CommonInterface::GetTranslateNetworkName(NetworkConnector_e connector)
{
    switch (connector) {
    case NETWORK_CONNECTOR_ETH1:
        return "eth1";
    case NETWORK_CONNECTOR_ETH2:
        return "eth2";
    default:
        return "eth0";
    }
}

std::string CommonInterface::GetMacAddress(CSF::CServerDataEngine& engine, NetworkConnector_e connector)
{
    // Both columns come from one table read, and each column is indexed by the same row keys.
    const CSF::CRet table = engine.GetVarTable(DB_AUTH_USER, {"networkadapterIndex", "networkadapterMacAddress"});
    const CSF::CParam& indexes = table.Val()["networkadapterIndex"];
    const CSF::CParam& macs = table.Val()["networkadapterMacAddress"];
    // An adapter whose index is n matches the connector whose value is n + 1.
    for (size_t i = 0; i < indexes.Length(); ++i) {
        // Widened so that the largest index cannot wrap round to connector 0.
        if (static_cast<uint64_t>(indexes[i].ToUInt32(0)) + 1 == static_cast<uint64_t>(connector)) {
            // The MAC is looked up by the index row's key, not by position i, and its colons
            // become dashes.
            return ReplaceString(macs[indexes.GetKey(i)].ToString(), ":", "-");
        }
    }
    return "";
}

bool CommonInterface::IsProductIdMatch(const std::string& unitProductId, const std::string& packageProductId)
{
    // The lookup is exact and order-sensitive: a (unit, package) pair is accepted only if the
    // table lists it in that order, so cross-installs need both orders listed.
    return std::find(PRODUCT_ID_TABLE.begin(), PRODUCT_ID_TABLE.end(),
                     std::make_pair(unitProductId, packageProductId)) != PRODUCT_ID_TABLE.end();
}

bool CommonInterface::IsHardwareBoardIdMatch(const std::string& boardId, const std::string& productId)
{
    bool boardKnown = false;
    // Every row of the board is checked: any listed product accepts, a known board without the
    // product refuses, and a board in no row accepts any product.
    for (const auto& [board, product] : BOARD_ID_TABLE) {
        if (board != boardId) {
            continue;
        }
        boardKnown = true;
        if (product == productId) {
            return true;
        }
    }
    return !boardKnown;
}

bool CommonInterface::SetQos(QosMode_e mode)
{
    // The mode is passed to the script as its decimal number, e.g. QOS_MODE_DECODE_UHD as "3".
    return XP::CProgramRunner::Run({QOS_SCRIPT, std::to_string(static_cast<uint32_t>(mode))}) == 0;
}

std::string CommonInterface::GetMmcblkPrefix()
{
    // Only the first line of the kernel command line is read.
    std::ifstream in(XP::DeviceRoot::Resolve(PROC_CMDLINE));
    std::string line;
    if (!in || !std::getline(in, line)) {
        return DEFAULT_MMCBLK;
    }
    const size_t root = line.find("root=");
    if (root == std::string::npos) {
        return DEFAULT_MMCBLK;
    }
    // Skips the five characters of "root="; the value runs to the next space or newline, or else
    // to the end of the line.
    const size_t start = root + 5;
    const size_t end = line.find_first_of(" \n", start);
    const std::string value = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t mmc = value.find("mmcblk");
    if (mmc == std::string::npos) {
        return DEFAULT_MMCBLK;
    }
    // "mmcblk" contains no 'p', so the first 'p' after it starts the partition suffix:
    // root=/dev/mmcblk1p2 gives "mmcblk1", and a root without a suffix keeps the rest of the
    // value.
    const size_t p = value.find('p', mmc);
    return value.substr(mmc, p == std::string::npos ? std::string::npos : p - mmc);
}

std::string CommonInterface::ReadFile(const std::string& path)
{
    XP::CFile file(XP::DeviceRoot::Resolve(path), XP::CFile::MODE_READ);
    if (!file.Open()) {
        return "";
    }
    const int64_t size = file.GetSize();
    // Because the buffer is sized from GetSize, empty files and files reporting size 0, such as
    // most procfs entries, read as empty.
    if (size <= 0) {
        return "";
    }
    std::string content(static_cast<size_t>(size), '\0');
    // A short read gives empty text, never partial content.
    if (file.Read(content.data(), content.size()) != static_cast<ssize_t>(size)) {
        return "";
    }
    return content;
}

bool CommonInterface::WriteFile(const std::string& path, const std::string& text)
{
    XP::CFile file(XP::DeviceRoot::Resolve(path), XP::CFile::MODE_CREATE_READ_WRITE);
    if (!file.Open()) {
        return false;
    }
    file.Write(text.data(), text.size());
    file.Flush();
    return true;
}

std::vector<std::string> CommonInterface::GetDirectoryName(const std::string& directory, const std::string& search)
{
    std::vector<std::string> names;
    XP::CDirectory dir;
    if (!dir.Open(XP::DeviceRoot::Resolve(directory))) {
        return names;
    }
    // The loop treats an empty name as the end of the listing.
    for (std::string name = dir.GetNextEntry(); !name.empty(); name = dir.GetNextEntry()) {
        if (name == "." || name == "..") {
            continue;
        }
        // Case-sensitive substring match anywhere in the name; an empty search keeps every entry.
        if (search.empty() || name.find(search) != std::string::npos) {
            names.push_back(name);
        }
    }
    return names;
}

std::string CommonInterface::ReplaceString(const std::string& text, const std::string& search,
                                           const std::string& replacement)
{
    // Without this guard the loop would never end, because an empty pattern matches at every
    // position.
    if (search.empty()) {
        return text;
    }
    std::string result = text;
    size_t pos = 0;
    while ((pos = result.find(search, pos)) != std::string::npos) {
        result.replace(pos, search.size(), replacement);
        // Advancing past the inserted text keeps it from being searched again: replacing "a" by
        // "aa" in "aa" gives "aaaa".
        pos += replacement.size();
    }
    return result;
}
