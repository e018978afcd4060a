#pragma once
// The start-up firmware update of a Lontium bridge chip: finds the chip's Intel HEX image under
// "/srv/lontium/", reads the version out of its file name, converts it into a raw image under
// "/tmp/" when a file is there, lets the chip's flash programmer compare the versions and
// program the image, resets the chip after a successful programming and always removes the
// raw image again. Each chip has its own updater (Lt8668sxFirmwareUpdater ...), which its
// driver runs from its constructor.
#include "hal/DataConvertor.h"

#include <array>
#include <cstdint>
#include <string>

class GpioController;

namespace log4cpp {
class Category;
}

class LtFirmwareUpdater {
public:
    static constexpr const char* FIRMWARE_DIR = "/srv/lontium/";

    // Results of UpdateFirmware: the flash programmer's 0 (programmed), 1 (failed) or
    // 2 (already current), or NOTHING_DONE when no image was found or it did not convert.
    static constexpr int RESULT_PROGRAMMED = 0;
    static constexpr int RESULT_FAILED = 1;
    static constexpr int RESULT_CURRENT = 2;
    static constexpr int RESULT_NOTHING_DONE = -1;

    using Version_t = std::array<uint8_t, 3>;
    // The chip's flash programmer: image path and major, minor (, patch) of the file.
    using Upgrade = int (*)(const char* imagePath, const uint8_t* version);

    struct Chip_t {
        const char* prefix;         // file names beginning with it belong to the chip
        const char* versionPattern; // scanf form of the version in the file name
        const char* imageFile;      // the temporary raw image
        uint32_t resetPin;          // MIO pin of the reset line (low holds the chip in reset)
        Upgrade upgrade;
    };

    LtFirmwareUpdater(GpioController& gpio, const DataConvertor& convertor, const Chip_t& chip);
    virtual ~LtFirmwareUpdater() = default;
    LtFirmwareUpdater(const LtFirmwareUpdater&) = delete;
    LtFirmwareUpdater& operator=(const LtFirmwareUpdater&) = delete;

    int UpdateFirmware();

    // The first regular file in the firmware directory, in listing order, whose name begins
    // with the chip's prefix; empty when there is none.
    std::string FindFirmwareFile() const;
    // Applies a scanf-style pattern of literal characters and "%d" fields to a file name, as
    // sscanf would: the fields reached are taken modulo 256, the others stay 0; matching
    // stops at the first mismatch or at any other conversion.
    static Version_t ParseVersion(const std::string& name, const std::string& pattern);

private:
    GpioController& m_Gpio;
    const DataConvertor& m_Convertor;
    Chip_t m_Chip;
    log4cpp::Category& m_Log;
};
