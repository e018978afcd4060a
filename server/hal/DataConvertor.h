#pragma once
// Turns the bridge-chip firmware (Intel HEX) and the LT8668SX on-screen-display data (text
// dumps of hex bytes) into raw image files that the flash programmers load. Stateless; the
// messages go to standard output like the flash programmers' own.
#include <cstdint>
#include <string>

class DataConvertor {
public:
    // HexToBin results below zero.
    static constexpr int RESULT_IO_ERROR = -1;     // a file could not be opened, read or written
    static constexpr int RESULT_NO_END_RECORD = -2; // ":00000001" missing
    static constexpr int RESULT_BAD_IMAGE = -3;     // malformed record or image over 64 KiB

    // The firmware address space: 16-bit record addresses, no extended addressing.
    static constexpr uint32_t MAX_IMAGE_SIZE = 0x10000;
    // The most bytes a text dump may yield.
    static constexpr uint32_t MAX_TXT_SIZE = 5120;

    DataConvertor() = default;
    ~DataConvertor() = default;

    // Converts an Intel HEX file into a raw image (0xFF where no record wrote). Returns the
    // image length, or one of the negative results. An image file created before a failure
    // may stay behind empty; the caller deletes it.
    int HexToBin(std::string hexPath, std::string binPath) const;
    // Converts a text dump ("0x12, 0x34 ...") into raw bytes. The end of the text always
    // yields one final 0x00 byte, which dropLast removes. Returns the number of bytes written,
    // -1 when a file cannot be opened or written, or the dump is longer than MAX_TXT_SIZE
    // (then no image file is created).
    int TxtToBin(std::string txtPath, std::string binPath, bool dropLast) const;
    // Two hex digits to a byte; false, and the byte untouched, for anything else.
    bool CharToByte(const char* chars, uint8_t* byte) const;

    // Creates an image file afresh for writing: whatever sits at the path (a planted link
    // included) is removed first, and the file is created exclusively without following
    // links. Returns the descriptor, -1 on failure. The path is used as given.
    static int CreateImageFile(const std::string& path);
};
