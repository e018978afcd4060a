/*
 * Keeps an instance two ways, as a digit vector and as its dotted text. Every constructor and
 * every change sets the digits first, then Render rebuilds the text from them, so the two agree.
 * Parse turns text into digits and leaves bad input invalid with no digits. Str2Oid, Oid2Str and
 * Format convert between texts and instances, one digit per byte.
 */
#include "csf/COid.h"

#include <limits>

namespace CSF {

COid::COid(const char* text)
{
    // A null pointer is read as the empty text.
    Parse(text ? std::string(text) : std::string());
}

COid::COid(const std::string& text)
{
    Parse(text);
}

COid::COid(uint32_t digit) : m_Digits{digit}
{
    Render();
}

COid::COid(uint32_t first, uint32_t second) : m_Digits{first, second}
{
    Render();
}

COid::COid(const std::vector<uint32_t>& digits) : m_Digits(digits)
{
    Render();
}

void COid::Parse(const std::string& text)
{
    m_Digits.clear();
    m_Valid = true;
    size_t pos = 0;
    if (!text.empty() && text[0] == '.') {
        pos = 1;
    }
    if (pos >= text.size()) {
        // "" and "." are the empty instance.
        Render();
        return;
    }
    uint64_t value = 0;
    bool haveDigit = false;
    // The loop runs one step past the end and reads a '.' there, so the last run of digits is
    // stored like the others: "1.2" pushes 1 at the dot and 2 at the end.
    for (; pos <= text.size(); ++pos) {
        const char c = pos < text.size() ? text[pos] : '.';
        if (c >= '0' && c <= '9') {
            value = value * 10 + static_cast<uint64_t>(c - '0');
            haveDigit = true;
            // Checked after every digit, so the uint64 cannot overflow: "4294967296" stops here
            // and leaves the instance invalid.
            if (value > std::numeric_limits<uint32_t>::max()) {
                m_Valid = false;
                break;
            }
        } else if (c == '.' && haveDigit) {
            m_Digits.push_back(static_cast<uint32_t>(value));
            value = 0;
            haveDigit = false;
        } else {
            m_Valid = false;
            break;
        }
    }
    if (!m_Valid) {
        m_Digits.clear();
    }
    Render();
}

void COid::Render()
{
    m_Text.clear();
    for (uint32_t d : m_Digits) {
        m_Text += '.';
        m_Text += std::to_string(d);
    }
}

uint32_t COid::GetDigitL(size_t index) const
{
    return index < m_Digits.size() ? m_Digits[index] : 0;
}

uint32_t COid::GetDigitR(size_t index) const
{
    return index < m_Digits.size() ? m_Digits[m_Digits.size() - 1 - index] : 0;
}

COid COid::Prefix(size_t count) const
{
    if (count >= m_Digits.size()) {
        return *this;
    }
    // Builds through the vector constructor, so the result's text is rendered anew and the result
    // counts as valid.
    return COid(std::vector<uint32_t>(m_Digits.begin(), m_Digits.begin() + static_cast<std::ptrdiff_t>(count)));
}

bool COid::IsPrefixOf(const COid& other) const
{
    if (m_Digits.size() > other.m_Digits.size()) {
        return false;
    }
    for (size_t i = 0; i < m_Digits.size(); ++i) {
        if (m_Digits[i] != other.m_Digits[i]) {
            return false;
        }
    }
    return true;
}

COid COid::operator+(const COid& other) const
{
    COid result(*this);
    result += other;
    return result;
}

COid& COid::operator+=(const COid& other)
{
    m_Digits.insert(m_Digits.end(), other.m_Digits.begin(), other.m_Digits.end());
    // Appending an invalid instance makes the result invalid too.
    m_Valid = m_Valid && other.m_Valid;
    Render();
    return *this;
}

COid COid::Str2Oid(const std::string& text, bool withLength)
{
    std::vector<uint32_t> digits;
    digits.reserve(text.size() + 1);
    if (withLength) {
        digits.push_back(static_cast<uint32_t>(text.size()));
    }
    for (unsigned char c : text) {
        digits.push_back(c);
    }
    return COid(digits);
}

std::string COid::Oid2Str(const COid& oid, bool withLength, bool* ok)
{
    const auto& d = oid.Digits();
    size_t start = 0;
    bool good = true;
    if (withLength) {
        // The first digit must equal the count of the rest: "ab" with its length is .2.97.98, and
        // a first digit of 3 there fails.
        good = !d.empty() && d[0] == d.size() - 1;
        start = 1;
    }
    std::string text;
    for (size_t i = start; good && i < d.size(); ++i) {
        if (d[i] > 255) {
            good = false;
            break;
        }
        text += static_cast<char>(d[i]);
    }
    if (ok) {
        *ok = good;
    }
    return good ? text : std::string();
}

COid COid::Format(const std::string& format, const std::string& value)
{
    if (format == "v") {
        return Str2Oid(value, true);
    }
    if (format == "s") {
        return Str2Oid(value, false);
    }
    if (format == "d") {
        COid oid(value);
        // Only a single valid digit is accepted: ".5" gives .5, while "1.2" or "x" give the empty
        // instance.
        return oid.IsValid() && oid.DigitCount() == 1 ? oid : COid();
    }
    return COid();
}

} // namespace CSF
