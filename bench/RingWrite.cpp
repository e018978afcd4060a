// One closed fragment into the encoder's stream ring (free-space check, copy with wrap, end
// marker, barrier and write position), against a bare memcpy of the same bytes into the same
// mapping in the same run. The ratio of the two is the writer's own cost per fragment.
#include "codec/VcuEncoderOutput.h"
#include "mem/IMemAdapter.h"
#include "support/FakeMemAdapter.h"
#include "support/TempRoot.h"
#include "xp/CMappedMem.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

// Registers without a log: the logic keeps its read position half a ring ahead of the writer.
class RingRegisters : public IMemAdapter {
public:
    uint32_t Read(uint32_t offset) override
    {
        return offset == VcuEncoderOutput::REG_READ_POS ? (m_WritePos + VcuEncoderOutput::DDR_RBUF_SIZE / 2) &
                                                              (VcuEncoderOutput::DDR_RBUF_SIZE - 1)
                                                        : m_WritePos;
    }
    void Write(uint32_t offset, uint32_t value) override
    {
        if (offset == VcuEncoderOutput::REG_WRITE_POS) {
            m_WritePos = value;
        }
    }
    bool IsValid() const override { return true; }

private:
    uint32_t m_WritePos = 0;
};

struct Ring {
    Ring()
    {
        root.MakeSparseFile("/dev/mem", VcuEncoderOutput::DDR_RBUF_BASE + VcuEncoderOutput::DDR_RBUF_SIZE);
    }
    TestSupport::TempRoot root;
};

void BM_RingWriterFragment(benchmark::State& state)
{
    Ring ring;
    RingRegisters registers;
    TestSupport::ScopedFpgaWindow scope(registers);
    VcuEncoderOutput output;
    output.Start();
    const std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        output.ReceiveFragment(Cmf::Fragment(bytes.data(), bytes.size(), Cmf::Pcr(1)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_MemcpyIntoMapping(benchmark::State& state)
{
    Ring ring;
    XP::CMappedMem map;
    if (!map.MapFile(ring.root("/dev/mem"), VcuEncoderOutput::DDR_RBUF_SIZE, VcuEncoderOutput::DDR_RBUF_BASE)) {
        state.SkipWithError("map failed");
        return;
    }
    const std::vector<uint8_t> bytes(static_cast<size_t>(state.range(0)), 0x5A);
    size_t offset = 0;
    for (auto _ : state) {
        if (offset + bytes.size() > map.GetSize()) {
            offset = 0;
        }
        std::memcpy(map.GetPointer() + offset, bytes.data(), bytes.size());
        benchmark::ClobberMemory();
        offset += (bytes.size() + 511) / 512 * 512;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_RingWriterFragment)->Arg(1400)->Arg(65536);
BENCHMARK(BM_MemcpyIntoMapping)->Arg(1400)->Arg(65536);

} // namespace

BENCHMARK_MAIN();
