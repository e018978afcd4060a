#include "csf/CDebugLogConfig.h"

#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>
#include <log4cpp/OstreamAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/PropertyConfigurator.hh>

#include <iostream>
#include <unistd.h>

namespace CSF {

CDebugLogConfig::CDebugLogConfig(const std::string& path) : m_Path(path)
{
    // A console appender writes to std::cout, which the C library buffers fully when standard
    // output is a file or a pipe, as under a service manager: a record would reach the log only
    // kilobytes later, and a crash would lose it. Each record is flushed as it is written.
    std::cout << std::unitbuf;
    const std::string resolved = XP::DeviceRoot::Resolve(path);
    std::string failure;
    if (path.empty() || ::access(resolved.c_str(), R_OK) != 0) {
        failure = "not found";
    } else {
        try {
            log4cpp::PropertyConfigurator::configure(resolved);
            m_Loaded = true;
        } catch (const log4cpp::ConfigureFailure& e) {
            failure = e.what();
        }
    }
    if (m_Loaded) {
        return;
    }
    log4cpp::Category& root = log4cpp::Category::getRoot();
    if (root.getAllAppenders().empty()) {
        auto* appender = new log4cpp::OstreamAppender("console", &std::cerr);
        auto* layout = new log4cpp::PatternLayout();
        layout->setConversionPattern("%d{%Y-%m-%d %H:%M:%S.%l} %p %c: %m%n");
        appender->setLayout(layout);
        root.addAppender(appender);
        root.setPriority(log4cpp::Priority::INFO);
    }
    log4cpp::Category::getInstance("csf.logconfig")
        .warn("%s()%d: log configuration %s not loaded (%s); logging to the console", __func__, __LINE__, path.c_str(),
              failure.c_str());
}

} // namespace CSF
