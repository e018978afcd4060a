/*
 * ToStr picks its conversion at compile time: enumerations go through their underlying integer,
 * bool becomes "1" or "0", and character types give their numeric value rather than the character,
 * so 'A' gives "65".
 */
#pragma once
// Decimal text of numbers and enumerations.
#include <string>
#include <type_traits>

namespace XP::Str {

template <typename T>
std::string ToStr(T value)
{
    if constexpr (std::is_enum_v<T>) {
        return std::to_string(static_cast<std::underlying_type_t<T>>(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return value ? "1" : "0";
    } else if constexpr (std::is_same_v<T, char> || std::is_same_v<T, signed char>) {
        return std::to_string(static_cast<int>(value));
    } else if constexpr (std::is_same_v<T, unsigned char>) {
        return std::to_string(static_cast<unsigned>(value));
    } else {
        return std::to_string(value);
    }
}

} // namespace XP::Str
