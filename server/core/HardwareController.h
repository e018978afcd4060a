#pragma once
// A placeholder component of the server: it holds its log category and nothing else.
#include <log4cpp/Category.hh>

class HardwareController {
public:
    HardwareController();
    ~HardwareController();
    HardwareController(const HardwareController&) = delete;
    HardwareController& operator=(const HardwareController&) = delete;

private:
    log4cpp::Category& m_Log;
};
