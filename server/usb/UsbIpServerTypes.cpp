/*
 * Pure functions for the export side's resource budget and for the count of string-read power
 * cycles, working only on the maps and totals the caller passes in under its lock.
 */
#include "usb/UsbIpServerTypes.h"

UsbIpServerTypes::BudgetCheck_t UsbIpServerTypes::OfferWithinBudget(DeviceMap_t& devices, uint8_t& scoreTotal)
{
    BudgetCheck_t result;
    // Example: total 3, devices with scores 3 and 1 in bus-id order. The first would need 6, so 6
    // is recorded as refused; the second makes 4 and is offered.
    if (scoreTotal >= USBIP_RESOURCE_SCORE) {
        result.maximumReached = true;
        result.total = scoreTotal;
        return result;
    }
    unsigned total = scoreTotal;
    for (auto& entry : devices) {
        Device_t& device = entry.second;
        if (device.offered || total >= USBIP_RESOURCE_SCORE) {
            continue;
        }
        const unsigned needed = total + device.score;
        if (needed > USBIP_RESOURCE_SCORE) {
            result.refusedSums.push_back(needed);
            continue;
        }
        device.offered = true;
        total = needed;
    }
    scoreTotal = static_cast<uint8_t>(total);
    result.total = total;
    return result;
}

uint8_t UsbIpServerTypes::GiveBackScore(uint8_t scoreTotal, uint8_t score)
{
    // Example: total 2, score 3 gives 0 rather than wrapping around.
    return scoreTotal > score ? static_cast<uint8_t>(scoreTotal - score) : 0;
}

bool UsbIpServerTypes::ResetForUnreadStrings(StringResetMap_t& resets, const std::string& busId)
{
    // operator[] creates a zero count for a bus id seen for the first time.
    uint32_t& count = resets[busId];
    if (count >= STRING_READ_RESET_LIMIT) {
        resets.erase(busId);
        return false;
    }
    ++count;
    return true;
}

void UsbIpServerTypes::StringsRead(StringResetMap_t& resets, const std::string& busId)
{
    resets.erase(busId);
}
