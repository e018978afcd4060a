/*
 * Resolves ALSA "hw:card,device" names by walking the sound class directory under the device root
 * in udev's enumeration order, and starts one AudioTransmitter per direction the config has. The
 * source card is found by climbing from each sound node to its USB device and comparing idVendor
 * and idProduct. The sink is located by the gadget card's "id" attribute, while its card number
 * comes from the mixer-name lookup. The destructor disables the function if it is still enabled
 * and then releases both relays.
 */
#include "usb/UacFunction.h"

#include "usb/AlsaMixer.h"
#include "usb/AudioTransmitter.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

namespace {

constexpr const char* SOUND_CLASS_DIR = "/sys/class/sound";
constexpr const char* DEFAULT_SOURCE = "hw:0,0";
constexpr const char* DEFAULT_SINK = "hw:1,0";
// The kernel numbers at most this many sound cards.
constexpr int MAX_CARDS = 32;

// One device of the sound class, as udev would list it.
struct SoundEntry_t {
    std::filesystem::path path; // the device's own directory
    std::string sysname;
    std::map<std::string, std::string> uevent;
};

// Returns only the first line, without its newline, or an empty string when the file cannot be
// opened.
std::string ReadLine(const std::filesystem::path& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    return line;
}

// Only the first '=' splits a line, so a value may itself contain '='; a repeated key keeps its
// last value, and a missing file gives an empty map.
std::map<std::string, std::string> ReadUevent(const std::filesystem::path& dir)
{
    std::map<std::string, std::string> values;
    std::ifstream in(dir / "uevent");
    for (std::string line; std::getline(in, line);) {
        const size_t equal = line.find('=');
        if (equal != std::string::npos) {
            values[line.substr(0, equal)] = line.substr(equal + 1);
        }
    }
    return values;
}

// The class's devices in the order of their device paths, as udev's enumeration sorts them.
std::vector<SoundEntry_t> ListSoundDevices()
{
    std::vector<SoundEntry_t> entries;
    std::error_code error;
    // The class entries are symlinks; canonical turns each into the real device directory, so that
    // walking up its parents follows the device tree. Links that fail to resolve are skipped.
    for (const auto& link : std::filesystem::directory_iterator(XP::DeviceRoot::Resolve(SOUND_CLASS_DIR), error)) {
        std::error_code resolve;
        const std::filesystem::path path = std::filesystem::canonical(link.path(), resolve);
        if (!resolve) {
            entries.push_back({path, link.path().filename().string(), ReadUevent(path)});
        }
    }
    // Sorting by resolved path places a card's directory before the pcm and control nodes beneath
    // it, which the latch in FindSinkSoundDevicePath relies on.
    std::sort(entries.begin(), entries.end(),
              [](const SoundEntry_t& a, const SoundEntry_t& b) { return a.path < b.path; });
    return entries;
}

// The nearest directory above the device that is a whole USB device; empty when none is.
std::filesystem::path UsbDeviceAncestor(const std::filesystem::path& device)
{
    // root is the directory above the resolved "/sys", so the climb stops before leaving the
    // device root; has_relative_path stops it at "/" as well.
    const std::filesystem::path root = std::filesystem::path(XP::DeviceRoot::Resolve("/sys")).parent_path();
    for (std::filesystem::path dir = device.parent_path(); dir.has_relative_path() && dir != root;
         dir = dir.parent_path()) {
        const auto uevent = ReadUevent(dir);
        const auto type = uevent.find("DEVTYPE");
        // Interface directories carry a different DEVTYPE, so the climb passes them and reaches
        // the device directory that holds idVendor and idProduct.
        if (type != uevent.end() && type->second == "usb_device") {
            return dir;
        }
    }
    return {};
}

// The trailing number of a sysfs name ("card2" -> "2"); empty when it ends otherwise.
std::string SysNum(const std::string& sysname)
{
    // "card2" gives "2" and "controlC1" gives "1", but "pcmC1D0p" ends in a letter and gives "".
    size_t start = sysname.size();
    while (start > 0 && std::isdigit(static_cast<unsigned char>(sysname[start - 1])) != 0) {
        --start;
    }
    return sysname.substr(start);
}

// Lower-case and zero-padded to four digits, as sysfs writes the ids: 0x1a becomes "001a".
std::string Hex4(uint16_t value)
{
    char text[8];
    std::snprintf(text, sizeof(text), "%04x", value);
    return text;
}

// "hw:<card>,<c>" with the one character after "pcmC<card>D" in the node name; false when absent.
bool PcmPath(const std::string& devname, const std::string& card, std::string& path)
{
    // For devname "snd/pcmC1D0p" and card "1", the pattern "pcmC1D" is found, the next character
    // is '0', and path becomes "hw:1,0"; a pattern at the very end of the name returns false.
    const std::string pattern = "pcmC" + card + "D";
    const size_t found = devname.find(pattern);
    if (found == std::string::npos || found + pattern.size() >= devname.size()) {
        return false;
    }
    path = "hw:" + card + "," + devname[found + pattern.size()];
    return true;
}

} // namespace

UacFunction::UacFunction(const UacFuncConfig& config)
    : m_Config(config), m_Log(log4cpp::Category::getInstance("sw.UacFunc"))
{
    SW_LOG_DEBUG(m_Log, "UacFunction");
}

UacFunction::~UacFunction()
{
    if (m_Enabled) {
        Disable();
    }
    SW_LOG_DEBUG(m_Log, "~UacFunction");
    m_Microphone.reset();
    m_Speaker.reset();
}

