#pragma once
// The green and amber front LEDs on MIO GPIO pins 3 and 4; true lights the LED.
#include <cstdint>

class GpioController;

class GpioLedController {
public:
    static constexpr uint8_t LED_GREEN_MIO_NUM = 3;
    static constexpr uint8_t LED_AMBER_MIO_NUM = 4;

    explicit GpioLedController(GpioController& gpioController);
    ~GpioLedController();
    GpioLedController(const GpioLedController&) = delete;
    GpioLedController& operator=(const GpioLedController&) = delete;

    // The result of GpioController::SetValue: 0 or -1.
    int TurnGreenLedOnOff(bool on);
    int TurnAmberLedOnOff(bool on);

private:
    GpioController& m_GpioController;
};
