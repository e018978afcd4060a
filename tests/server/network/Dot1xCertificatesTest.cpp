/*
 * Each test builds a parameter server fixture and a test PKI under a temporary root, may seed
 * stored parameters with Store, then calls Start to construct the Dot1xSupplicant on that server
 * and the test's own schedule, so seeded values are in place before the component first reads
 * them. Upload writes the hand-over parameters for one row and reads the status back straight
 * away. Run advances the manual clock and drains every due task, and Requests counts the
 * enable/disable log lines. OpensslFields turns openssl x509 output into a name-to-value map that
 * the component's certificate record and summary are compared against. The last test reaches the
 * component through the server socket instead of writing parameters directly.
 */
#include "network/Dot1xSupplicant.h"
// Covers the 802.1X certificate and key uploads on a parameter server with the product's
// definitions, a temporary device root and virtual time: files made by the openssl CLI in the
// test (a CA, a client certificate it signed, an encrypted key) handed over as the upload
// facility does; what is stored where, what is refused (and that it never reads as accepted),
// that a failed move keeps the stored file and parameters, that nothing outside the upload's
// own directory is deleted, and the certificate summary against openssl x509's own output.

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "csf/CSocketClient.h"
#include "support/ChildProcess.h"
#include "support/CsfFixture.h"
#include "support/LogCapture.h"
#include "support/ProductDefinitions.h"
#include "support/TestCertificates.h"
#include "support/VarRecorder.h"
#include "xp/CClock.h"
#include "xp/CSchedule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace Dot1xCertificatesTestFile {

namespace {

namespace fs = std::filesystem;
using TestSupport::ChildProcess;

// CA_FILE holds the stored path of the CA certificate; CA_SUMMARY holds the text the tests expect
// to equal openssl's issuer field for that certificate.
constexpr const char* CA_FILE = "dot1xsupplicantCaCertificateFile";
constexpr const char* CA_SUMMARY = "dot1xsupplicantCaCertificate";
// Each occurrence of either text in the captured log counts as one request in Requests.
constexpr const char* REQUESTS[] = {"InsertSupplicantEnableEvent", "InsertSupplicantDisableEvent"};

class Dot1xCertificatesTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so m_Csf exists before m_Pki's initializer calls
    // MakePkiDir, which uses m_Csf.Root(); m_Pki creates its files in /pki with "key pass" as the
    // key pass phrase.
    Dot1xCertificatesTest()
        : m_Csf(TestSupport::ProductDefinitions()), m_Log("Dot1xSupplicant"), m_Pki(MakePkiDir(), "key pass")
    {
        // /etc also serves as a place outside the upload directories whose files must survive
        // uploads.
        for (const char* dir : {"/tmp", "/run", "/mnt/upload", "/etc"}) {
            m_Csf.Root().MkDir(dir);
        }
        m_Csf.Root().MakeRecordingProgram("/usr/sbin/wpa_supplicant");
        m_Csf.Root().MakeRecordingProgram("/usr/bin/pkill");
    }
    // Resetting here runs before any member is destroyed, so the supplicant goes while the server,
    // schedule and log capture it was given still exist.
    ~Dot1xCertificatesTest() override { m_Supplicant.reset(); }

    std::string MakePkiDir()
    {
        m_Csf.Root().MkDir("/pki");
        return m_Csf.Root()("/pki");
    }

    // Call after any Store the component must see; its timers fire only through Run, since it is
    // bound to m_Schedule.
    void Start() { m_Supplicant = std::make_unique<Dot1xSupplicant>(m_Csf.Server(), m_Schedule); }
    // Writes instance ".1" directly in the engine and ignores the result.
    void Store(const std::string& name, const std::string& value) { (void)m_Csf.Engine().UpdateVar(name, ".1", value); }
    std::string Get(const std::string& name, const std::string& inst = ".1") { return m_Csf.Get(name, inst); }
    // Gives the OID string of a row such as "CaCert", made by the same conversion Upload uses, so
    // a VarRecorder on it watches the row Upload writes.
    static std::string Row(const char* target) { return CSF::COid::Str2Oid(target, false).OidStr(); }

