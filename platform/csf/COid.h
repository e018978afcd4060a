#pragma once
// An instance: dotted unsigned digits such as ".0", ".1.2.1.1". Parameters are addressed by
// name and instance; rows of a list are instances. The empty instance has no digits and the
// text "". Texts are accepted with or without the leading dot ("1.2" == ".1.2").
#include <cstdint>
#include <string>
#include <vector>

namespace CSF {

class COid {
public:
    COid() = default;
    COid(const char* text);        // NOLINT: instances are written as text everywhere
    COid(const std::string& text); // NOLINT
    explicit COid(uint32_t digit);
    COid(uint32_t first, uint32_t second);
    explicit COid(const std::vector<uint32_t>& digits);

    // False when the text given was not dotted digits (the instance is then empty).
    bool IsValid() const { return m_Valid; }
    bool IsEmpty() const { return m_Digits.empty(); }

    const std::string& OidStr() const { return m_Text; }
    const char* c_str() const { return m_Text.c_str(); }

    size_t DigitCount() const { return m_Digits.size(); }
    // Digit i counted from the left (0 is the first), or from the right; 0 when out of range.
    uint32_t GetDigitL(size_t index) const;
    uint32_t GetDigitR(size_t index) const;
    const std::vector<uint32_t>& Digits() const { return m_Digits; }
    // The first count digits.
    COid Prefix(size_t count) const;
    // True when other's digits begin with all of this instance's digits.
    bool IsPrefixOf(const COid& other) const;

    COid operator+(const COid& other) const;
    COid& operator+=(const COid& other);
    bool operator==(const COid& other) const { return m_Digits == other.m_Digits; }
    bool operator!=(const COid& other) const { return !(*this == other); }
    // Digit by digit, a shorter prefix first: ".1" < ".1.1" < ".2" < ".10".
    bool operator<(const COid& other) const { return m_Digits < other.m_Digits; }

    // Encodes a text (a row key such as a file name) as an instance: one digit per byte.
    // withLength puts the byte count first, so keys of different length never share a prefix.
    static COid Str2Oid(const std::string& text, bool withLength);
    // The inverse of Str2Oid; digits above 255 make it fail (empty text, ok false).
    static std::string Oid2Str(const COid& oid, bool withLength, bool* ok = nullptr);
    // Builds an instance from a format: "v" encodes a variable-length text (Str2Oid with its
    // length), "s" a text without length, "d" a decimal number. Unknown formats give "".
    static COid Format(const std::string& format, const std::string& value);

private:
    void Parse(const std::string& text);
    void Render();

    std::vector<uint32_t> m_Digits;
    std::string m_Text;
    bool m_Valid = true;
};

} // namespace CSF
