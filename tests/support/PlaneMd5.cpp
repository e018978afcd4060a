/*
 * Produces lowercase hex md5 digests of byte buffers through OpenSSL's EVP interface, and collects
 * ffmpeg's framemd5 digests of one extracted plane per frame. Both return the same text form, so a
 * test can compare its own plane bytes with ffmpeg's line for line.
 */
#include "support/PlaneMd5.h"

#include "support/SplitText.h"
#include "support/VideoStreamFixtures.h"

#include <openssl/evp.h>

#include <cstdio>

namespace TestSupport {

namespace {

std::string Md5Of(const void* data, size_t size)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The call's result is not checked; length is the digest size, 16 for md5, giving 32 hex
    // digits.
    EVP_Digest(data, size, digest, &length, EVP_md5(), nullptr);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof(two), "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

} // namespace

bool FfmpegPlaneMd5s(const std::string& path, const std::string& plane, std::vector<std::string>& md5s)
{
    std::string out;
    // passthrough keeps frames as they come from the decoder, without duplicating or dropping any.
    if (!RunVideoTool({"ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-vf", "extractplanes=" + plane,
                       "-f", "framemd5", "-"},
                      out)) {
        return false;
    }
    // framemd5 lines: "stream, dts, pts, duration, size, md5"; '#' lines are its header.
    for (const std::string& line : SplitText(out, '\n')) {
        const size_t comma = line.rfind(',');
        if (!line.empty() && line[0] != '#' && comma != std::string::npos) {
            // The text after the last comma, leading spaces skipped: "0, 0, 0, 1, 921600, 3f..."
            // gives "3f...".
            md5s.push_back(line.substr(line.find_first_not_of(' ', comma + 1)));
        }
    }
    // md5s is appended to, never cleared, so earlier entries remain.
    return true;
}

std::string Md5Hex(const std::string& bytes)
{
    return Md5Of(bytes.data(), bytes.size());
}

std::string Md5Hex(const std::vector<uint8_t>& bytes)
{
    return Md5Of(bytes.data(), bytes.size());
}

} // namespace TestSupport