bool UacFunction::Enable()
{
    SW_LOG_INFO(m_Log, "Enable UAC device");
    if (m_Config.micPresent) {
        StartMicrophone();
    }
    if (m_Config.spkPresent) {
        StartSpeaker();
    }
    // The flag is set even when neither direction is present, so a later Disable still passes its
    // check and then stops nothing.
    m_Enabled = true;
    return true;
}

void UacFunction::Disable()
{
    if (!m_Enabled) {
        return;
    }
    if (m_Config.micPresent) {
        StopMicrophone();
    }
    if (m_Config.spkPresent) {
        StopSpeaker();
    }
    m_Enabled = false;
    SW_LOG_INFO(m_Log, "Disable UAC device");
}

void UacFunction::StartMicrophone()
{
    const StreamFormatInfo& format = m_Config.micFormat;
    // Both card lookups run again on every start, so the card numbers in use at that moment are
    // used.
    const std::string source = FindSrcSoundDevicePath(m_Config.device.vendorId, m_Config.device.productId);
    const std::string sink = FindSinkSoundDevicePath(GADGET_CARD_ID);
    m_Microphone = std::make_shared<AudioTransmitter>(source, sink, "Mic", format.DefaultRate(), format.channels,
                                                      format.bitResolution);
    m_Microphone->Start();
}

void UacFunction::StartSpeaker()
{
    const StreamFormatInfo& format = m_Config.spkFormat;
    const std::string sink = FindSinkSoundDevicePath(GADGET_CARD_ID);
    const std::string source = FindSrcSoundDevicePath(m_Config.device.vendorId, m_Config.device.productId);
    // Source and sink are swapped compared with StartMicrophone: the gadget's card feeds the
    // device's card.
    m_Speaker = std::make_shared<AudioTransmitter>(sink, source, "Spk", format.DefaultRate(), format.channels,
                                                   format.bitResolution);
    m_Speaker->Start();
}

void UacFunction::StopMicrophone()
{
    if (m_Microphone) {
        m_Microphone->Stop();
    }
}

void UacFunction::StopSpeaker()
{
    if (m_Speaker) {
        m_Speaker->Stop();
    }
}

std::string UacFunction::FindSrcSoundDevicePath(uint16_t vendorId, uint16_t productId)
{
    // card starts at "0" and is only overwritten by a non-empty trailing number, so a pcm node
    // keeps the number taken from an earlier entry.
    std::string result = DEFAULT_SOURCE;
    std::string card = "0";
    const std::string vendor = Hex4(vendorId);
    const std::string product = Hex4(productId);
    for (const SoundEntry_t& entry : ListSoundDevices()) {
        const std::filesystem::path usb = UsbDeviceAncestor(entry.path);
        // Every sound node of the matching USB device gets here: "card1" or "controlC1" sets card
        // to "1", then "pcmC1D0c", whose name gives no number, is matched against "pcmC1D".
        if (usb.empty() || ReadLine(usb / "idVendor") != vendor || ReadLine(usb / "idProduct") != product) {
            continue;
        }
        const std::string number = SysNum(entry.sysname);
        if (!number.empty()) {
            card = number;
        }
        const auto devname = entry.uevent.find("DEVNAME");
        if (devname == entry.uevent.end()) {
            continue;
        }
        SW_LOG_DEBUG(m_Log, "src cardId:[%s] deviceName[%s]", card.c_str(), devname->second.c_str());
        // The first node whose DEVNAME holds "pcmC<card>D" ends the search; in path order a
        // capture node "pcmC1D0c" comes before "pcmC1D0p".
        if (PcmPath(devname->second, card, result)) {
            SW_LOG_DEBUG(m_Log, "src hwPath:[%s] ", result.c_str());
            break;
        }
    }
    return result;
}

std::string UacFunction::FindSinkSoundDevicePath(const std::string& cardId)
{
    std::string result = DEFAULT_SINK;
    // The number comes from the mixer lookup rather than from the entry matching cardId, and it is
    // the number that PcmPath's pattern must contain.
    const std::string card = std::to_string(GetSinkCardID(GADGET_MIXER_NAME));
    bool found = false;
    for (const SoundEntry_t& entry : ListSoundDevices()) {
        // found latches: once the entry with the gadget's id is seen, that entry and every later
        // one are tried, so in path order the card's own pcm nodes follow it.
        if (!found && std::filesystem::exists(entry.path / "id") && ReadLine(entry.path / "id") == cardId) {
            found = true;
        }
        const auto devname = entry.uevent.find("DEVNAME");
        if (!found || devname == entry.uevent.end()) {
            continue;
        }
        SW_LOG_DEBUG(m_Log, "sink cardId:[%s] deviceName:[%s]", card.c_str(), devname->second.c_str());
        if (PcmPath(devname->second, card, result)) {
            SW_LOG_DEBUG(m_Log, "sink hwPath:[%s] ", result.c_str());
            break;
        }
    }
    return result;
}

int UacFunction::GetSinkCardID(const std::string& mixerName)
{
    // Cards are probed from 0 upwards; the first number that cannot be opened is returned just
    // like a name match, so a gap ends the search there. MAX_CARDS is returned when every card
    // opens and none matches.
    for (int card = 0; card < MAX_CARDS; ++card) {
        const std::unique_ptr<AlsaMixer::Card> mixer = AlsaMixer::Get().Open(card);
        if (!mixer || mixer->Name() == mixerName) {
            return card;
        }
    }
    return MAX_CARDS;
}
