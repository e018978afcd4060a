#pragma once
// Raised by a caller that needed a buffer from a pool that was shut while it waited. The
// pools themselves never throw: they answer null.
#include <stdexcept>

class bufpool_decommited_error : public std::runtime_error {
public:
    bufpool_decommited_error() : std::runtime_error("bufpool_decommited_error") {}
};
