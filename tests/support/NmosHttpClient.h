#pragma once
// A small HTTP client on libcurl for the node's tests and benchmark: one connection kept
// alive across requests. Use one object from one thread.
#include <string>

namespace TestSupport {

class NmosHttpClient {
public:
    struct Reply_t {
        long status = 0; // 0 when no answer came
        std::string body;
        std::string headers;
    };

    NmosHttpClient();
    ~NmosHttpClient();
    NmosHttpClient(const NmosHttpClient&) = delete;
    NmosHttpClient& operator=(const NmosHttpClient&) = delete;

    Reply_t Get(const std::string& url);
    // A body is sent with any method; contentType, when given, is its Content-Type header.
    Reply_t Request(const std::string& method, const std::string& url, const std::string& body = "",
                    const std::string& contentType = "");

private:
    void* m_Curl;
};

} // namespace TestSupport
