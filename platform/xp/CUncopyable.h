/*
 * A base class that forbids copying and copy-assigning its derived classes.
 */
#pragma once

namespace XP {

class CUncopyable {
protected:
    CUncopyable() = default;
    ~CUncopyable() = default;

public:
    CUncopyable(const CUncopyable&) = delete;
    CUncopyable& operator=(const CUncopyable&) = delete;
};

} // namespace XP
