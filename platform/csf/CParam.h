#pragma once
// A JSON-like value: null, text, number, switch, list or keyed (insertion-ordered) map.
// Parameter values travel as text; tables, requests and files are keyed maps and lists.
//
// Numbers are read from text one way everywhere: the text's leading decimal number (leading
// blanks skipped, an optional sign); when the text is not exactly that number in decimal,
// "true" and "false" in any letter case give 1 and 0; a text without a number gives 0. The
// default given to ToUInt32 and friends is used only when the value is null (absent) or a
// list or map.
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

namespace CSF {

class CParam {
public:
    using Json = nlohmann::ordered_json;

    // Same numbering as the JSON value kinds.
    enum Type_e {
        TYPE_NULL = 0,
        TYPE_OBJECT = 1,
        TYPE_ARRAY = 2,
        TYPE_STRING = 3,
        TYPE_BOOLEAN = 4,
        TYPE_INTEGER = 5,
        TYPE_UNSIGNED = 6,
        TYPE_FLOAT = 7,
    };

    CParam() = default;
    // An empty value of the given kind: "" for text, 0 for numbers, {} and [] for maps and lists.
    explicit CParam(int type);
    CParam(const char* text);        // NOLINT: a text value
    CParam(const std::string& text); // NOLINT

    static CParam FromInt(int64_t value);
    static CParam FromUInt(uint64_t value);
    static CParam FromBool(bool value);
    static CParam FromDouble(double value);
    static CParam MakeObject() { return CParam(TYPE_OBJECT); }
    static CParam MakeArray() { return CParam(TYPE_ARRAY); }

    // Resets to an empty value of the given kind.
    void Initialize(int type = TYPE_NULL);
    int Type() const { return m_Type; }
    bool IsNull() const { return m_Type == TYPE_NULL; }
    bool IsArray() const { return m_Type == TYPE_ARRAY; }
    bool IsObject() const { return m_Type == TYPE_OBJECT; }
    bool IsString() const { return m_Type == TYPE_STRING; }
    bool IsNumber() const { return m_Type >= TYPE_INTEGER; }

    // Conversions; see the number rule above.
    std::string ToString(const std::string& def = "") const;
    uint32_t ToUInt32(uint32_t def = 0) const;
    int32_t ToInt32(int32_t def = 0) const;
    uint64_t ToUInt64(uint64_t def = 0) const;
    int64_t ToInt64(int64_t def = 0) const;
    bool ToBool(bool def = false) const;
    double ToDouble(double def = 0.0) const;

    // Members of a list or map. Length is 0 for other kinds.
    size_t Length() const;
    bool KeyExists(const std::string& key) const;
    // Key of the i-th member of a map ("" when out of range or not a map).
    std::string GetKey(size_t index) const;

    // By key: the const form gives a null value for a missing key; the other creates the
    // member (a null value becomes a map). By position: the i-th element of a list or the
    // value of the i-th member of a map; the const form gives null out of range, the other
    // extends a list (a null value becomes a list).
    const CParam& operator[](const std::string& key) const;
    CParam& operator[](const std::string& key);
    const CParam& operator[](const char* key) const { return (*this)[std::string(key)]; }
    CParam& operator[](const char* key) { return (*this)[std::string(key)]; }
    template <typename I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    const CParam& operator[](I index) const
    {
        return At(static_cast<size_t>(index));
    }
    template <typename I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    CParam& operator[](I index)
    {
        return At(static_cast<size_t>(index));
    }

    // Replaces the value.
    void Assign(const CParam& value) { *this = value; }
    void Assign(const std::string& text) { *this = CParam(text); }
    void Assign(const char* text) { *this = CParam(text); }
    // Sets the member key of a map (a null value becomes a map).
    void Assign(const std::string& key, const CParam& value) { (*this)[key] = value; }
    // Appends to a list (a null value becomes a list; a single value becomes the list's
    // first element).
    void AddParam(const CParam& value);
    // Adds or replaces the member key of a map.
    void AddParam(const std::string& key, const CParam& value) { (*this)[key] = value; }
    bool Erase(const std::string& key);

    // Lists and maps nest at most this deep in a parsed text.
    static constexpr int MAX_DEPTH = 64;

    // JSON text; pretty with an indent of 2 when pretty.
    std::string Serialize(bool pretty = false) const;
    // False (and the value left as it was) when the text is not JSON or nests lists and maps
    // deeper than MAX_DEPTH.
    bool Deserialize(const std::string& text);
    // Files: absolute paths are resolved under the device root. The write goes to a
    // temporary file that is flushed and renamed over the old one, so a reader sees either
    // the old or the new file. Members the writer did not touch stay as they were read.
    bool DeserializeFile(const std::string& path);
    bool SerializeToFile(const std::string& path, bool pretty = true) const;

    Json ToJson() const;
    // Lists and maps below MAX_DEPTH levels come out null.
    static CParam FromJson(const Json& json);
    // How deep lists and maps nest in a JSON text (brackets inside strings not counted).
    static int NestingDepth(const std::string& text);

    bool operator==(const CParam& other) const;
    bool operator!=(const CParam& other) const { return !(*this == other); }

    // The number rule on a text: true when the text held a number or "true"/"false".
    static bool ParseNumber(const std::string& text, int64_t& out);

private:
    static CParam FromJsonAt(const Json& json, int depth);
    const CParam& At(size_t index) const;
    CParam& At(size_t index);
    size_t Find(const std::string& key) const;

    Type_e m_Type = TYPE_NULL;
    bool m_Bool = false;
    int64_t m_Int = 0;
    uint64_t m_UInt = 0;
    double m_Float = 0.0;
    std::string m_Text;
    // Lists use m_Values; maps use m_Keys and m_Values side by side, in insertion order.
    std::vector<std::string> m_Keys;
    std::vector<CParam> m_Values;
};

} // namespace CSF
