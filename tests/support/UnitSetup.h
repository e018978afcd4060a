#pragma once
// The unit's side of the link and its optional features on a test root: the logic-image link
// that unit-mode readers check against unitMode, and the base-features file.
#include <string>

namespace TestSupport {

class TempRoot;

// Creates both logic images and points "/rfs/active/boot/system.bit" at the transmitter's
// ("tx") or the receiver's ("rx") one, replacing an earlier link.
void LinkLogicImage(const TempRoot& root, const std::string& side);

// The text of a base-features file marking feature 1 (JPEG XS) and feature 2 (H.264/H.265)
// supported or not.
std::string BaseFeatures(bool jpegXs, bool avcHevc);
// The same with feature 3 (Dante) and feature 4 (compressed-audio services) as well.
std::string BaseFeatures(bool jpegXs, bool avcHevc, bool dante, bool compressedAudio);

} // namespace TestSupport
