/*
 * Prepares a test root so that the code under test sees a unit of a given side and feature set.
 * LinkLogicImage writes both logic images plus a relative symbolic link to one of them. The
 * BaseFeatures overloads build the JSON text of a base-features file from flags.
 */
#include "support/UnitSetup.h"

#include "support/TempRoot.h"

#include <filesystem>

namespace TestSupport {

void LinkLogicImage(const TempRoot& root, const std::string& side)
{
    root.WriteFile("/rfs/active/boot/vesk_transmit.bit", "transmitter logic\n");
    root.WriteFile("/rfs/active/boot/vesk_receive.bit", "receiver logic\n");
    const std::string link = root("/rfs/active/boot/system.bit");
    // create_symlink fails when the link path already exists, so any earlier link is removed
    // first; remove simply returns false when nothing is there.
    std::filesystem::remove(link);
    // Any side other than "tx" selects the receiver image. The target is relative, so it resolves
    // inside the link's own directory under the root.
    std::filesystem::create_symlink(side == "tx" ? "vesk_transmit.bit" : "vesk_receive.bit", link);
}

std::string BaseFeatures(bool jpegXs, bool avcHevc)
{
    // Each flag becomes the SupportState text, "Supported" or "Unsupported".
    auto state = [](bool on) { return on ? "Supported" : "Unsupported"; };
    return std::string(R"({"BaseFeatures": {"JpegXs": {"Feature_e": 1, "SupportState": ")") + state(jpegXs) +
           R"("}, "H26x": {"Feature_e": 2, "SupportState": ")" + state(avcHevc) + R"("}}})";
}

std::string BaseFeatures(bool jpegXs, bool avcHevc, bool dante, bool compressedAudio)
{
    auto state = [](bool on) { return on ? "Supported" : "Unsupported"; };
    return std::string(R"({"BaseFeatures": {"JpegXs": {"Feature_e": 1, "SupportState": ")") + state(jpegXs) +
           R"("}, "H26x": {"Feature_e": 2, "SupportState": ")" + state(avcHevc) +
           R"("}, "Dante": {"Feature_e": 3, "SupportState": ")" + state(dante) +
           R"("}, "AudioCodec": {"Feature_e": 4, "SupportState": ")" + state(compressedAudio) + R"("}}})";
}

} // namespace TestSupport
