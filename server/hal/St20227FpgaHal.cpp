/*
 * Programs per-channel entries through a shared register window. SetAvDataCache packs its
 * arguments into a high word and hands it, with the low word, to SetCpuAdifRegister. That method
 * writes channel, low word and high word, then pulses a strobe, all in one hold of the window's
 * lock.
 */
#include "hal/St20227FpgaHal.h"

#include <log4cpp/Category.hh>

namespace {

constexpr uint32_t REG_CACHE_STROBE = 0x92020;
constexpr uint32_t REG_CACHE_CHANNEL = 0x92024;
constexpr uint32_t REG_CACHE_LOW = 0x92028;
constexpr uint32_t REG_CACHE_HIGH = 0x9202C;

} // namespace

St20227FpgaHal::St20227FpgaHal(IMemAdapter& memAdapter)
    : m_Log(log4cpp::Category::getInstance("sollwind.st20227fpgahal")), m_MemAdapter(memAdapter)
{
}

St20227FpgaHal::~St20227FpgaHal() = default;

bool St20227FpgaHal::SetCpuAdifRegister(uint32_t channel, uint32_t highWord, uint32_t lowWord)
{
    // The lock keeps another writer of the window from slipping between the data writes and the
    // strobe.
    IMemAdapter::ScopedLock lock(m_MemAdapter);
    m_MemAdapter.Write(REG_CACHE_CHANNEL, channel);
    m_MemAdapter.Write(REG_CACHE_LOW, lowWord);
    m_MemAdapter.Write(REG_CACHE_HIGH, highWord);
    // The strobe is pulsed only after all three data registers hold the new entry.
    m_MemAdapter.Write(REG_CACHE_STROBE, 1);
    m_MemAdapter.Write(REG_CACHE_STROBE, 0);
    // The writes report no result, so this is always true.
    return true;
}

bool St20227FpgaHal::SetAvDataCache(uint32_t channel, bool flag, bool bypass, uint32_t lowWord, uint32_t count,
                                    uint32_t secondValue)
{
    // Example: count 0x100, secondValue 3, flag true and bypass true give 0x100 | 0x30000 |
    // 0x200000 | 0x400000 = 0x630100.
    const uint32_t highWord = (count & 0xFFFFF) | secondValue << 16 | static_cast<uint32_t>(bypass) << 22 |
                              static_cast<uint32_t>(flag) << 21;
    m_Log.debug("%s() channel %u, byPass %u dataH 0x%x dataL 0x%x", __func__, channel, static_cast<unsigned>(bypass),
                highWord, lowWord);
    return SetCpuAdifRegister(channel, highWord, lowWord);
}
