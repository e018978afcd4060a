#include "support/LogCapture.h"

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/StringQueueAppender.hh>

namespace TestSupport {

LogCapture::LogCapture(const std::string& category)
    : m_Category(log4cpp::Category::getInstance(category)),
      m_Appender(new log4cpp::StringQueueAppender("capture-" + category)),
      m_PreviousPriority(m_Category.getPriority())
{
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%p %c: %m");
    m_Appender->setLayout(layout);
    m_Category.addAppender(m_Appender);
    m_Category.setPriority(log4cpp::Priority::DEBUG);
}

LogCapture::~LogCapture()
{
    m_Category.removeAppender(m_Appender); // deletes the appender
    m_Category.setPriority(m_PreviousPriority);
}

std::vector<std::string> LogCapture::Lines() const
{
    auto* queue = static_cast<log4cpp::StringQueueAppender*>(m_Appender);
    std::vector<std::string> lines;
    auto copy = queue->getQueue();
    while (!copy.empty()) {
        lines.push_back(copy.front());
        copy.pop();
    }
    return lines;
}

size_t LogCapture::Count(const std::string& text) const
{
    size_t n = 0;
    for (const auto& line : Lines()) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void LogCapture::Clear()
{
    auto* queue = static_cast<log4cpp::StringQueueAppender*>(m_Appender);
    auto& q = queue->getQueue();
    while (!q.empty()) {
        q.pop();
    }
}

} // namespace TestSupport
