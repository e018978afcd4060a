#pragma once
// The simulated logic under the PCM FIFO paths: a temporary root with a sparse "/dev/mem" that
// covers the sample window, the logic's register window (a LogicWindow over a FakeMemAdapter,
// put behind FpgaMemAdapter::Instance) and the PCM model in it, its interrupt line linked as
// "/dev/uio4". The played blocks are kept. Built before and destroyed after the classes under
// test.
#include "simlogic/AudioPcmModel.h"
#include "simlogic/LogicWindow.h"
#include "support/FakeMemAdapter.h"
#include "support/TempRoot.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class PcmFifoRig {
public:
    static constexpr uint64_t WINDOW_BASE = 0xA0000000;

    explicit PcmFifoRig(SimLogic::AudioPcmModel::Tone_t tone = {});
    ~PcmFifoRig();
    PcmFifoRig(const PcmFifoRig&) = delete;
    PcmFifoRig& operator=(const PcmFifoRig&) = delete;

    TempRoot& Root() { return m_Root; }
    SimLogic::AudioPcmModel& Model() { return *m_Model; }
    FakeMemAdapter& Backing() { return m_Backing; }
    // Writes words into the sample window at a byte offset, behind the model's back.
    void WriteWindow(uint32_t offset, const std::vector<int32_t>& words) const;
    std::vector<int32_t> ReadWindow(uint32_t offset, size_t words) const;
    // The blocks the logic played, as 32-bit words.
    std::vector<std::vector<int32_t>> Played() const;

private:
    TempRoot m_Root;
    FakeMemAdapter m_Backing;
    SimLogic::LogicWindow m_Logic{m_Backing};
    std::unique_ptr<ScopedFpgaWindow> m_Scope;
    mutable std::mutex m_Lock;
    std::vector<std::vector<int32_t>> m_Played;
    std::shared_ptr<SimLogic::AudioPcmModel> m_Model;
};

} // namespace TestSupport
