#pragma once
// Unit-wide state values: the unit's mode and status, and the enable, automatic-or-manual
// and lock values that settings of every subsystem share.
//
// Values are the numbers that travel in parameters, registers and tables, so every
// enumeration has a fixed 32-bit unsigned base: any number read from a parameter can be
// held, including values outside the named ones, and the tables decide what such values mean.
//
// Keep this header free of anything heavier than <cstdint>: every subsystem includes it.
#include <cstdint>

// Which side of the link the unit is: it must agree with the logic image loaded at boot.
enum UnitMode_e : uint32_t {
    UNIT_MODE_INVALID = 0,
    UNIT_MODE_RECEIVER = 1,    // decoder side, "vesk_receive.bit"
    UNIT_MODE_TRANSMITTER = 2, // encoder side, "vesk_transmit.bit"
    UNIT_MODE_INVALID_3 = 3,
};

// Unit status as published in unitServerStatus and unitStatus.
enum Status_e : uint32_t {
    STATUS_NONE = 0,
    STATUS_NORMAL = 1,
    STATUS_ALARM = 2, // at least one alarm active
};

// 1 enabled, any other value disabled.
enum Enable_e : uint32_t {
    ENABLE_NONE = 0,
    ENABLE_ON = 1,
    ENABLE_OFF = 2,
};

// 1 follows the source automatically, any other value uses the manual setting.
enum ModeAutoManual_e : uint32_t {
    MODE_AUTO_MANUAL_NONE = 0,
    MODE_AUTO = 1,
    MODE_MANUAL = 2,
};

// Signal lock / connection state.
enum Lock_e : uint32_t {
    LOCK_NONE = 0,
    LOCK_LOCKED = 1,
    LOCK_UNLOCKED = 2,
};
