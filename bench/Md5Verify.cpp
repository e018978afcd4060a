// Verifying an unpacked image against its checksum list: CImageUpdate::ValidateMd5sFile over
// 64 MiB in 64 files, and md5sum -c on the same list and files in the same run, so the ratio of
// the two is our checker's cost against the reference tool's. The files stay in the page
// cache, so both measure hashing and reading, not the disk.
#include "BriefRun.h"
#include "services/CImageUpdate.h"
#include "support/FirmwarePackage.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

const size_t FILE_COUNT = Bench::FullOrBrief<size_t>(64, 2);
constexpr size_t FILE_BYTES = 1u << 20;

// A directory holding "image/" with the files and the list "md5s" md5sum wrote for them.
class ImageTree {
public:
    ImageTree()
    {
        std::string dir = std::filesystem::temp_directory_path().string() + "/sollwind-md5bench-XXXXXX";
        if (!::mkdtemp(dir.data())) {
            std::abort();
        }
        m_Dir = dir + "/";
        std::filesystem::create_directories(m_Dir + "image");
        std::mt19937_64 random(58);
        std::vector<uint64_t> block(FILE_BYTES / sizeof(uint64_t));
        std::vector<std::string> md5sum = {"md5sum"};
        for (size_t i = 0; i < FILE_COUNT; ++i) {
            for (auto& word : block) {
                word = random();
            }
            const std::string name = "image/part" + std::to_string(i) + ".bin";
            std::ofstream out(m_Dir + name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(block.data()), FILE_BYTES);
            md5sum.push_back(name);
        }
        std::string list;
        if (TestSupport::FirmwarePackage::RunHost(md5sum, &list, m_Dir) != 0) {
            std::abort();
        }
        std::ofstream(m_Dir + "md5s") << list;
    }
    ~ImageTree()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_Dir, ec);
    }

    const std::string& Dir() const { return m_Dir; }

private:
    std::string m_Dir;
};

ImageTree& Tree()
{
    static ImageTree tree;
    return tree;
}

void BM_ValidateMd5sFile(benchmark::State& state)
{
    const std::string& dir = Tree().Dir();
    for (auto _ : state) {
        if (!CImageUpdate::ValidateMd5sFile(dir + "md5s", dir)) {
            state.SkipWithError("the list did not verify");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_COUNT * FILE_BYTES));
}

void BM_Md5sumCheck(benchmark::State& state)
{
    const std::string& dir = Tree().Dir();
    for (auto _ : state) {
        if (TestSupport::FirmwarePackage::RunHost({"md5sum", "-c", "--quiet", "md5s"}, nullptr, dir) != 0) {
            state.SkipWithError("md5sum -c failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FILE_COUNT * FILE_BYTES));
}

BENCHMARK(BM_ValidateMd5sFile)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));
BENCHMARK(BM_Md5sumCheck)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(Bench::MinTime(2.0));

} // namespace

BENCHMARK_MAIN();
