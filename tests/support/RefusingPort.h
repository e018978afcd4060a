#pragma once
// A loopback port that is bound but never listens: a connection to it is refused at once, so a
// download test has an alternative that fails fast without any server.
//
//   TestSupport::RefusingPort refusing;
//   ... "http://" + refusing.Host() + "/file" ...
#include <string>

namespace TestSupport {

class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int Port() const { return m_Port; }
    // "127.0.0.1:<port>".
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_Port); }

private:
    int m_Fd;
    int m_Port = 0;
};

} // namespace TestSupport
