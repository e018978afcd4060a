/*
 * Runs one chip's start-up firmware update. FindFirmwareFile picks the HEX file, and ParseVersion
 * turns its name into the version handed to the chip's upgrade function. UpdateFirmware then
 * converts the file, programs it, resets the chip and deletes the raw image. Every chip-specific
 * detail comes from the Chip_t copy the updater holds, so the same code serves each bridge chip.
 */
#include "hal/LtFirmwareUpdater.h"

#include "gpio/GpioController.h"
#include "xp/CDirectory.h"
#include "xp/CFs.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <cctype>

LtFirmwareUpdater::LtFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor, const Chip_t& chip)
    : m_Gpio(gpio),
      m_Convertor(convertor),
      m_Chip(chip),
      m_Log(log4cpp::Category::getInstance("sw.ltfirmwareupdater"))
{
}

std::string LtFirmwareUpdater::FindFirmwareFile() const
{
    XP::CDirectory dir;
    if (!dir.Open(XP::DeviceRoot::Resolve(FIRMWARE_DIR))) {
        return "";
    }
    const std::string prefix = m_Chip.prefix;
    std::string found;
    // GetNextFile returns an empty name at the end of the listing, which ends the loop; the first
    // name with the prefix wins even when later names also match.
    for (std::string name = dir.GetNextFile(); !name.empty(); name = dir.GetNextFile()) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            found = name;
            break;
        }
    }
    dir.Close();
    return found;
}

LtFirmwareUpdater::Version_t LtFirmwareUpdater::ParseVersion(const std::string& name, const std::string& pattern)
{
    Version_t version = {0, 0, 0};
    size_t field = 0;
    size_t at = 0;
    // Literal pattern characters must match the name one for one; for example, pattern "V%d.%d.%d"
    // on "V1.2.3" yields {1, 2, 3}, while "V1.2" leaves the third field 0.
    for (size_t p = 0; p < pattern.size() && field < version.size(); ++p) {
        if (pattern[p] != '%') {
            if (at >= name.size() || name[at] != pattern[p]) {
                break;
            }
            ++at;
            continue;
        }
        if (pattern.compare(p, 2, "%d") != 0) {
            break;
        }
        ++p;
        while (at < name.size() && std::isspace(static_cast<unsigned char>(name[at]))) {
            ++at;
        }
        bool negative = false;
        if (at < name.size() && (name[at] == '+' || name[at] == '-')) {
            negative = name[at] == '-';
            ++at;
        }
        if (at >= name.size() || !std::isdigit(static_cast<unsigned char>(name[at]))) {
            break;
        }
        // Only the low 8 bits are kept, so the digits may be folded in modulo 256.
        uint8_t value = 0;
        while (at < name.size() && std::isdigit(static_cast<unsigned char>(name[at]))) {
            value = static_cast<uint8_t>(value * 10 + (name[at] - '0'));
            ++at;
        }
        // A leading '-' stores the two's complement, so "-1" becomes 255; "300" folds through 3,
        // 30, then 300 mod 256 = 44.
        version[field++] = negative ? static_cast<uint8_t>(0x100 - value) : value;
    }
    return version;
}

int LtFirmwareUpdater::UpdateFirmware()
{
    const std::string name = FindFirmwareFile();
    if (name.empty()) {
        return RESULT_NOTHING_DONE;
    }
    const Version_t version = ParseVersion(name, m_Chip.versionPattern);
    const std::string image = XP::DeviceRoot::Resolve(m_Chip.imageFile);

    int result = RESULT_NOTHING_DONE;
    // HexToBin returns the image length; zero or a negative value skips programming and leaves the
    // result at RESULT_NOTHING_DONE.
    const int length = m_Convertor.HexToBin(std::string(FIRMWARE_DIR) + name, image);
    if (length > 0) {
        result = m_Chip.upgrade(image.c_str(), version.data());
        if (result == RESULT_PROGRAMMED) {
            // Only a successful programming resets the chip: the reset line is held low for 100
            // ms, and the chip gets another 100 ms after release. RESULT_CURRENT neither resets
            // nor logs.
            m_Gpio.SetValue(m_Chip.resetPin, GpioController::GPIO_PIN_TYPE_MIO, false);
            XP::CThread::Sleep(100);
            m_Gpio.SetValue(m_Chip.resetPin, GpioController::GPIO_PIN_TYPE_MIO, true);
            XP::CThread::Sleep(100);
            SW_LOG_INFO(m_Log, "%s firmware %s programmed", m_Chip.prefix, name.c_str());
        } else if (result == RESULT_FAILED) {
            SW_LOG_ERROR(m_Log, "%s firmware %s could not be programmed", m_Chip.prefix, name.c_str());
        }
    } else {
        SW_LOG_ERROR(m_Log, "%s firmware %s does not convert (%d)", m_Chip.prefix, name.c_str(), length);
    }
    // A failed conversion can leave an empty or partial image behind.
    if (XP::CFs::FsNodeExists(image)) {
        XP::CFs::DelFile(image);
    }
    return result;
}
