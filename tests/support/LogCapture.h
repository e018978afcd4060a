#pragma once
// Captures what one log category (and its children) writes while the object lives, so a
// test can check that a failure was logged, and how often.
#include <string>
#include <vector>

namespace log4cpp {
class Category;
class Appender;
} // namespace log4cpp

namespace TestSupport {

class LogCapture {
public:
    explicit LogCapture(const std::string& category);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    // Number of captured lines containing the text.
    size_t Count(const std::string& text) const;
    bool Contains(const std::string& text) const { return Count(text) > 0; }
    void Clear();

private:
    log4cpp::Category& m_Category;
    log4cpp::Appender* m_Appender;
    int m_PreviousPriority;
};

} // namespace TestSupport
