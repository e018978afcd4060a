#pragma once
// Captures what the process writes to standard output (printf, std::cout) while the object
// lives, for code that reports by formatted print instead of the log (the I2C bus layer, the
// flash programmers). Standard output is a temporary file meanwhile, so long outputs never
// block; the destructor puts the original back. Not for use from two threads at once.
//
//   TestSupport::StdoutCapture out;
//   EXPECT_EQ(1, Update(image));
//   EXPECT_NE(out.Text().find("fw check ok"), std::string::npos);
#include <string>

namespace TestSupport {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Everything written since the capture began.
    std::string Text() const;

private:
    int m_Saved = -1;
    int m_File = -1;
};

// What the action printed. Check results outside the action, so that a failing expectation
// is not captured with the output.
template <typename Action>
std::string StdoutOf(Action&& action)
{
    StdoutCapture capture;
    action();
    return capture.Text();
}

} // namespace TestSupport