    // The upload facility's hand-over: the file lies in "/mnt/upload/", path and name are
    // written, then uploadProcessFile turns to "1". The status the component answered.
    std::string Upload(const char* target, const std::string& hostFile, const std::string& name)
    {
        // A fresh numbered name per upload, e.g. the third one becomes /mnt/upload/upload-3, so
        // copy_file never meets an existing file and m_UploadPath always names the latest upload
        // for the deletion checks.
        m_UploadPath = "/mnt/upload/upload-" + std::to_string(++m_Uploads);
        fs::copy_file(hostFile, m_Csf.Root()(m_UploadPath));
        const CSF::COid row = CSF::COid::Str2Oid(target, false);
        // Status and flag are first reset with the longer UpdateVar form, then path and name are
        // written, and only then does the flag turn to "1", so the request is complete when the
        // component reacts.
        auto& engine = m_Csf.Engine();
        (void)engine.UpdateVar("uploadFileStatus", row, "2", false, CSF::CParam(), false);
        (void)engine.UpdateVar("uploadFilePath", row, m_UploadPath);
        (void)engine.UpdateVar("uploadFileName", row, name);
        (void)engine.UpdateVar("uploadProcessFile", row, "0", false, CSF::CParam(), false);
        (void)engine.UpdateVar("uploadProcessFile", row, "1");
        // Read right after the write, so the status is whatever the component answered during that
        // UpdateVar call.
        return Get("uploadFileStatus", row.OidStr());
    }

    void Run(uint64_t ms)
    {
        // Time moves only here; RunDue is repeated until a pass runs nothing, so tasks that become
        // due during the same step also run.
        XP::CClock::Advance(ms);
        while (m_Schedule.RunDue() > 0) {
        }
    }
    // Total over both texts in REQUESTS.
    size_t Requests() const { return m_Log.Count(REQUESTS[0]) + m_Log.Count(REQUESTS[1]); }

    // openssl x509's own view of the certificate: {"issuer": ..., "notBefore": ...}.
    static std::map<std::string, std::string> OpensslFields(const std::string& file)
    {
        std::string output;
        // With -nameopt RFC2253 every line has the form key=value, e.g. issuer=CN=Test CA.
        EXPECT_EQ(ChildProcess::Run({"openssl", "x509", "-in", file, "-noout", "-issuer", "-subject", "-serial",
                                     "-startdate", "-enddate", "-nameopt", "RFC2253"},
                                    &output),
                  0)
            << output;
        std::map<std::string, std::string> fields;
        std::istringstream lines(output);
        // Each line is split at its first '=', so "subject=CN=Net CA,..." gives key "subject" and
        // value "CN=Net CA,..." with the later '=' kept; lines without '=' are skipped.
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                fields[line.substr(0, eq)] = line.substr(eq + 1);
            }
        }
        return fields;
    }

    TestSupport::CsfFixture m_Csf;
    TestSupport::LogCapture m_Log;
    TestSupport::TestCertificates m_Pki;
    // Puts the clock under test control for the fixture's lifetime.
    XP::CManualClockScope m_Clock;
    XP::CSchedule m_Schedule{"test"};
    // Null until Start, so tests that call the supplicant directly must call Start first.
    std::unique_ptr<Dot1xSupplicant> m_Supplicant;
    // Root-relative path of the latest upload, checked to be gone afterwards.
    std::string m_UploadPath;
    int m_Uploads = 0;
};

