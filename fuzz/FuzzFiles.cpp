#include "FuzzFiles.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Fuzz {

const Files_t& ScratchFiles()
{
    // Kept for the whole process: the exit handler below still needs the names.
    static const Files_t* files = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/sollwind-fuzz-XXXXXX";
        if (!::mkdtemp(dir.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        // The converters print for every input; only the fuzzer's own report is of interest.
        if (!std::freopen("/dev/null", "w", stdout)) {
            std::abort();
        }
        std::atexit([] {
            const Files_t& f = ScratchFiles();
            ::unlink(f.input.c_str());
            ::unlink(f.output.c_str());
            ::rmdir(f.input.substr(0, f.input.rfind('/')).c_str());
        });
        return new Files_t{dir + "/input", dir + "/image.bin"};
    }();
    return *files;
}

void WriteInput(const uint8_t* data, size_t size)
{
    const Files_t& files = ScratchFiles();
    FILE* f = std::fopen(files.input.c_str(), "wb");
    Require(f != nullptr, "cannot write the input file");
    Require(size == 0 || std::fwrite(data, 1, size, f) == size, "short write of the input file");
    std::fclose(f);
    ::unlink(files.output.c_str());
}

long OutputSize()
{
    struct stat st{};
    if (::lstat(ScratchFiles().output.c_str(), &st) != 0) {
        return -1;
    }
    return static_cast<long>(st.st_size);
}

} // namespace Fuzz
