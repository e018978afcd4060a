/*
 * Only binds the "sw.HardwareController" log category; nothing else is set up or torn down.
 */
#include "core/HardwareController.h"

HardwareController::HardwareController() : m_Log(log4cpp::Category::getInstance("sw.HardwareController")) {}

HardwareController::~HardwareController() = default;
