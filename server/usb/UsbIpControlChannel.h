#pragma once
// The pairing channel's words and its one block parser, shared by the export side (which sends
// announcements and reads "disconnect") and the import side (which sends heartbeats and reads
// export tokens). The channel is plain text without framing: every block one socket read returns
// is one message, and nothing is reassembled across reads, so a token cut by a read boundary is
// lost until the next announcement repeats it. Pure functions on their arguments: callable from
// any thread, no state, no lock, no logging.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class UsbIpControlChannel {
public:
    static constexpr uint16_t PORT = 65128;
    // One socket read of the TCP library; the export side ignores anything longer.
    static constexpr size_t MAX_BLOCK_BYTES = 4096;

    static constexpr std::string_view TOKEN_OPEN = "[";
    static constexpr std::string_view TOKEN_CLOSE = "]";
    static constexpr std::string_view EXPORT_WORD = "export:";
    // Kept beside the others so the word stays reserved; neither side sends or recognises it.
    static constexpr std::string_view ATTACH_WORD = "attach:";
    static constexpr std::string_view HEARTBEAT = "[hbeat]";
    // Bare, without brackets, and only recognised as a block of its own.
    static constexpr std::string_view DISCONNECT = "disconnect";

    struct Block_t {
        // The block was exactly "disconnect".
        bool disconnect = false;
        // Bus ids of the export tokens, in the order they appear; an empty id is kept so the
        // attach reports it rather than the parser hiding it.
        std::vector<std::string> exportBusIds;
    };

    // "[export:" + bus id + "]".
    static std::string ExportToken(std::string_view busId);
    // The export tokens of the given bus ids in ascending order, or "[hbeat]" when there are none.
    static std::string Announcement(std::vector<std::string> busIds);
    // Reads one received block. A block longer than MAX_BLOCK_BYTES yields an empty result. An
    // "export:" without a "]" after it ends the parse without that token; the "[" before it is
    // not required and any text between tokens is skipped.
    static Block_t Parse(std::string_view block);
};
