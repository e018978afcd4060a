#pragma once
// How both USB/IP sides read a client's text for a switch (usbipserverEnable, usbipclientEnable,
// usbdeviceConnect) or a connector (usbipserverNic, usbipclientNic). The leading number is read
// as a stream extracts an int (blanks skipped, the rest ignored, 0 when none); a text that is
// exactly that number stands for it, otherwise "true" and "false" in any case count as words.
#include <string>

// On for "true" and for the number 1 alone; off otherwise.
bool ConvertUsbSwitchValue(const std::string& text);
// 1 for "true", 0 for "false", else the number.
int ConvertUsbConnectorValue(const std::string& text);
