#pragma once
// A local HTTP server for download tests: Python's http.server on 127.0.0.1 at a free port the
// kernel picks, serving one directory (an empty one answers every request with 404). Held, it
// notes each request and then waits before answering until the test calls Release (at most
// 60 s), so a test can keep one download running while it looks at the others.
//
//   TestSupport::FirmwareHttpServer server(packageDir, /*held=*/true);
//   ... "http://127.0.0.1:" + std::to_string(server.Port()) + "/pkg.tar" ...
#include <string>
#include <sys/types.h>

namespace TestSupport {

class FirmwareHttpServer {
public:
    // Starts the server and waits (at most 10 s) for its port; Port() is 0 when it did not start.
    explicit FirmwareHttpServer(const std::string& directory, bool held = false);
    ~FirmwareHttpServer();
    FirmwareHttpServer(const FirmwareHttpServer&) = delete;
    FirmwareHttpServer& operator=(const FirmwareHttpServer&) = delete;

    int Port() const { return m_Port; }
    std::string Url(const std::string& path) const;
    // Requests received so far (noted before a held server waits).
    int Requests() const;
    // Lets a held server answer the waiting and every later request.
    void Release() const;
    // From now on a request without HTTP basic authentication of "user:password" is answered
    // 401 (and noted all the same).
    void RequireCredentials(const std::string& userAndPassword) const;

private:
    std::string m_State; // a private directory holding the request notes and the release mark
    pid_t m_Pid = -1;
    int m_Port = 0;
};

} // namespace TestSupport
