/*
 * Attaches a locked appender to one log4cpp category for the object's life. The constructor gives
 * it a "%p %c: %m" layout and lowers the category's threshold to DEBUG, keeping the old one. The
 * destructor removes the appender and restores that threshold. Lines, Count and Clear go through
 * the appender's lock, so a test can inspect lines while other threads still log.
 */
#include "support/LogCapture.h"

#include <log4cpp/Category.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/PatternLayout.hh>

#include <mutex>

namespace TestSupport {

namespace {

// Keeps formatted lines under a lock of its own: components log from their threads while
// the test reads, and log4cpp's string queue appender has no lock for the reader.
class LockedLineAppender : public log4cpp::LayoutAppender {
public:
    explicit LockedLineAppender(const std::string& name) : log4cpp::LayoutAppender(name) {}
    void close() override {}
    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Returns a copy, so the caller iterates without holding the lock.
        return m_Lines;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.clear();
    }

protected:
    void _append(const log4cpp::LoggingEvent& event) override
    {
        // Formatting happens outside the lock, so the critical section holds only the push.
        std::string line = _getLayout().format(event);
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Lines.push_back(std::move(line));
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Lines;
};

} // namespace

LogCapture::LogCapture(const std::string& category)
    : m_Category(log4cpp::Category::getInstance(category)),
      m_Appender(new LockedLineAppender("capture-" + category)),
      m_PreviousPriority(m_Category.getPriority())
{
    auto* layout = new log4cpp::PatternLayout();
    // No timestamp, so a test can match fixed text such as "ERROR net: timeout".
    layout->setConversionPattern("%p %c: %m");
    m_Appender->setLayout(layout);
    m_Category.addAppender(m_Appender);
    // DEBUG lets every priority through, so the capture does not depend on the configured level.
    m_Category.setPriority(log4cpp::Priority::DEBUG);
}

LogCapture::~LogCapture()
{
    m_Category.removeAppender(m_Appender); // deletes the appender
    m_Category.setPriority(m_PreviousPriority);
}

std::vector<std::string> LogCapture::Lines() const
{
    // The cast holds because the constructor is the only place that sets m_Appender, and it sets a
    // LockedLineAppender.
    return static_cast<LockedLineAppender*>(m_Appender)->Lines();
}

size_t LogCapture::Count(const std::string& text) const
{
    size_t n = 0;
    for (const auto& line : Lines()) {
        // A line counts once however often the text occurs in it.
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

void LogCapture::Clear()
{
    static_cast<LockedLineAppender*>(m_Appender)->Clear();
}

} // namespace TestSupport
