// Any text, however malformed, converts into an image of at most 64 KiB whose length is the
// result, or fails with one of the documented results.
#include "FuzzFiles.h"
#include "hal/DataConvertor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Fuzz::Files_t& files = Fuzz::ScratchFiles();
    Fuzz::WriteInput(data, size);
    const int result = DataConvertor().HexToBin(files.input, files.output);
    Fuzz::Require(result >= DataConvertor::RESULT_BAD_IMAGE, "unknown result");
    Fuzz::Require(result <= static_cast<int>(DataConvertor::MAX_IMAGE_SIZE), "image over 64 KiB");
    if (result >= 0) {
        Fuzz::Require(Fuzz::OutputSize() == result, "image file size differs from the result");
    }
    return 0;
}