// A text file and the same CA in DER form are both refused: status 5, upload deleted, stored path
// kept, summary empty and no request.
TEST_F(Dot1xCertificatesTest, FileThatIsNoPemCertificateIsRefusedAndDeleted)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    std::string der;
    // Writes the test CA as DER to /pki/ca.der, so the second case is a valid certificate that is
    // not PEM.
    ASSERT_EQ(
        ChildProcess::Run(
            {"openssl", "x509", "-in", m_Pki.Path("ca.pem"), "-outform", "DER", "-out", m_Pki.Path("ca.der")}, &der),
        0)
        << der;
    m_Csf.Root().WriteFile("/pki/notes.txt", "not a certificate\n");
    // Only the parameter is set; no file exists at that path.
    Store(CA_FILE, "/var/config/access/caCert/old.pem");
    Start();
    // Records every value written to the CaCert status, so the final check also sees any value
    // written on the way.
    TestSupport::VarRecorder status(m_Csf.Engine(), "uploadFileStatus", Row("CaCert"));
    for (const char* file : {"notes.txt", "ca.der"}) {
        SCOPED_TRACE(file);
        m_Log.Clear();
        EXPECT_EQ(Upload("CaCert", m_Pki.Path(file), file), "5");
        EXPECT_TRUE(m_Log.Contains("unable to parse certificate in: " + m_UploadPath));
        EXPECT_TRUE(m_Log.Contains("ApplyCaCertInfo()"));
        EXPECT_TRUE(m_Log.Contains("Certificate has invalid contents."));
        EXPECT_FALSE(m_Csf.Root().Exists(m_UploadPath));
        EXPECT_EQ(Get(CA_FILE), "/var/config/access/caCert/old.pem");
        EXPECT_EQ(Get(CA_SUMMARY), "");
        // 2000 ms passes the 1000 ms after which an accepted upload leads to a request.
        Run(2000);
        EXPECT_EQ(Requests(), 0u);
    }
    // One "5" per upload and no other value in between.
    EXPECT_EQ(status.Values(), (std::vector<std::string>{"5", "5"}));
}

