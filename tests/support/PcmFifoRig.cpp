/*
 * Stands up the simulated PCM logic: a sparse "/dev/mem" file in a temporary root that covers the
 * sample window, an AudioPcmModel whose played blocks are copied into m_Played, the model attached
 * to the logic window, and then the scoped FPGA window. WriteWindow and ReadWindow reach the
 * sample window through the file directly, bypassing the model.
 */
#include "support/PcmFifoRig.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace TestSupport {

namespace {

constexpr uint64_t WINDOW_SIZE = 0x40000;

} // namespace

PcmFifoRig::PcmFifoRig(SimLogic::AudioPcmModel::Tone_t tone)
{
    // Size is WINDOW_BASE plus the window, 0xA0000000 + 0x40000 bytes, sparse so the gap below the
    // window takes no disk.
    m_Root.MakeSparseFile("/dev/mem", WINDOW_BASE + WINDOW_SIZE);
    m_Model = std::make_shared<SimLogic::AudioPcmModel>(
        [this](const uint8_t* data, size_t size) {
            // Trailing bytes short of a whole word are dropped: a 10-byte block gives 2 words.
            std::vector<int32_t> words(size / sizeof(int32_t));
            std::memcpy(words.data(), data, words.size() * sizeof(int32_t));
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Played.push_back(std::move(words));
        },
        tone);
    // A failed attach throws, so no rig exists without the model in the window.
    if (!m_Logic.Attach(m_Model)) {
        throw std::runtime_error("the PCM model does not fit the window");
    }
    // Made last, only after the model is attached.
    m_Scope = std::make_unique<ScopedFpgaWindow>(m_Logic);
}

PcmFifoRig::~PcmFifoRig() = default;

void PcmFifoRig::WriteWindow(uint32_t offset, const std::vector<int32_t>& words) const
{
    const int fd = ::open(m_Root("/dev/mem").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        // Fails silently: nothing is written when the file cannot be opened.
        return;
    }
    const size_t bytes = words.size() * sizeof(int32_t);
    (void)!::pwrite(fd, words.data(), bytes, static_cast<off_t>(WINDOW_BASE + offset));
    ::close(fd);
}

std::vector<int32_t> PcmFifoRig::ReadWindow(uint32_t offset, size_t count) const
{
    // Zero-filled first, so a failed open or short read leaves zeros in the result.
    std::vector<int32_t> words(count);
    const int fd = ::open(m_Root("/dev/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        (void)!::pread(fd, words.data(), count * sizeof(int32_t), static_cast<off_t>(WINDOW_BASE + offset));
        ::close(fd);
    }
    return words;
}

std::vector<std::vector<int32_t>> PcmFifoRig::Played() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Played;
}

} // namespace TestSupport
