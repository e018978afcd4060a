/*
 * Builds and reads the pairing channel's text. ExportToken wraps one bus id, Announcement joins
 * the tokens of a sorted list or falls back to the heartbeat, and Parse walks one received block
 * for export tokens and the bare disconnect word.
 */
#include "usb/UsbIpControlChannel.h"

#include <algorithm>

std::string UsbIpControlChannel::ExportToken(std::string_view busId)
{
    std::string token;
    // Reserved to the final length so the four appends allocate once.
    token.reserve(TOKEN_OPEN.size() + EXPORT_WORD.size() + busId.size() + TOKEN_CLOSE.size());
    token.append(TOKEN_OPEN).append(EXPORT_WORD).append(busId).append(TOKEN_CLOSE);
    return token;
}

// Taken by value, so the sort below never reorders the caller's list.
std::string UsbIpControlChannel::Announcement(std::vector<std::string> busIds)
{
    if (busIds.empty()) {
        return std::string(HEARTBEAT);
    }
    // Sorted here so that every caller announces the same devices alike, whatever order it
    // holds them in; the partner attaches in the order it reads.
    std::sort(busIds.begin(), busIds.end());
    std::string announcement;
    for (const std::string& busId : busIds) {
        announcement += ExportToken(busId);
    }
    return announcement;
}

UsbIpControlChannel::Block_t UsbIpControlChannel::Parse(std::string_view block)
{
    Block_t result;
    if (block.size() > MAX_BLOCK_BYTES) {
        return result;
    }
    // Compared as a whole block, so "disconnect" with anything before or after it does not count;
    // the token search still runs either way.
    result.disconnect = block == DISCONNECT;
    size_t position = 0;
    while (true) {
        // E.g. "[export:1-1][export:1-2]": the word is found at 1, the id runs from 8 up to the
        // ']' at 11, and the next search starts at 12 and yields "1-2".
        const size_t word = block.find(EXPORT_WORD, position);
        if (word == std::string_view::npos) {
            break;
        }
        const size_t idStart = word + EXPORT_WORD.size();
        const size_t close = block.find(TOKEN_CLOSE, idStart);
        if (close == std::string_view::npos) {
            break;
        }
        result.exportBusIds.emplace_back(block.substr(idStart, close - idStart));
        position = close + TOKEN_CLOSE.size();
    }
    return result;
}
