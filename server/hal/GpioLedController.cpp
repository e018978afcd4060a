/*
 * Lights or darkens the front LEDs by setting MIO pin 3 (green) or 4 (amber) through
 * GpioController, returning its result unchanged.
 */
#include "hal/GpioLedController.h"

#include "gpio/GpioController.h"

GpioLedController::GpioLedController(GpioController& gpioController) : m_GpioController(gpioController)
{
}

GpioLedController::~GpioLedController() = default;

int GpioLedController::TurnGreenLedOnOff(bool on)
{
    return m_GpioController.SetValue(LED_GREEN_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, on);
}

int GpioLedController::TurnAmberLedOnOff(bool on)
{
    return m_GpioController.SetValue(LED_AMBER_MIO_NUM, GpioController::GPIO_PIN_TYPE_MIO, on);
}
