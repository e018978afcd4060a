/*
 * Converts firmware text into raw image files. HexToBin reads the whole Intel HEX file into memory
 * and checks every record before the end record, noting where its data lies. It then fills a 0xFF
 * image from those records. TxtToBin scans a text dump pair by pair into a byte vector. Both
 * resolve their paths through DeviceRoot and create their output only through CreateImageFile.
 * File-scope helpers do the low-level work: HexDigit, WriteAll and ReadAll (which retry on EINTR),
 * and the closing Fd wrapper.
 */
#include "hal/DataConvertor.h"

#include "xp/DeviceRoot.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// ":00000001": count 0, address 0, type 1.
constexpr char END_RECORD[] = ":00000001";
// ':' + count (2) + address (4) + type (2) + checksum (2), without the data digits.
constexpr size_t RECORD_OVERHEAD = 11;

int HexDigit(int c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool WriteAll(int fd, const uint8_t* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        // write may store fewer bytes than asked, so the loop resumes after the part already
        // written and retries a call that a signal cut short.
        const ssize_t n = ::write(fd, data + done, length - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, std::string& text, size_t length)
{
    text.resize(length);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = ::read(fd, text.data() + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A read of 0 means the file ended before length bytes arrived, which counts as failure.
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

struct Record_t {
    uint32_t address;
    size_t dataOffset; // offset of the first data digit in the text
    uint32_t count;
};

class Fd {
public:
    // Takes ownership of the descriptor and closes it on scope exit, so every early return in
    // HexToBin and TxtToBin closes the files opened so far.
    explicit Fd(int fd) : m_Fd(fd) {}
    ~Fd()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_Fd; }
    bool Valid() const { return m_Fd >= 0; }

private:
    int m_Fd;
};

} // namespace

int DataConvertor::CreateImageFile(const std::string& path)
{
    // Whatever cannot be removed makes the exclusive create below fail.
    (void)::unlink(path.c_str());
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool DataConvertor::CharToByte(const char* chars, uint8_t* byte) const
{
    if (!chars || !byte) {
        return false;
    }
    const int high = HexDigit(static_cast<unsigned char>(chars[0]));
    if (high < 0) {
        return false;
    }
    // Reached only when the first character was a hex digit, so a terminator there stops before
    // chars[1] is read. Example "3F": 3 * 16 + 15 = 63.
    const int low = HexDigit(static_cast<unsigned char>(chars[1]));
    if (low < 0) {
        return false;
    }
    *byte = static_cast<uint8_t>(high * 16 + low);
    return true;
}

int DataConvertor::HexToBin(std::string hexPath, std::string binPath) const
{
    hexPath = XP::DeviceRoot::Resolve(hexPath);
    binPath = XP::DeviceRoot::Resolve(binPath);

    Fd hex(::open(hexPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!hex.Valid()) {
        printf("Error: Open hexfile fail!\n");
        return RESULT_IO_ERROR;
    }
    const off_t size = ::lseek(hex.Get(), 0, SEEK_END);
    printf("hex file size=%d\n", static_cast<int>(size));

    Fd bin(CreateImageFile(binPath));
    if (!bin.Valid()) {
        printf("Error: Open binfile fail!\n");
        return RESULT_IO_ERROR;
    }

    std::string text;
    if (size < 0 || ::lseek(hex.Get(), 0, SEEK_SET) != 0 || !ReadAll(hex.Get(), text, static_cast<size_t>(size))) {
        printf("Error: Read file fail!\n");
        return RESULT_IO_ERROR;
    }

    const size_t end = text.find(END_RECORD);
    if (end == std::string::npos) {
        printf("Error: unable to find \":00000001\" fail!\n");
        return RESULT_NO_END_RECORD;
    }

    // Every record must lie wholly before the end-of-file record and consist of hex digits;
    // the image reaches as far as the furthest record, at most the 64 KiB address space.
    std::vector<Record_t> records;
    uint32_t length = 0;
    size_t pos = 0;
    while (pos < end) {
        if (text[pos] != ':') {
            ++pos;
            continue;
        }
        uint8_t count = 0;
        uint8_t addressHigh = 0;
        uint8_t addressLow = 0;
        uint8_t field = 0;
        // Checking end - pos against the 11-character header first keeps these reads before the
        // end record. The record type lands in field and is not used, so any record type before
        // the end record is placed by its address.
        const bool header = end - pos >= RECORD_OVERHEAD && CharToByte(&text[pos + 1], &count) &&
                            CharToByte(&text[pos + 3], &addressHigh) && CharToByte(&text[pos + 5], &addressLow) &&
                            CharToByte(&text[pos + 7], &field);
        // Count 0x10 gives 11 + 32 = 43 characters, all of which must lie before the end record.
        const size_t recordLength = RECORD_OVERHEAD + 2u * count;
        if (!header || end - pos < recordLength) {
            printf("Error: Bad hex record at offset %zu!\n", pos);
            return RESULT_BAD_IMAGE;
        }
        // Runs from the first data digit to the record's end, so the two checksum digits must be
        // hex as well.
        for (size_t i = pos + 9; i < pos + recordLength; i += 2) {
            if (!CharToByte(&text[i], &field)) {
                printf("Error: Bad hex record at offset %zu!\n", pos);
                return RESULT_BAD_IMAGE;
            }
        }
        const uint32_t address = static_cast<uint32_t>(addressHigh) << 8 | addressLow;
        // Address 0xFFF0 with 16 bytes ends at exactly 0x10000 and is accepted; 0xFFFF with 2
        // bytes ends at 0x10001 and is refused.
        if (address + count > MAX_IMAGE_SIZE) {
            printf("Error: Image size %u is out of range!\n", address + count);
            return RESULT_BAD_IMAGE;
        }
        records.push_back({address, pos + 9, count});
        if (address + count > length) {
            length = address + count;
        }
        pos += recordLength;
    }

    // Bytes no record covers stay 0xFF. Records are copied in file order, so where two overlap the
    // later one wins.
    std::vector<uint8_t> image(length, 0xFF);
    for (const Record_t& record : records) {
        for (uint32_t i = 0; i < record.count; ++i) {
            // The result is not checked because the first pass already proved every digit pair.
            CharToByte(&text[record.dataOffset + 2 * i], &image[record.address + i]);
        }
    }

    if (!WriteAll(bin.Get(), image.data(), image.size())) {
        printf("Error: Write file fail!\n");
        return RESULT_IO_ERROR;
    }
    return static_cast<int>(length);
}

int DataConvertor::TxtToBin(std::string txtPath, std::string binPath, bool dropLast) const
{
    txtPath = XP::DeviceRoot::Resolve(txtPath);
    binPath = XP::DeviceRoot::Resolve(binPath);

    FILE* txt = std::fopen(txtPath.c_str(), "re");
    if (!txt) {
        printf("Error: Open txtfile fail!\n");
        return -1;
    }

    // One byte past the limit plus the end marker's byte is enough to know the dump is too long.
    std::vector<uint8_t> bytes;
    bytes.reserve(MAX_TXT_SIZE + 2);
    auto separator = [](int c) { return c == ',' || (c != EOF && std::isspace(c)); };
    // The loop can collect up to MAX_TXT_SIZE + 2 bytes.
    while (!std::feof(txt) && bytes.size() <= MAX_TXT_SIZE + 1) {
        const int first = std::fgetc(txt);
        if (separator(first)) {
            continue;
        }
        const int second = std::fgetc(txt);
        if (separator(second)) {
            continue; // a lone digit is dropped with its separator
        }
        // A 0x or 0X prefix is consumed as a pair and yields nothing.
        if (first == '0' && (second == 'x' || second == 'X')) {
            continue;
        }
        const int high = HexDigit(first);
        const int low = HexDigit(second);
        // Any other pair holding a non-hex character yields 0x00. Example: "0x12, 0x34" with
        // nothing after it gives 0x12 and 0x34, then the EOF pair gives 0x00, so three bytes exist
        // before dropLast.
        bytes.push_back(high >= 0 && low >= 0 ? static_cast<uint8_t>(high * 16 + low) : 0);
    }
    std::fclose(txt);
    // The pair read at the end of the text always yields a 0x00 byte.
    if (dropLast && !bytes.empty()) {
        bytes.pop_back();
    }
    // Without dropLast the trailing 0x00 counts here, so a dump of exactly MAX_TXT_SIZE data bytes
    // is refused.
    if (bytes.size() > MAX_TXT_SIZE) {
        printf("Error: Txt data is over %u bytes!\n", MAX_TXT_SIZE);
        return -1;
    }

    Fd bin(CreateImageFile(binPath));
    if (!bin.Valid()) {
        printf("Error: Open binfile fail!\n");
        return -1;
    }
    if (!WriteAll(bin.Get(), bytes.data(), bytes.size())) {
        printf("Error: Write file fail!\n");
        return -1;
    }
    return static_cast<int>(bytes.size());
}
