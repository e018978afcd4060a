// Any text converts into at most 5120 bytes, written whole, or fails without an image file.
#include "FuzzFiles.h"
#include "hal/DataConvertor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Fuzz::Files_t& files = Fuzz::ScratchFiles();
    // Each input is converted twice, once with dropLast off and once with it on, so both paths of
    // TxtToBin see the same text.
    for (bool dropLast : {false, true}) {
        // The input is rewritten each round because WriteInput also deletes the previous image.
        // Without that, the second round's -1 check could see the first round's file.
        Fuzz::WriteInput(data, size);
        const int result = DataConvertor().TxtToBin(files.input, files.output, dropLast);
        Fuzz::Require(result >= -1, "unknown result");
        Fuzz::Require(result <= static_cast<int>(DataConvertor::MAX_TXT_SIZE), "dump over the limit");
        if (result >= 0) {
            Fuzz::Require(Fuzz::OutputSize() == result, "image file size differs from the result");
        } else {
            Fuzz::Require(Fuzz::OutputSize() == -1, "a refused dump left an image file");
        }
    }
    return 0;
}