TEST_F(Dot1xCertificatesTest, ValidCaCertificateReplacesTheStoredOneAndLeadsToOneRequest)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    m_Csf.Root().WriteFile("/var/config/access/caCert/old.pem", "old");
    Store(CA_FILE, "/var/config/access/caCert/old.pem");
    Start();
    {
        // Scoped so recording ends before the timing and restart steps.
        TestSupport::VarRecorder status(m_Csf.Engine(), "uploadFileStatus", Row("CaCert"));
        EXPECT_EQ(Upload("CaCert", m_Pki.Path("ca.pem"), "ca.pem"), "1");
        EXPECT_EQ(status.Values(), (std::vector<std::string>{"1"}));
    }

    // Stored path is the target's directory plus the given name.
    EXPECT_EQ(Get(CA_FILE), "/var/config/access/caCert/ca.pem");
    EXPECT_EQ(m_Csf.Root().ReadFile("/var/config/access/caCert/ca.pem"), m_Csf.Root().ReadFile("/pki/ca.pem"));
    EXPECT_FALSE(m_Csf.Root().Exists("/var/config/access/caCert/old.pem"));
    EXPECT_FALSE(m_Csf.Root().Exists(m_UploadPath));
    EXPECT_EQ(Get(CA_SUMMARY), OpensslFields(m_Pki.Path("ca.pem"))["issuer"]);
    EXPECT_EQ(Get(CA_SUMMARY), "CN=Test CA");
    // Owner only: the directories hold the key as well.
    for (const char* dir : {"/var/config/access", "/var/config/access/caCert"}) {
        struct stat st {};
        ASSERT_EQ(::stat(m_Csf.Root()(dir).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }

    // The request comes exactly 1000 ms after the upload: none at 999, one at 1000, and still one
    // after 5000 more.
    Run(999);
    EXPECT_EQ(Requests(), 0u);
    Run(1);
    EXPECT_EQ(Requests(), 1u);
    Run(5000);
    EXPECT_EQ(Requests(), 1u);

    // Saved: a restart finds both.
    m_Supplicant.reset();
    // The supplicant is released first; both values are then read from the restarted server.
    m_Csf.Restart();
    EXPECT_EQ(Get(CA_FILE), "/var/config/access/caCert/ca.pem");
    EXPECT_EQ(Get(CA_SUMMARY), "CN=Test CA");
}

TEST_F(Dot1xCertificatesTest, CertificateRecordMatchesOpensslX509)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    // A name of several parts, one with a character RFC 2253 escapes, printed in reverse.
    std::string output;
    // Makes a self-signed EC P-256 certificate valid for three days whose organization name
    // contains a comma.
    ASSERT_EQ(ChildProcess::Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                 "-nodes", "-keyout", m_Pki.Path("net.key"), "-out", m_Pki.Path("net.pem"), "-days",
                                 "3", "-subj", "/C=DE/O=Sollwind, Test/CN=Net CA"},
                                &output),
              0)
        << output;
    Start();
    // isCa and keyType come from the cases, since OpensslFields does not ask openssl for them.
    const struct {
        const char* file;
        bool isCa;
        const char* keyType;
    } cases[] = {
        {"ca.pem", true, "rsaEncryption"}, {"client.pem", false, "rsaEncryption"}, {"net.pem", true, "id-ecPublicKey"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CertificateInfo_t info;
        // The component takes root-relative paths, while m_Pki.Path gives the host path openssl
        // needs.
        ASSERT_TRUE(m_Supplicant->ParseCertificateInfo("/pki/" + std::string(c.file), info));
        auto expected = OpensslFields(m_Pki.Path(c.file));
        EXPECT_EQ(info.issuer, expected["issuer"]);
        EXPECT_EQ(info.subject, expected["subject"]);
        EXPECT_EQ(info.serialNumber, expected["serial"]);
        EXPECT_EQ(info.notBefore, expected["notBefore"]);
        EXPECT_EQ(info.notAfter, expected["notAfter"]);
        EXPECT_EQ(info.isCa, c.isCa);
        EXPECT_EQ(info.publicKeyType, c.keyType);
        EXPECT_FALSE(info.signature.empty());
    }
    CertificateInfo_t net;
    ASSERT_TRUE(m_Supplicant->ParseCertificateInfo("/pki/net.pem", net));
    // RFC 2253 prints the name parts in reverse of the -subj order (C, O, CN becomes CN, O, C) and
    // escapes the comma with a backslash.
    EXPECT_EQ(net.subject, "CN=Net CA,O=Sollwind\\, Test,C=DE");
    // Both texts must have been logged, since the loop parsed CA and non-CA certificates.
    EXPECT_TRUE(m_Log.Contains("CA: YES"));
    EXPECT_TRUE(m_Log.Contains("CA: NO"));

    // A failed parse keeps what the record held.
    m_Csf.Root().WriteFile("/pki/notes.txt", "text");
    // Starts from a filled record; both failed parses must leave its subject as it was.
    CertificateInfo_t kept = net;
    EXPECT_FALSE(m_Supplicant->ParseCertificateInfo("/pki/notes.txt", kept));
    EXPECT_FALSE(m_Supplicant->ParseCertificateInfo("/pki/missing.pem", kept));
    EXPECT_EQ(kept.subject, net.subject);
    EXPECT_TRUE(m_Log.Contains("Parse certificate file failed"));
    EXPECT_TRUE(m_Log.Contains("Open certificate file failed"));
}

