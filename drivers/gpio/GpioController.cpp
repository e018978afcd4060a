/*
 * Drives single pins through the sysfs GPIO interface under the device root: a pin number and type
 * become a global GPIO number, the pin is exported when its directory is missing, and then its
 * direction is set and its value file written or read. SetValue and GetValue carry that whole
 * sequence, each step being a plain text write or read of one attribute file. Only the pin-number
 * range and the read of the value file report failure; export, direction and edge writes are not
 * checked, and those methods return 0 in every path.
 */
#include "gpio/GpioController.h"

#include "xp/CDirectory.h"
#include "xp/CFile.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// The highest number GetGpioNum accepts: the base plus the counts of MIO and EMIO pins.
constexpr uint64_t GPIO_MAX_NUM =
    GpioController::ZYNQMP_GPIO_BASE + GpioController::ZYNQMP_MIO_NUM + GpioController::ZYNQMP_EMIO_NUM;

bool DirectoryExists(const std::string& path)
{
    XP::CDirectory dir;
    return dir.Open(XP::DeviceRoot::Resolve(path));
}

// Writes a whole attribute file as plain text; failures are the caller's to ignore.
void WriteAttribute(const std::string& path, const std::string& text)
{
    XP::CFile file(XP::DeviceRoot::Resolve(path), XP::CFile::MODE_WRITE, 0, O_TRUNC);
    if (file.Open()) {
        file.Write(text.data(), text.size());
    }
}

} // namespace

GpioController::GpioController() : m_Log(log4cpp::Category::getInstance("sw.gpiocontroller"))
{
}

GpioController::~GpioController() = default;

std::string GpioController::GetGpioDir(uint32_t gpioNum)
{
    return std::string(GPIO_SYSFS_ROOT_PATH) + "/gpio" + std::to_string(gpioNum);
}

// MIO pins count from ZYNQMP_GPIO_BASE and EMIO pins follow after all MIO pins, so EMIO pin 3 maps
// to ZYNQMP_GPIO_BASE + ZYNQMP_MIO_NUM + 3; gpioNum is written only on success.
int GpioController::GetGpioNum(uint32_t pinNum, GpioPinType_e pinType, uint32_t& gpioNum)
{
    // Computed wide, so a huge pin number cannot wrap around into the valid range.
    uint64_t num = uint64_t{ZYNQMP_GPIO_BASE} + pinNum;
    if (pinType == GPIO_PIN_TYPE_EMIO) {
        num += ZYNQMP_MIO_NUM;
    }
    if (num > GPIO_MAX_NUM) {
        SW_LOG_ERROR(m_Log, "Get GPIO num failed, gpio num %llu is greater than the max num",
                     static_cast<unsigned long long>(num));
        return -1;
    }
    gpioNum = static_cast<uint32_t>(num);
    return 0;
}

int GpioController::ExportGpio(uint32_t gpioNum)
{
    WriteAttribute(GPIO_EXPORT_FILE_PATH, std::to_string(gpioNum));
    return 0;
}

int GpioController::SetDirection(uint32_t gpioNum, GpioDirectionType_e direction)
{
    const std::string word = direction == GPIO_DIRECTION_IN ? "in" : "out";
    XP::CFile file(XP::DeviceRoot::Resolve(GetGpioDir(gpioNum) + "/direction"), XP::CFile::MODE_READ_WRITE);
    if (!file.Open()) {
        return 0;
    }
    std::string content;
    char buffer[64];
    ssize_t n;
    // Reads the whole current attribute so the write can be skipped when it already holds the
    // wanted word.
    while ((n = file.Read(buffer, sizeof(buffer))) > 0) {
        content.append(buffer, static_cast<size_t>(n));
    }
    if (content.find(word) != std::string::npos) {
        return 0;
    }
    // The kernel takes the word at any offset; a plain file (a simulated tree) needs the
    // rewind and the cut so that it holds exactly the word afterwards.
    file.Seek(0);
    file.Write(word.data(), word.size());
    struct statfs fs {};
    // SYSFS_MAGIC tells a real sysfs file from a plain one; only a plain file is truncated.
    if (fstatfs(file.GetFd(), &fs) == 0 && fs.f_type != SYSFS_MAGIC) {
        (void)ftruncate(file.GetFd(), static_cast<off_t>(word.size()));
    }
    return 0;
}

int GpioController::SetGpioEdge(uint32_t gpioNum, GpioPinEdgeType_e edge)
{
    // Any other edge value, including none, writes "none".
    const char* word = "none";
    switch (edge) {
    case GPIO_PIN_EDGE_RISING: word = "rising"; break;
    case GPIO_PIN_EDGE_FALLING: word = "falling"; break;
    case GPIO_PIN_EDGE_BOTH: word = "both"; break;
    default: break;
    }
    WriteAttribute(GetGpioDir(gpioNum) + "/edge", word);
    return 0;
}

int GpioController::SetValue(uint32_t pinNum, GpioPinType_e pinType, bool value)
{
    uint32_t gpioNum = 0;
    if (GetGpioNum(pinNum, pinType, gpioNum) != 0) {
        SW_LOG_ERROR(m_Log, "Get GPIO num failed");
        return -1;
    }
    // Exports only when the pin's directory is missing; export errors are not checked, and if the
    // directory does not appear the following writes find no file and do nothing.
    if (!DirectoryExists(GetGpioDir(gpioNum))) {
        SW_LOG_DEBUG(m_Log, "Export gpio %u before set", gpioNum);
        ExportGpio(gpioNum);
    }
    SetDirection(gpioNum, GPIO_DIRECTION_OUT);
    WriteAttribute(GetGpioDir(gpioNum) + "/value", value ? "1" : "0");
    return 0;
}

int GpioController::GetValue(uint32_t pinNum, GpioPinType_e pinType, bool& value)
{
    uint32_t gpioNum = 0;
    if (GetGpioNum(pinNum, pinType, gpioNum) != 0) {
        SW_LOG_ERROR(m_Log, "Get GPIO num failed");
        return -1;
    }
    if (!DirectoryExists(GetGpioDir(gpioNum))) {
        SW_LOG_DEBUG(m_Log, "Export gpio %u before get", gpioNum);
        ExportGpio(gpioNum);
    }
    SetDirection(gpioNum, GPIO_DIRECTION_IN);
    XP::CFile file(XP::DeviceRoot::Resolve(GetGpioDir(gpioNum) + "/value"), XP::CFile::MODE_READ);
    char first = 0;
    // Only the first character is read; a missing file or a non-digit there is an error, and any
    // digit other than '0' reads as true, so "1\n" gives true.
    if (!file.Open() || file.Read(&first, 1) != 1 || first < '0' || first > '9') {
        SW_LOG_ERROR(m_Log, "Failed to read gpio %u value", gpioNum);
        return -1;
    }
    value = first != '0';
    return 0;
}
