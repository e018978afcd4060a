// Every test binary starts on a fresh temporary device root, so no test can reach the real
// /dev/mem, I2C buses, GPIO tree or reboot script, even when run as root.
#include "xp/DeviceRoot.h"

#include <gtest/gtest.h>
#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PatternLayout.hh>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sollwind-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::cerr << "cannot create a temporary device root\n";
        return 1;
    }
    setenv("SOLLWIND_ROOT", pattern.c_str(), 1);
    XP::DeviceRoot::Set(pattern);

    // Tests keep the log quiet unless asked: SOLLWIND_TEST_LOG=1 shows it.
    log4cpp::Category& root = log4cpp::Category::getRoot();
    if (std::getenv("SOLLWIND_TEST_LOG")) {
        auto* appender = new log4cpp::OstreamAppender("console", &std::cerr);
        auto* layout = new log4cpp::PatternLayout();
        layout->setConversionPattern("%d{%H:%M:%S.%l} %p %c: %m%n");
        appender->setLayout(layout);
        root.addAppender(appender);
        root.setPriority(log4cpp::Priority::DEBUG);
    } else {
        root.setPriority(log4cpp::Priority::FATAL);
    }

    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(pattern, ec);
    return result;
}
