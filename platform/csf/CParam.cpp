/*
 * Holds a JSON-like value as a type tag plus one slot per kind: scalars in their own fields, lists
 * in m_Values, maps in m_Keys and m_Values side by side. Reads go through Find, At and the const
 * operator[], which never change the value and hand back a shared null when nothing matches. The
 * non-const accessors and AddParam reshape the value into a map or list on demand, discarding what
 * it held before. Text and files pass through nlohmann::ordered_json, so map order survives a
 * round trip, and nesting beyond MAX_DEPTH is refused or cut to null.
 */
#include "csf/CParam.h"

#include "csf/internal/SyncedFile.h"
#include "xp/DeviceRoot.h"
#include "xp/JsonNesting.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace CSF {

namespace {

const CParam& NullParam()
{
    // One static null, so the const lookups can return a reference that stays valid after the
    // call.
    static const CParam s_Null;
    return s_Null;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

CParam::CParam(int type)
{
    // A type outside TYPE_NULL..TYPE_FLOAT, such as 9, gives a null value.
    Initialize(type);
}

// A null pointer gives the empty text instead of constructing a std::string from null.
CParam::CParam(const char* text) : m_Type(TYPE_STRING), m_Text(text ? text : "") {}

CParam::CParam(const std::string& text) : m_Type(TYPE_STRING), m_Text(text) {}

CParam CParam::FromInt(int64_t value)
{
    CParam p(TYPE_INTEGER);
    p.m_Int = value;
    return p;
}

CParam CParam::FromUInt(uint64_t value)
{
    CParam p(TYPE_UNSIGNED);
    p.m_UInt = value;
    return p;
}

CParam CParam::FromBool(bool value)
{
    CParam p(TYPE_BOOLEAN);
    p.m_Bool = value;
    return p;
}

CParam CParam::FromDouble(double value)
{
    CParam p(TYPE_FLOAT);
    p.m_Float = value;
    return p;
}

void CParam::Initialize(int type)
{
    // Every slot is reset, not only the one the new type uses, so operator== and the To*
    // conversions never see data left by an earlier kind.
    m_Type = (type >= TYPE_NULL && type <= TYPE_FLOAT) ? static_cast<Type_e>(type) : TYPE_NULL;
    m_Bool = false;
    m_Int = 0;
    m_UInt = 0;
    m_Float = 0.0;
    m_Text.clear();
    m_Keys.clear();
    m_Values.clear();
}

bool CParam::ParseNumber(const std::string& text, int64_t& out)
{
    size_t i = 0;
    // Leading blanks are skipped here but still count against exactness below: " 42" gives 42, yet
    // is not exact.
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    const size_t numberStart = i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    const size_t digitStart = i;
    // Accumulate in unsigned so that the full unsigned 64-bit range survives; a text
    // beyond it saturates.
    uint64_t magnitude = 0;
    bool overflow = false;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        // Checks whether magnitude * 10 + digit would pass UINT64_MAX; from then on the digits are
        // still consumed, so the whole run counts as the number.
        if (magnitude > (UINT64_MAX - digit) / 10) {
            overflow = true;
        } else {
            magnitude = magnitude * 10 + digit;
        }
        ++i;
    }
    const bool haveNumber = i > digitStart;
    int64_t value = 0;
    if (haveNumber) {
        if (overflow) {
            magnitude = UINT64_MAX;
        }
        // The sign is applied by unsigned wrap-around: "-5" gives 0 - 5 = 2^64 - 5, which becomes
        // -5 as int64_t.
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
    }
    // Exact means the whole text is the number with nothing before or after, as in "42" but not
    // "42x" or " 42".
    const bool exact = haveNumber && numberStart == 0 && i == text.size();
    if (!exact) {
        // Words are checked only when the text is not an exact number: "TRUE" gives 1 and returns
        // true, while "truex" gives 0 and false.
        const std::string lower = Lower(text);
        if (lower == "true") {
            out = 1;
            return true;
        }
        if (lower == "false") {
            out = 0;
            return true;
        }
    }
    out = value;
    return haveNumber;
}

std::string CParam::ToString(const std::string& def) const
{
    switch (m_Type) {
    case TYPE_STRING:
        return m_Text;
    case TYPE_INTEGER:
        return std::to_string(m_Int);
    case TYPE_UNSIGNED:
        return std::to_string(m_UInt);
    case TYPE_FLOAT: {
        std::ostringstream os;
        // Default stream precision is six significant digits: 0.1234567 comes out as "0.123457".
        os << m_Float;
        return os.str();
    }
    case TYPE_BOOLEAN:
        return m_Bool ? "true" : "false";
    default:
        return def;
    }
}

int64_t CParam::ToInt64(int64_t def) const
{
    switch (m_Type) {
    case TYPE_STRING: {
        int64_t v = 0;
        // The parse result is ignored: text without a number yields 0, not def.
        ParseNumber(m_Text, v);
        return v;
    }
    case TYPE_INTEGER:
        return m_Int;
    case TYPE_UNSIGNED:
        return static_cast<int64_t>(m_UInt);
    case TYPE_FLOAT:
        // Truncates toward zero: 2.9 gives 2 and -2.9 gives -2.
        return static_cast<int64_t>(m_Float);
    case TYPE_BOOLEAN:
        return m_Bool ? 1 : 0;
    default:
        return def;
    }
}

uint64_t CParam::ToUInt64(uint64_t def) const
{
    if (m_Type == TYPE_UNSIGNED) {
        return m_UInt;
    }
    if (IsNull() || IsArray() || IsObject()) {
        return def;
    }
    // Text goes through the signed parse and is cast back, so "18446744073709551615" saturates to
    // UINT64_MAX, is stored as the same bits, and comes back as UINT64_MAX.
    return static_cast<uint64_t>(ToInt64(0));
}

uint32_t CParam::ToUInt32(uint32_t def) const
{
    if (IsNull() || IsArray() || IsObject()) {
        return def;
    }
    // Keeps the low 32 bits: "4294967297" gives 1.
    return static_cast<uint32_t>(ToUInt64(0));
}

int32_t CParam::ToInt32(int32_t def) const
{
    if (IsNull() || IsArray() || IsObject()) {
        return def;
    }
    return static_cast<int32_t>(ToInt64(0));
}

bool CParam::ToBool(bool def) const
{
    if (IsNull() || IsArray() || IsObject()) {
        return def;
    }
    // Nonzero after integer conversion: "2" is true, "abc" is false, and the float 0.5 truncates
    // to 0 and is false.
    return ToInt64(0) != 0;
}

double CParam::ToDouble(double def) const
{
    switch (m_Type) {
    case TYPE_FLOAT:
        return m_Float;
    case TYPE_STRING: {
        char* end = nullptr;
        errno = 0;
        // errno is cleared first so that ERANGE from this call alone is detected.
        const double v = std::strtod(m_Text.c_str(), &end);
        if (end != m_Text.c_str() && errno == 0) {
            return v;
        }
        // Text strtod cannot read, such as "true", falls back to the number rule and gives 1.0.
        return static_cast<double>(ToInt64(0));
    }
    case TYPE_INTEGER:
    case TYPE_UNSIGNED:
    case TYPE_BOOLEAN:
        return static_cast<double>(ToInt64(0));
    default:
        return def;
    }
}

size_t CParam::Length() const
{
    return (IsArray() || IsObject()) ? m_Values.size() : 0;
}

size_t CParam::Find(const std::string& key) const
{
    if (!IsObject()) {
        // SIZE_MAX marks "not found" for KeyExists, Erase and both operator[] forms.
        return SIZE_MAX;
    }
    // A linear scan, so lookups cost O(members).
    for (size_t i = 0; i < m_Keys.size(); ++i) {
        if (m_Keys[i] == key) {
            return i;
        }
    }
    return SIZE_MAX;
}

bool CParam::KeyExists(const std::string& key) const
{
    return Find(key) != SIZE_MAX;
}

std::string CParam::GetKey(size_t index) const
{
    return IsObject() && index < m_Keys.size() ? m_Keys[index] : std::string();
}

const CParam& CParam::operator[](const std::string& key) const
{
    const size_t i = Find(key);
    return i == SIZE_MAX ? NullParam() : m_Values[i];
}

CParam& CParam::operator[](const std::string& key)
{
    // Any kind that is not a map, not only null, is wiped and becomes an empty map.
    if (!IsObject()) {
        Initialize(TYPE_OBJECT);
    }
    const size_t i = Find(key);
    if (i != SIZE_MAX) {
        return m_Values[i];
    }
    // The returned reference points into m_Values; a later insertion can reallocate the vector, so
    // it must not be held across one.
    m_Keys.push_back(key);
    m_Values.emplace_back();
    return m_Values.back();
}

const CParam& CParam::At(size_t index) const
{
    if ((IsArray() || IsObject()) && index < m_Values.size()) {
        return m_Values[index];
    }
    return NullParam();
}

CParam& CParam::At(size_t index)
{
    if (IsObject()) {
        if (index < m_Values.size()) {
            return m_Values[index];
        }
        // A map has no member at that position: add one under the position as key.
        return (*this)[std::to_string(index)];
    }
    if (!IsArray()) {
        Initialize(TYPE_ARRAY);
    }
    if (index >= m_Values.size()) {
        // Gaps are filled with nulls: At(3) on an empty list yields four elements.
        m_Values.resize(index + 1);
    }
    return m_Values[index];
}

void CParam::AddParam(const CParam& value)
{
    if (IsObject()) {
        (*this)[std::to_string(m_Values.size())] = value;
        return;
    }
    if (!IsArray()) {
        if (IsNull()) {
            Initialize(TYPE_ARRAY);
        } else {
            // The old scalar becomes element 0: "a" followed by AddParam("b") becomes ["a","b"].
            CParam first = *this;
            Initialize(TYPE_ARRAY);
            m_Values.push_back(std::move(first));
        }
    }
    m_Values.push_back(value);
}

bool CParam::Erase(const std::string& key)
{
    const size_t i = Find(key);
    if (i == SIZE_MAX) {
        return false;
    }
    m_Keys.erase(m_Keys.begin() + static_cast<std::ptrdiff_t>(i));
    // Keys and values are erased at the same index, so the two vectors stay aligned.
    m_Values.erase(m_Values.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
}

CParam::Json CParam::ToJson() const
{
    switch (m_Type) {
    case TYPE_NULL:
        return Json();
    case TYPE_OBJECT: {
        Json j = Json::object();
        for (size_t i = 0; i < m_Keys.size(); ++i) {
            j[m_Keys[i]] = m_Values[i].ToJson();
        }
        return j;
    }
    case TYPE_ARRAY: {
        Json j = Json::array();
        for (const auto& v : m_Values) {
            j.push_back(v.ToJson());
        }
        return j;
    }
    case TYPE_STRING:
        return Json(m_Text);
    case TYPE_BOOLEAN:
        return Json(m_Bool);
    case TYPE_INTEGER:
        return Json(m_Int);
    case TYPE_UNSIGNED:
        return Json(m_UInt);
    case TYPE_FLOAT:
        return Json(m_Float);
    }
    return Json();
}

CParam CParam::FromJson(const Json& json)
{
    // Depth starts at 1, so the outermost list or map is level 1.
    return FromJsonAt(json, 1);
}

// Lists and maps nested deeper than MAX_DEPTH become null: the conversion recurses per level.
CParam CParam::FromJsonAt(const Json& json, int depth)
{
    const bool nested = json.is_object() || json.is_array();
    // With MAX_DEPTH 64, the 64th nested level is kept and a list or map at level 65 becomes null;
    // scalars at any depth are kept.
    if (nested && depth > MAX_DEPTH) {
        return CParam();
    }
    switch (json.type()) {
    case Json::value_t::object: {
        CParam p(TYPE_OBJECT);
        for (auto it = json.begin(); it != json.end(); ++it) {
            p.m_Keys.push_back(it.key());
            p.m_Values.push_back(FromJsonAt(it.value(), depth + 1));
        }
        return p;
    }
    case Json::value_t::array: {
        CParam p(TYPE_ARRAY);
        for (const auto& v : json) {
            p.m_Values.push_back(FromJsonAt(v, depth + 1));
        }
        return p;
    }
    case Json::value_t::string:
        return CParam(json.get<std::string>());
    case Json::value_t::boolean:
        return FromBool(json.get<bool>());
    case Json::value_t::number_integer:
        return FromInt(json.get<int64_t>());
    case Json::value_t::number_unsigned:
        return FromUInt(json.get<uint64_t>());
    case Json::value_t::number_float:
        return FromDouble(json.get<double>());
    // Any other JSON kind, such as discarded or binary, becomes null.
    default:
        return CParam();
    }
}

bool CParam::operator==(const CParam& other) const
{
    if (m_Type != other.m_Type) {
        if (IsNumber() && other.IsNumber()) {
            // Number kinds are compared as JSON values, so FromInt(1) equals FromDouble(1.0),
            // while the text "1" never equals FromInt(1).
            return ToJson() == other.ToJson();
        }
        return false;
    }
    switch (m_Type) {
    case TYPE_NULL:
        return true;
    case TYPE_STRING:
        return m_Text == other.m_Text;
    case TYPE_BOOLEAN:
        return m_Bool == other.m_Bool;
    case TYPE_INTEGER:
        return m_Int == other.m_Int;
    case TYPE_UNSIGNED:
        return m_UInt == other.m_UInt;
    case TYPE_FLOAT:
        return m_Float == other.m_Float;
    case TYPE_ARRAY:
        return m_Values == other.m_Values;
    case TYPE_OBJECT:
        // Key order counts: {"a":1,"b":2} differs from {"b":2,"a":1}.
        return m_Keys == other.m_Keys && m_Values == other.m_Values;
    }
    return false;
}

std::string CParam::Serialize(bool pretty) const
{
    // Invalid UTF-8 in a text is replaced rather than thrown on: values come from clients.
    return ToJson().dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

int CParam::NestingDepth(const std::string& text)
{
    return XP::JsonNestingDepth(text);
}

bool CParam::Deserialize(const std::string& text)
{
    // Refused before parsing: every later step (conversion, copies, destruction) would
    // recurse once per level.
    if (NestingDepth(text) > MAX_DEPTH) {
        // The value is left as it was, because assignment happens only after a successful parse.
        return false;
    }
    // With exceptions off, a syntax error yields a discarded value instead of a throw.
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded()) {
        return false;
    }
    *this = FromJson(j);
    return true;
}

bool CParam::DeserializeFile(const std::string& path)
{
    std::ifstream in(XP::DeviceRoot::Resolve(path), std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // An empty file is not rejected here; it fails later when its empty text is parsed.
    if (in.bad()) {
        return false;
    }
    return Deserialize(buffer.str());
}

bool CParam::SerializeToFile(const std::string& path, bool pretty) const
{
    const std::string target = XP::DeviceRoot::Resolve(path);
    const std::string temp = target + ".tmp";
    // The temporary sits beside the target, so the rename stays within one directory.
    if (!internal::WriteSynced(temp, Serialize(pretty) + "\n")) {
        return false;
    }
    // On failure the temporary is removed and the old file stays in place.
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The new name lasts only once its directory is synced too.
    const size_t slash = target.rfind('/');
    (void)internal::SyncDir(slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash));
    // The result of the directory sync is ignored because the rename has already taken effect:
    // "/data/p.json" syncs "/data", "/p.json" syncs "/", and "p.json" syncs ".".
    return true;
}

} // namespace CSF
