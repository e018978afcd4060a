/*
 * Wraps one libcurl easy handle, made in the constructor and freed in the destructor; each Request
 * resets the options a previous request may have left, performs it, and collects body and headers
 * through Append.
 */
#include "support/NmosHttpClient.h"

#include <curl/curl.h>

namespace TestSupport {

namespace {

// Returning the full byte count tells libcurl the data was taken; anything less would abort the
// transfer.
size_t Append(char* data, size_t size, size_t count, void* target)
{
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

} // namespace

NmosHttpClient::NmosHttpClient() : m_Curl(curl_easy_init())
{
}

NmosHttpClient::~NmosHttpClient()
{
    curl_easy_cleanup(static_cast<CURL*>(m_Curl));
}

NmosHttpClient::Reply_t NmosHttpClient::Get(const std::string& url)
{
    return Request("GET", url);
}

NmosHttpClient::Reply_t NmosHttpClient::Request(const std::string& method, const std::string& url,
                                                const std::string& body, const std::string& contentType)
{
    Reply_t reply;
    CURL* curl = static_cast<CURL*>(m_Curl);
    // curl_easy_init failed, so the reply keeps status 0.
    if (curl == nullptr) {
        return reply;
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Append);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // HTTPGET, NOBODY and CUSTOMREQUEST are set on every call because the handle is reused and
    // would otherwise keep the last method.
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
    // POST and PATCH carry the body (an empty one too), any other method a body it is given; the
    // given content type is sent, else a JSON body says so.
    const bool sendsBody = method == "POST" || method == "PATCH" || !body.empty();
    curl_slist* headers = nullptr;
    if (!contentType.empty()) {
        headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
    }
    if (sendsBody) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        // Example: PATCH with "{}" gets Content-Type application/json; PATCH with "" sends an
        // empty body and no type.
        if (contentType.empty() && !body.empty() && (body.front() == '{' || body.front() == '[')) {
            headers = curl_slist_append(headers, "Content-Type: application/json");
        }
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST,
                     method == "GET" || method == "HEAD" || method == "POST" ? nullptr : method.c_str());
    if (curl_easy_perform(curl) == CURLE_OK) {
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    }
    // The handle is cleared of the list before the list is freed, so it holds no pointer to freed
    // memory.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);
    return reply;
}

} // namespace TestSupport
