#pragma once
// Paths the platform provides to the process. Absolute device paths: resolve them under the
// device root (XP::DeviceRoot::Resolve) where they are opened.

// The unit information file: the product id recorded for this unit at manufacture.
inline constexpr char UNIT_INFO_FILE[] = "/usr/share/oem/unitinfo.json";
