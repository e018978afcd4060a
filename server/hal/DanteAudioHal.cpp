/*
 * Moves PCM samples between caller buffers and a fixed window of the logic's DDR, which the
 * constructor maps from the memory device, and drives the audio block's registers through the
 * shared memory adapter. Every sample transfer first asks TransferStart for a word pointer. A null
 * pointer, from an unmapped window or a bad range, turns the transfer into a no-op. The metadata
 * and master-clock writes each end with a 0, 1, 0 pulse on a load register and hold the adapter's
 * scoped lock across the whole sequence. The single-register setters write without it.
 */
#include "hal/DanteAudioHal.h"

#include "ipmx/IpmxCommon.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <fcntl.h>

namespace {

constexpr uint32_t REG_METADATA_STROBE = 0x90750;
constexpr uint32_t REG_METADATA_FIRST = 0x90754;
constexpr uint32_t REG_METADATA_BLOCK = 0x90758;
constexpr uint32_t REG_REFERENCE_TIMESTAMP = 0x9075C;
constexpr uint32_t REG_MCLK = 0x90770;
constexpr uint32_t REG_MCLK_REFERENCE = 0x90774;
constexpr uint32_t REG_MCLK_LOAD = 0x90778;
constexpr uint32_t REG_AUDIO_SOURCE = 0x907A0;
constexpr uint32_t REG_OUTPUT_VOLUME = 0x907A8;
constexpr uint32_t REG_EPOCH_NS = 0x90A54;

constexpr uint32_t MCLK_SHIFT = 9;

} // namespace

DanteAudioHal::DanteAudioHal(IMemAdapter& memAdapter)
    : m_MemAdapter(memAdapter), m_Log(log4cpp::Category::getInstance("sollwind.DanteAudioHal"))
{
    const std::string path = XP::DeviceRoot::Resolve(MEM_DEV);
    // O_SYNC keeps the window uncached: the logic reads and writes the same memory.
    if (m_File.Open(path, XP::CFile::MODE_READ_WRITE, 0, O_SYNC) &&
        m_MappedMem.MapFile(m_File, DANTE_DDR_SIZE, DANTE_DDR_BASE)) {
        // m_DdrBase stays null unless both the open and the map succeed, and TransferStart tests
        // it on every transfer.
        m_DdrBase = m_MappedMem.GetPointer();
    } else {
        // The driver still works for the registers; the transfers do nothing.
        SW_LOG_ERROR(m_Log, "cannot map 0x%x bytes of %s at 0x%llx", DANTE_DDR_SIZE, path.c_str(),
                     static_cast<unsigned long long>(DANTE_DDR_BASE));
    }
}

DanteAudioHal::~DanteAudioHal()
{
    // Unmaps before closing the file the mapping was made from.
    m_MappedMem.Unmap();
    m_File.Close();
}

volatile uint32_t* DanteAudioHal::TransferStart(const char* caller, uint32_t offset, size_t samples)
{
    if (!m_DdrBase || offset % ONE_WORD_BYTES != 0 || samples == 0) {
        return nullptr;
    }
    // Computed in 64 bits so that a large offset plus the sample bytes cannot wrap. Offset 0x3FFF0
    // with 4 samples ends at 0x40000 and fits exactly; 5 samples end at 0x40004 and are refused.
    const uint64_t end = static_cast<uint64_t>(offset) + static_cast<uint64_t>(samples) * ONE_WORD_BYTES;
    if (end > DANTE_DDR_SIZE) {
        SW_LOG_LIMITED_FROM(m_Log, XP::Log::LEVEL_ERROR, caller, m_Refusals,
                            "%zu samples at offset 0x%x do not fit the 0x%x byte window, nothing moved", samples,
                            offset, DANTE_DDR_SIZE);
        return nullptr;
    }
    return reinterpret_cast<volatile uint32_t*>(m_DdrBase + offset);
}

void DanteAudioHal::WriteAudioInputData(uint32_t offset, const XP::CSlice<int>& samples)
{
    volatile uint32_t* target = TransferStart(__func__, offset, samples.Size());
    if (!target) {
        return;
    }
    const int* source = samples.Data();
    for (size_t i = 0; i < samples.Size(); ++i) {
        // Each int goes out as its 32-bit pattern, one volatile store per word, so a negative
        // sample keeps its two's-complement bits.
        target[i] = static_cast<uint32_t>(source[i]);
    }
}

void DanteAudioHal::ReadAudioData(uint32_t offset, XP::CSlice<int>& samples)
{
    const volatile uint32_t* source = TransferStart(__func__, offset, samples.Size());
    if (!source) {
        return;
    }
    int* target = samples.Data();
    for (size_t i = 0; i < samples.Size(); ++i) {
        target[i] = static_cast<int>(source[i]);
    }
}

void DanteAudioHal::WriteAudioInputMetadata(uint32_t first, uint32_t offset, uint32_t length)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_METADATA_FIRST, first);
    // Only the low 16 bits of the offset survive the shift, and length is masked to 16 bits:
    // offset 0x20 with length 0x100 packs to 0x00200100.
    m_MemAdapter.Write(REG_METADATA_BLOCK, offset << 16 | (length & 0xFFFF));
    m_MemAdapter.Write(REG_METADATA_STROBE, 0);
    m_MemAdapter.Write(REG_METADATA_STROBE, 1);
    m_MemAdapter.Write(REG_METADATA_STROBE, 0);
}

void DanteAudioHal::SetAudioInputReferenceTimestamp(uint32_t value)
{
    m_MemAdapter.Write(REG_REFERENCE_TIMESTAMP, value);
}

void DanteAudioHal::SetAudioInputMclk(uint32_t value)
{
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    // The value is shifted left by 9, so 1 is written as 512, and only its low 23 bits survive the
    // shift.
    m_MemAdapter.Write(REG_MCLK, value << MCLK_SHIFT);
    m_MemAdapter.Write(REG_MCLK_REFERENCE, MCLK_REFERENCE);
    m_MemAdapter.Write(REG_MCLK_LOAD, 0);
    m_MemAdapter.Write(REG_MCLK_LOAD, 1);
    m_MemAdapter.Write(REG_MCLK_LOAD, 0);
}

void DanteAudioHal::SetAudioSource(InputAudioSource_e source, AudioCodecType_e codec)
{
    m_MemAdapter.Write(REG_AUDIO_SOURCE, IpmxCommon::GetTranslateAudioSourceValue(source, codec));
}

void DanteAudioHal::SetOutputVolume(uint8_t volume)
{
    m_MemAdapter.Write(REG_OUTPUT_VOLUME, volume);
}

uint32_t DanteAudioHal::GetEpochNsTimestamp()
{
    return m_MemAdapter.Read(REG_EPOCH_NS);
}