// Only the part after the last '/' is used as the stored name; a name whose last part is empty,
// "." or ".." is refused with status 5.
TEST_F(Dot1xCertificatesTest, OnlyTheLastNameComponentIsUsedAndNoFileNameIsRefused)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    Start();
    TestSupport::VarRecorder status(m_Csf.Engine(), "uploadFileStatus", Row("ClientCert"));
    const struct {
        const char* name;
        const char* stored; // nullptr: refused
    } cases[] = {
        {"../x.pem", "/var/config/access/clientCert/x.pem"},
        {"/etc/../../y.pem", "/var/config/access/clientCert/y.pem"},
        {"..", nullptr},
        {".", nullptr},
        {"", nullptr},
        {"dir/", nullptr},
        {"a/..", nullptr},
    };
    // Each case is checked against the state before it, so a refused upload must keep the path the
    // last accepted one stored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = Get("dot1xsupplicantClientCertificateFile");
        const std::vector<std::string> statusBefore = status.Values();
        // The upload file is deleted in every case, accepted or refused.
        EXPECT_EQ(Upload("ClientCert", m_Pki.Path("client.pem"), c.name), c.stored ? "1" : "5");
        EXPECT_FALSE(m_Csf.Root().Exists(m_UploadPath));
        if (c.stored) {
            EXPECT_EQ(Get("dot1xsupplicantClientCertificateFile"), c.stored);
            EXPECT_TRUE(m_Csf.Root().Exists(c.stored));
            // client.pem is signed by the test CA, so its summary shows that CA's name.
            EXPECT_EQ(Get("dot1xsupplicantClientCertificate"), "CN=Test CA");
        } else {
            EXPECT_EQ(Get("dot1xsupplicantClientCertificateFile"), before);
        }
        // One answer per upload: a refused one never reads as accepted, not even for a moment.
        std::vector<std::string> expected = statusBefore;
        expected.push_back(c.stored ? "1" : "5");
        EXPECT_EQ(status.Values(), expected);
    }
    // Each directory keeps the one file last accepted.
    EXPECT_FALSE(m_Csf.Root().Exists("/var/config/access/clientCert/x.pem"));
    // "../x.pem" did not land at the root or in the directory above clientCert.
    EXPECT_FALSE(m_Csf.Root().Exists("/x.pem"));
    EXPECT_FALSE(m_Csf.Root().Exists("/var/config/access/x.pem"));
}

TEST_F(Dot1xCertificatesTest, StoredPathOutsideTheUploadDirectoryIsNeverDeleted)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    m_Csf.Root().WriteFile("/etc/keep.pem", "keep");
    m_Csf.Root().WriteFile("/var/config/access/keep.pem", "keep");
    m_Csf.Root().WriteFile("/var/config/access/clientCert/keep.pem", "keep");
    Start();
    // Stored values outside caCert, reached through "..", and caCert itself with and without a
    // trailing slash; replacing them must delete none of these.
    for (const char* old :
         {"/etc/keep.pem", "/var/config/access/caCert/../keep.pem", "/var/config/access/caCert/../clientCert/keep.pem",
          "/var/config/access/caCert/", "/var/config/access/caCert"}) {
        SCOPED_TRACE(old);
        // Set before each upload, overwriting the path the previous accepted upload stored.
        Store(CA_FILE, old);
        EXPECT_EQ(Upload("CaCert", m_Pki.Path("ca.pem"), "ca.pem"), "1");
        EXPECT_EQ(Get(CA_FILE), "/var/config/access/caCert/ca.pem");
        EXPECT_EQ(m_Csf.Root().ReadFile("/etc/keep.pem"), "keep");
        EXPECT_EQ(m_Csf.Root().ReadFile("/var/config/access/keep.pem"), "keep");
        EXPECT_EQ(m_Csf.Root().ReadFile("/var/config/access/clientCert/keep.pem"), "keep");
    }
    // Uploading the same name again keeps the file just stored.
    EXPECT_EQ(Upload("CaCert", m_Pki.Path("ca.pem"), "ca.pem"), "1");
    // Here the old path equals the new one, so deleting the old file after the move would remove
    // the new file.
    EXPECT_TRUE(m_Csf.Root().Exists("/var/config/access/caCert/ca.pem"));
}

