#pragma once
// The SoC's GPIO lines through the sysfs GPIO interface ("/sys/class/gpio", under the device
// root). A bank-relative pin number becomes a sysfs number (MIO bank from 334, EMIO bank
// from 412); the pin is exported when its directory is missing. No state is kept about pins:
// every call works on the sysfs files. Results: 0 success, -1 failure.
#include <cstdint>
#include <string>

namespace log4cpp {
class Category;
}

class GpioController {
public:
    // Any value other than EMIO selects the MIO bank.
    enum GpioPinType_e { GPIO_PIN_TYPE_MIO = 1, GPIO_PIN_TYPE_EMIO = 2 };
    // Any value other than IN is an output.
    enum GpioDirectionType_e { GPIO_DIRECTION_OUT = 1, GPIO_DIRECTION_IN = 2 };
    // Any value other than RISING, FALLING and BOTH means no edge.
    enum GpioPinEdgeType_e {
        GPIO_PIN_EDGE_INVALID = 0,
        GPIO_PIN_EDGE_NONE = 1,
        GPIO_PIN_EDGE_RISING = 2,
        GPIO_PIN_EDGE_FALLING = 3,
        GPIO_PIN_EDGE_BOTH = 4,
    };

    static constexpr uint32_t ZYNQMP_GPIO_BASE = 334;
    static constexpr uint32_t ZYNQMP_MIO_NUM = 78;
    static constexpr uint32_t ZYNQMP_EMIO_NUM = 96;
    static constexpr const char* GPIO_SYSFS_ROOT_PATH = "/sys/class/gpio";
    static constexpr const char* GPIO_EXPORT_FILE_PATH = "/sys/class/gpio/export";

    GpioController();
    ~GpioController();
    GpioController(const GpioController&) = delete;
    GpioController& operator=(const GpioController&) = delete;

    // sysfs number of a pin; -1 (logged) when it lies above the last line (508).
    int GetGpioNum(uint32_t pinNum, GpioPinType_e pinType, uint32_t& gpioNum);
    int ExportGpio(uint32_t gpioNum);
    // Writes the direction only when the file does not already name it.
    int SetDirection(uint32_t gpioNum, GpioDirectionType_e direction);
    int SetGpioEdge(uint32_t gpioNum, GpioPinEdgeType_e edge);
    // Exports the pin when needed, makes it an output and drives it.
    int SetValue(uint32_t pinNum, GpioPinType_e pinType, bool value);
    // Exports the pin when needed, makes it an input and reads it. On failure value is left
    // unchanged.
    int GetValue(uint32_t pinNum, GpioPinType_e pinType, bool& value);

    // "/sys/class/gpio/gpio<N>" (not yet resolved under the device root).
    static std::string GetGpioDir(uint32_t gpioNum);

private:
    log4cpp::Category& m_Log;
};
