/*
 * Runs five openssl commands in order: a self-signed CA, a server key and request, the server
 * certificate signed by the CA, an encrypted client key and request, and the client certificate
 * signed by the CA. The && chain stops at the first failing step and leaves its message in
 * m_Error. Openssl runs one command through ChildProcess::Run and, on failure, records the
 * subcommand, its exit status and its output.
 */
#include "support/TestCertificates.h"

#include "support/ChildProcess.h"

namespace TestSupport {

TestCertificates::TestCertificates(const std::string& dir, const std::string& clientKeyPassword) : m_Dir(dir)
{
    const std::string d = dir + "/";
    // Passed as -days to every certificate, so each is valid for two days.
    const std::string days = "2";
    (void)(Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "ca.key", "-out", d + "ca.pem",
                    "-days", days, "-subj", "/CN=Test CA"}) &&
           Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "server.key", "-out", d + "server.csr",
                    "-subj", "/CN=radius.test"}) &&
           Openssl({"x509", "-req", "-in", d + "server.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                    "-CAcreateserial", "-out", d + "server.pem", "-days", days}) &&
           Openssl({"req", "-newkey", "rsa:2048", "-keyout", d + "client.key", "-passout", "pass:" + clientKeyPassword,
                    "-out", d + "client.csr", "-subj", "/CN=unit"}) &&
           Openssl({"x509", "-req", "-in", d + "client.csr", "-CA", d + "ca.pem", "-CAkey", d + "ca.key",
                    "-CAcreateserial", "-out", d + "client.pem", "-days", days}));
}

bool TestCertificates::Openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string output;
    const int status = ChildProcess::Run(argv, &output);
    // Only a failure writes m_Error, and the chain stops there, so Error holds the first failure
    // alone and Made stays true while every step exits 0.
    if (status != 0) {
        m_Error = "openssl " + args.front() + " exited with " + std::to_string(status) + ": " + output;
    }
    return status == 0;
}

} // namespace TestSupport