TEST_F(Dot1xCertificatesTest, FailedMoveKeepsTheStoredFileAndParameters)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    m_Csf.Root().WriteFile("/var/config/access/caCert/old.pem", "old");
    // A non-empty directory where the upload would go: renaming a file over it fails, root or not.
    m_Csf.Root().WriteFile("/var/config/access/caCert/ca.pem/inside", "x");
    Store(CA_FILE, "/var/config/access/caCert/old.pem");
    Store(CA_SUMMARY, "CN=Old CA");
    Start();
    TestSupport::VarRecorder status(m_Csf.Engine(), "uploadFileStatus", Row("CaCert"));
    // The rename fails because ca.pem is a non-empty directory.
    EXPECT_EQ(Upload("CaCert", m_Pki.Path("ca.pem"), "ca.pem"), "5");
    EXPECT_EQ(status.Values(), (std::vector<std::string>{"5"}));
    EXPECT_EQ(m_Csf.Root().ReadFile("/var/config/access/caCert/old.pem"), "old");
    EXPECT_EQ(Get(CA_FILE), "/var/config/access/caCert/old.pem");
    EXPECT_EQ(Get(CA_SUMMARY), "CN=Old CA");
    // Nothing half-stored is left behind.
    std::vector<std::string> left;
    // Lists caCert after the failure: only the blocking directory and old.pem remain, so no
    // partial copy of the upload stays there.
    for (const auto& entry : fs::directory_iterator(m_Csf.Root()("/var/config/access/caCert"))) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"ca.pem", "old.pem"}));
    // A failed store leads to no request.
    Run(2000);
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(Dot1xCertificatesTest, PrivateKeyIsStoredUncheckedWithItsName)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    m_Csf.Root().WriteFile("/var/config/access/privateKey/old.key", "old");
    Store("dot1xsupplicantPrivateKeyFile", "/var/config/access/privateKey/old.key");
    Start();
    const struct {
        const char* file;
        const char* name;
        const char* stored;
    } cases[] = {{"client.key", "client.key", "/var/config/access/privateKey/client.key"},
                 {"client.pem", "../other.key", "/var/config/access/privateKey/other.key"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Upload("PrivateKey", m_Pki.Path(c.file), c.name), "1");
        EXPECT_EQ(Get("dot1xsupplicantPrivateKey"), c.name);
        EXPECT_EQ(Get("dot1xsupplicantPrivateKeyFile"), c.stored);
        EXPECT_EQ(m_Csf.Root().ReadFile(c.stored), m_Csf.Root().ReadFile("/pki/" + std::string(c.file)));
        struct stat st {};
        ASSERT_EQ(::stat(m_Csf.Root()(c.stored).c_str(), &st), 0);
        // Key files are stored with mode 0600.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    // old.key was replaced by client.key, and client.key by other.key.
    EXPECT_FALSE(m_Csf.Root().Exists("/var/config/access/privateKey/old.key"));
    EXPECT_FALSE(m_Csf.Root().Exists("/var/config/access/privateKey/client.key"));
    // Two uploads with no time between them lead to a single request at 1000 ms.
    Run(1000);
    EXPECT_EQ(Requests(), 1u);
}

TEST_F(Dot1xCertificatesTest, PrivateKeyCheckReadsOnlyUnencryptedPemKeys)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    m_Csf.Root().WriteFile("/pki/notes.txt", "text");
    Start();
    const struct {
        const char* path;
        bool valid;
        const char* logged;
    } cases[] = {
        {"/pki/ca.key", true, nullptr},
        // Encrypted: no pass phrase is asked for, so it cannot be read here.
        {"/pki/client.key", false, "unable to parse private key in: /pki/client.key"},
        {"/pki/notes.txt", false, "unable to parse private key in: /pki/notes.txt"},
        {"/pki/missing.key", false, "unable to open: /pki/missing.key"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        m_Log.Clear();
        // The log is cleared per case, so each expected text comes from its own call.
        EXPECT_EQ(m_Supplicant->ValidatePrivateKeyFile(c.path), c.valid);
        if (c.logged) {
            EXPECT_TRUE(m_Log.Contains(c.logged)) << ::testing::PrintToString(m_Log.Lines());
        }
    }
}

TEST_F(Dot1xCertificatesTest, MissingUploadGivesStatus3AndNoCommit)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    Start();
    // Only path and flag are written; no file exists at that path.
    const CSF::COid row = CSF::COid::Str2Oid("CaCert", false);
    (void)m_Csf.Engine().UpdateVar("uploadFilePath", row, "/mnt/upload/gone.pem");
    (void)m_Csf.Engine().UpdateVar("uploadProcessFile", row, "1");
    // Status 3 marks a missing file, apart from the 5 given for refused content.
    EXPECT_EQ(Get("uploadFileStatus", row.OidStr()), "3");
    EXPECT_TRUE(m_Log.Contains("The /mnt/upload/gone.pem file is not exist"));
    Run(2000);
    EXPECT_EQ(Requests(), 0u);
}

