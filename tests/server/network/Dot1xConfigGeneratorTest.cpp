/*
 * Generate maps an Inputs_t onto GenerateDotx1Config in field order and casts the integer code to
 * Gen::EapType, so codes outside the known ones (0, -7) can be passed. Each test writes below a
 * TempRoot whose /tmp exists and reads the file back, and ModeOf uses lstat, so a link at the path
 * reports its own mode, not its target's.
 */
#include "network/Dot1xConfigGenerator.h"
// Covers the 802.1X configuration file as exact texts for every method and the omitted
// lines, the escaped form of values holding quotes and backslashes, values with line breaks
// refused, and the file itself: owner-only mode over an older file, no link followed, a
// missing directory. Whether wpa_supplicant accepts the texts is Dot1xOracleTest's part.

#include "support/TempRoot.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace Dot1xConfigGeneratorTestFile {

namespace {

using Gen = Dot1xConfigGenerator;

constexpr const char* CONF = "/tmp/ieee8021x.conf";

struct Inputs_t {
    std::string identity;
    std::string password;
    std::string caCert;
    std::string clientCert;
    std::string privateKey;
    std::string privateKeyPassword;
    // Plain int so invalid codes can be given; the cases use 1 for PEAP, 2 for TLS and 3 for TTLS.
    int32_t eapType;
};

bool Generate(const Inputs_t& in, const std::string& path = CONF)
{
    return Gen::GenerateDotx1Config(path, in.identity, in.password, in.caCert, in.clientCert, in.privateKey,
                                    in.privateKeyPassword, static_cast<Gen::EapType>(in.eapType));
}

mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    // Gives 0 when the path does not exist; keeps permission and special bits only.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

class Dot1xConfigGeneratorTest : public ::testing::Test {
protected:
    // Only /tmp is created, so the default path's directory exists.
    Dot1xConfigGeneratorTest() { m_Root.MkDir("/tmp"); }
    TestSupport::TempRoot m_Root;
};

TEST_F(Dot1xConfigGeneratorTest, WritesTheBlockOfEachMethodWithOnlyTheGivenValues)
{
    // Empty values leave their line out; TTLS drops the certificate, key and pass phrase; an
    // unknown code writes an error comment instead of eap and phase2.
    const struct {
        Inputs_t in;
        const char* text;
    } cases[] = {
        {{"unit", "", "/ca.pem", "/client.pem", "/key.pem", "kp", 2},
         "network={\n    key_mgmt=IEEE8021X\n    ca_cert=\"/ca.pem\"\n    identity=\"unit\"\n    eap=TLS\n"
         "    client_cert=\"/client.pem\"\n    private_key=\"/key.pem\"\n    private_key_passwd=\"kp\"\n"
         "    phase2=\"\"\n}\n"},
        {{"alice", "", "", "", "", "", 1},
         "network={\n    key_mgmt=IEEE8021X\n    identity=\"alice\"\n    eap=PEAP\n    phase2=\"auth=MSCHAPV2\"\n}\n"},
        {{"alice", "s3cret", "/ca.pem", "", "", "", 1},
         "network={\n    key_mgmt=IEEE8021X\n    ca_cert=\"/ca.pem\"\n    identity=\"alice\"\n    eap=PEAP\n"
         "    password=\"s3cret\"\n    phase2=\"auth=MSCHAPV2\"\n}\n"},
        {{"bob", "pw", "", "/ignored.pem", "/ignored.key", "ignored", 3},
         "network={\n    key_mgmt=IEEE8021X\n    identity=\"bob\"\n    eap=TTLS\n    password=\"pw\"\n"
         "    phase2=\"auth=PAP\"\n}\n"},
        {{"", "", "", "", "", "", 2}, "network={\n    key_mgmt=IEEE8021X\n    eap=TLS\n    phase2=\"\"\n}\n"},
        {{"x", "pw", "", "", "", "", 0},
         "network={\n    key_mgmt=IEEE8021X\n    identity=\"x\"\n    # ERROR: Unsupported EAP type (0)\n}\n"},
        {{"", "", "", "", "", "", -7},
         "network={\n    key_mgmt=IEEE8021X\n    # ERROR: Unsupported EAP type (-7)\n}\n"},
        // Quotes and backslashes: escaped, in the form the supplicant decodes; other bytes as given.
        {{"a\"b\\c", "pa\"ss\\word", "", "", "", "", 1},
         "network={\n    key_mgmt=IEEE8021X\n    identity=P\"a\\\"b\\\\c\"\n    eap=PEAP\n"
         "    password=P\"pa\\\"ss\\\\word\"\n    phase2=\"auth=MSCHAPV2\"\n}\n"},
        {{"\xc3\xa9t\xc3\xa9 '$x' %s", "", "", "", "", "", 1},
         "network={\n    key_mgmt=IEEE8021X\n    identity=\"\xc3\xa9t\xc3\xa9 '$x' %s\"\n    eap=PEAP\n"
         "    phase2=\"auth=MSCHAPV2\"\n}\n"},
    };
    // Every case overwrites the same file, traced by its expected text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(Generate(c.in));
        EXPECT_EQ(m_Root.ReadFile(CONF), c.text);
    }
}

