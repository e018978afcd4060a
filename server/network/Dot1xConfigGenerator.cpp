/*
 * Builds the wpa_supplicant configuration as text in memory and then writes it to a device path.
 * BuildConfig first refuses any value containing a line break, then appends one network block with
 * key management, the CA certificate, the identity, and the method lines that AddMethod picks by
 * EAP type. Each value passes through ValueLine for quoting, and empty values are left out.
 * WriteFile opens the file without following links, forces mode 0600 and writes the whole text
 * through WriteAll.
 */
#include "network/Dot1xConfigGenerator.h"

#include "xp/DeviceRoot.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr mode_t CONFIG_MODE = 0600;
constexpr const char* INDENT = "    ";

bool HasLineBreak(const std::string& value)
{
    return value.find_first_of("\r\n") != std::string::npos;
}

std::string Escape(const std::string& value)
{
    // Puts a backslash before every quote and every backslash; for example, a"b becomes a\"b.
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// wpa_supplicant takes a plain quoted value literally up to its last quote, so a value whose
// escaping changed it goes into the supplicant's escaped form P"...", which it decodes back.
std::string ValueLine(const char* key, const std::string& value)
{
    const std::string escaped = Escape(value);
    // Example: a"b escapes from 3 to 4 characters, so the line becomes key=P"a\"b", while abc
    // keeps its length and becomes key="abc".
    const char* prefix = escaped.size() != value.size() ? "P\"" : "\"";
    return std::string(INDENT) + key + "=" + prefix + escaped + "\"\n";
}

void AddValue(std::string& text, const char* key, const std::string& value)
{
    if (!value.empty()) {
        text += ValueLine(key, value);
    }
}

// Holds references to the caller's strings, which are valid only during GenerateDotx1Config.
struct Inputs_t {
    const std::string& identity;
    const std::string& password;
    const std::string& caCert;
    const std::string& clientCert;
    const std::string& privateKey;
    const std::string& privateKeyPassword;
    Dot1xConfigGenerator::EapType eapType;
};

void AddMethod(std::string& text, const Inputs_t& in)
{
    switch (in.eapType) {
    case Dot1xConfigGenerator::EAP_TYPE_TLS:
        text += std::string(INDENT) + "eap=TLS\n";
        AddValue(text, "client_cert", in.clientCert);
        AddValue(text, "private_key", in.privateKey);
        AddValue(text, "private_key_passwd", in.privateKeyPassword);
        // TLS has no inner method, so phase2 is written empty.
        text += std::string(INDENT) + "phase2=\"\"\n";
        break;
    case Dot1xConfigGenerator::EAP_TYPE_TTLS:
        text += std::string(INDENT) + "eap=TTLS\n";
        AddValue(text, "password", in.password);
        text += std::string(INDENT) + "phase2=\"auth=PAP\"\n";
        break;
    case Dot1xConfigGenerator::EAP_TYPE_PEAP:
        text += std::string(INDENT) + "eap=PEAP\n";
        AddValue(text, "password", in.password);
        text += std::string(INDENT) + "phase2=\"auth=MSCHAPV2\"\n";
        break;
    // For an unknown type the block still gets key_mgmt, ca_cert and identity, and the call still
    // succeeds.
    default:
        text += std::string(INDENT) + "# ERROR: Unsupported EAP type (" +
                std::to_string(static_cast<int32_t>(in.eapType)) + ")\n";
        break;
    }
}

// A line break would end the quoted value and let the rest of it become configuration.
bool BuildConfig(const Inputs_t& in, std::string& text)
{
    for (const std::string* value :
         {&in.identity, &in.password, &in.caCert, &in.clientCert, &in.privateKey, &in.privateKeyPassword}) {
        if (HasLineBreak(*value)) {
            return false;
        }
    }
    text = "network={\n";
    text += std::string(INDENT) + "key_mgmt=IEEE8021X\n";
    AddValue(text, "ca_cert", in.caCert);
    AddValue(text, "identity", in.identity);
    AddMethod(text, in);
    text += "}\n";
    return true;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        // Interrupted before anything was written: the same range is tried again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A zero-byte write also counts as a failure; without this check the loop could spin
        // forever.
        if (n <= 0) {
            return false;
        }
        // A partial write advances the position, and the rest is written on the next pass.
        done += static_cast<size_t>(n);
    }
    return true;
}

// The file lives in a directory everyone may write: a link planted at the path is refused
// rather than followed, and a file that already existed loses whatever mode it had.
bool WriteFile(const std::string& path, const std::string& text)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, CONFIG_MODE);
    if (fd < 0) {
        return false;
    }
    // fchmod is needed because the open mode applies only to a newly created file and is reduced
    // by the umask.
    bool ok = ::fchmod(fd, CONFIG_MODE) == 0 && WriteAll(fd, text);
    // close runs even after a failed write so the descriptor is released, and its failure also
    // makes the call fail.
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace

bool Dot1xConfigGenerator::GenerateDotx1Config(const std::string& path, const std::string& identity,
                                               const std::string& password, const std::string& caCert,
                                               const std::string& clientCert, const std::string& privateKey,
                                               const std::string& privateKeyPassword, EapType eapType)
{
    const Inputs_t in{identity, password, caCert, clientCert, privateKey, privateKeyPassword, eapType};
    std::string text;
    if (!BuildConfig(in, text)) {
        return false;
    }
    // Only the output path is resolved here; paths inside the text are written exactly as given.
    return WriteFile(XP::DeviceRoot::Resolve(path), text);
}