TEST_F(Dot1xCertificatesTest, ProcessFlagOtherThanOneTakesNoUpload)
{
    ASSERT_TRUE(m_Pki.Made()) << m_Pki.Error();
    Start();
    const CSF::COid row = CSF::COid::Str2Oid("CaCert", false);
    m_Csf.Root().WriteFile("/mnt/upload/ca.pem", m_Csf.Root().ReadFile("/pki/ca.pem"));
    (void)m_Csf.Engine().UpdateVar("uploadFilePath", row, "/mnt/upload/ca.pem");
    (void)m_Csf.Engine().UpdateVar("uploadFileName", row, "ca.pem");
    const std::string statusBefore = Get("uploadFileStatus", row.OidStr());
    // None of these equals "1"; "11" shows that a value merely containing 1 starts nothing.
    for (const char* value : {"11", "0", "2"}) {
        (void)m_Csf.Engine().UpdateVar("uploadProcessFile", row, value);
    }
    // The file stays, the status is unchanged and no CA path is stored.
    EXPECT_TRUE(m_Csf.Root().Exists("/mnt/upload/ca.pem"));
    EXPECT_EQ(Get("uploadFileStatus", row.OidStr()), statusBefore);
    EXPECT_EQ(Get(CA_FILE), "");
}

// Through the parameter server's own upload facility, as csfctl upload reaches it: its answer
// is the first status the component writes, so a refused file must never pass through 1.
TEST(Dot1xCertificatesSocketTest, UploadFacilityAnswersOneForACertificateAndFiveForText)
{
    TestSupport::CsfFixture csf(TestSupport::ProductDefinitions(), true);
    csf.Root().MkDir("/pki");
    TestSupport::TestCertificates pki(csf.Root()("/pki"), "key pass");
    ASSERT_TRUE(pki.Made()) << pki.Error();
    csf.Root().WriteFile("/mnt/upload/ca.pem", csf.Root().ReadFile("/pki/ca.pem"));
    csf.Root().WriteFile("/mnt/upload/notes.txt", "notes\n");
    XP::CSchedule schedule("test");
    // Built here without the fixture; by reverse declaration order it is destroyed before the
    // schedule and server it uses.
    Dot1xSupplicant supplicant(csf.Server(), schedule);
    CSF::CSocketClient client;
    // Connects to the socket path the server reports.
    ASSERT_TRUE(client.Connect(csf.Server().GetSocketPath()));
    const struct {
        const char* file;
        int status;
    } cases[] = {{"ca.pem", 1}, {"notes.txt", 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        CSF::CParam request;
        // The request carries op "upload", the row, a path under /mnt/upload and the same file
        // name.
        ASSERT_TRUE(request.Deserialize(std::string(R"({"op": "upload", "target": "CaCert", "path": "/mnt/upload/)") +
                                        c.file + R"(", "name": ")" + c.file + R"("})"));
        CSF::CParam reply;
        ASSERT_TRUE(client.Request(request, reply, 10000));
        // "ok" must be true only when the component's status is 1.
        EXPECT_EQ(reply["status"].ToInt32(-1), c.status) << reply.Serialize();
        EXPECT_EQ(reply["ok"].ToBool(false), c.status == 1) << reply.Serialize();
    }
    // After both uploads the stored values come from ca.pem; the refused text file changed
    // nothing.
    EXPECT_EQ(csf.Get(CA_FILE, ".1"), "/var/config/access/caCert/ca.pem");
    EXPECT_EQ(csf.Get(CA_SUMMARY, ".1"), "CN=Test CA");
}

} // namespace

} // namespace Dot1xCertificatesTestFile