TEST_F(Dot1xConfigGeneratorTest, ValueWithALineBreakIsRefusedAndNoFileIsWritten)
{
    // A line feed or carriage return in any one of the six values refuses the whole file.
    const Inputs_t cases[] = {
        {"a\nb", "", "", "", "", "", 1},
        {"a", "p\r", "", "", "", "", 1},
        {"a", "", "/ca\n.pem", "", "", "", 1},
        {"a", "", "", "/c\r\n", "", "", 2},
        {"a", "", "", "", "/k\n", "", 2},
        {"a", "", "", "", "", "\nkp", 2},
        // Also where the method would leave the value out.
        {"a", "p\nq", "", "", "", "", 2},
    };
    for (const auto& in : cases) {
        // Nothing is written before the refusal, so no file exists after any case.
        EXPECT_FALSE(Generate(in));
        EXPECT_FALSE(m_Root.Exists(CONF));
    }
}

TEST_F(Dot1xConfigGeneratorTest, FileIsOwnerOnlyAlsoWhenAnOlderOneWasReadableByAll)
{
    // A larger, readable-by-all older file: the new text must replace it completely, with no 'x'
    // left at the end.
    const std::string path = m_Root.WriteFile(CONF, std::string(4096, 'x'));
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(Generate({"alice", "s3cret", "", "", "", "", 1}));
    EXPECT_EQ(ModeOf(path), 0600u);
    EXPECT_EQ(m_Root.ReadFile(CONF).rfind("network={\n", 0), 0u);
    EXPECT_EQ(m_Root.ReadFile(CONF).find('x'), std::string::npos);

    ::unlink(path.c_str());
    // With umask 0 the 0600 must come from the generator itself, not from the process mask.
    const mode_t old = ::umask(0);
    ASSERT_TRUE(Generate({"alice", "s3cret", "", "", "", "", 1}));
    ::umask(old);
    EXPECT_EQ(ModeOf(path), 0600u);
}

TEST_F(Dot1xConfigGeneratorTest, LinkPlantedAtThePathIsNotFollowed)
{
    const std::string victim = m_Root.WriteFile("/etc/shadow", "root:x:0\n");
    // The config path is made a link to a file elsewhere in the root; generation must fail and
    // leave that file unchanged.
    ASSERT_EQ(::symlink(victim.c_str(), m_Root(CONF).c_str()), 0);
    EXPECT_FALSE(Generate({"alice", "s3cret", "", "", "", "", 1}));
    EXPECT_EQ(m_Root.ReadFile("/etc/shadow"), "root:x:0\n");

    // A dangling link would otherwise create the file it names.
    ::unlink(victim.c_str());
    EXPECT_FALSE(Generate({"alice", "s3cret", "", "", "", "", 1}));
    EXPECT_FALSE(m_Root.Exists("/etc/shadow"));
}

TEST_F(Dot1xConfigGeneratorTest, PathInAMissingDirectoryFailsAndLeavesNoFile)
{
    // The missing directory is not created either.
    EXPECT_FALSE(Generate({"alice", "s3cret", "", "", "", "", 1}, "/tmp/missing/ieee8021x.conf"));
    EXPECT_FALSE(m_Root.Exists("/tmp/missing"));
}

} // namespace

} // namespace Dot1xConfigGeneratorTestFile
