// The upload side of Dot1xSupplicant: certificate and key files taken over from the upload
// facility, checked and summarised with OpenSSL, stored under "/var/config/access/".
#include "network/Dot1xSupplicant.h"

#include "csf/CCsfServer.h"
#include "csf/CServerDataEngine.h"
#include "xp/CFs.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name this server uses when it reads upload variables from the data engine.
constexpr const char* REQUESTER = "csf.server";
// Parent of the three upload directories; it is created at registration, readable by its owner
// only.
constexpr const char* ACCESS_DIR = "/var/config/access/";
// The upload variable whose change to READY means a finished upload is waiting at uploadFilePath.
constexpr const char* PROCESS_LABEL = "uploadProcessFile";
constexpr const char* READY = "1";
// Owner only: the directories hold the unit's private key.
constexpr int PRIVATE_DIR_MODE = 0700;
// Stored certificate and key files are readable and writable by their owner only; the mode is set
// before the file gets its final name.
constexpr mode_t PRIVATE_FILE_MODE = 0600;
// What a printed name or time keeps.
constexpr size_t MAX_PRINTED = 255;

// Deleters for unique_ptr, so every early return frees its OpenSSL object.
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Bio_t = std::unique_ptr<BIO, BioFree>;
using X509_t = std::unique_ptr<X509, X509Free>;

// The first PEM certificate of an opened file; null when there is none. OpenSSL's error queue
// is left empty either way, so a failure here is not reported again by a later call.
X509_t ReadCertificate(BIO* file)
{
    // Reads from the stream's current position; any parse error is dropped from the queue on the
    // next line.
    X509_t cert(PEM_read_bio_X509(file, nullptr, nullptr, nullptr));
    ERR_clear_error();
    return cert;
}

// Drains the memory stream into text (at most MAX_PRINTED bytes) and empties it.
std::string TakePrinted(BIO* mem)
{
    char* data = nullptr;
    // The memory BIO owns data; it is copied here because the reset below empties the BIO for its
    // next use.
    const long size = BIO_get_mem_data(mem, &data);
    std::string text = size > 0 && data ? std::string(data, static_cast<size_t>(size)) : std::string();
    (void)BIO_reset(mem);
    // A 300-byte name comes back as its first 255 bytes; shorter text is returned whole.
    return text.substr(0, MAX_PRINTED);
}

// Prints in RFC 2253 form; for certificates the issuer in this form is also the upload summary.
std::string PrintName(BIO* mem, const X509_NAME* name)
{
    (void)X509_NAME_print_ex(mem, name, 0, XN_FLAG_RFC2253);
    return TakePrinted(mem);
}

std::string PrintTime(BIO* mem, const ASN1_TIME* time)
{
    (void)ASN1_TIME_print(mem, time);
    return TakePrinted(mem);
}

std::string SerialHex(const X509* cert)
{
    // BN_bn2hex gives the serial number in upper-case hex; the result is "" when either conversion
    // fails.
    BIGNUM* number = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert), nullptr);
    char* hex = number ? BN_bn2hex(number) : nullptr;
    std::string text = hex ? hex : "";
    OPENSSL_free(hex);
    BN_free(number);
    return text;
}

std::string LongName(int nid)
{
    // NID_undef, and a NID with no long name, both give "".
    const char* name = nid == NID_undef ? nullptr : OBJ_nid2ln(nid);
    return name ? name : "";
}

std::string PublicKeyType(X509* cert)
{
    ASN1_OBJECT* algorithm = nullptr;
    X509_PUBKEY* key = X509_get_X509_PUBKEY(cert);
    // Uses the key algorithm's object, such as rsaEncryption; the result is "" when the
    // certificate has no readable key algorithm.
    if (!key || X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, key) != 1 || !algorithm) {
        return "";
    }
    return LongName(OBJ_obj2nid(algorithm));
}

// The last component of the name the client gave; "" when that is no file name at all.
std::string UploadLeaf(const std::string& name)
{
    // Example: "certs/ca.pem" gives "ca.pem", while "certs/", "." and ".." give "", which
    // ApplyUpload refuses.
    const size_t slash = name.find_last_of('/');
    const std::string leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    return leaf == "." || leaf == ".." ? std::string() : leaf;
}

} // namespace

// Each upload kind lists the operation name for logs, the target directory, the parameter holding
// the stored path, the parameter holding the summary, and the member that receives the parsed
// certificate.
const Dot1xSupplicant::Upload_t Dot1xSupplicant::CA_CERT = {
    "ApplyCaCertInfo", "/var/config/access/caCert/", "dot1xsupplicantCaCertificateFile", "dot1xsupplicantCaCertificate",
    &Dot1xSupplicant::m_CaCertInfo};
const Dot1xSupplicant::Upload_t Dot1xSupplicant::CLIENT_CERT = {
    "ApplyClientCertInfo", "/var/config/access/clientCert/", "dot1xsupplicantClientCertificateFile",
    "dot1xsupplicantClientCertificate", &Dot1xSupplicant::m_ClientCertInfo};
// There is no record, so a private key is stored without certificate parsing, and its summary is
// the uploaded file name.
const Dot1xSupplicant::Upload_t Dot1xSupplicant::PRIVATE_KEY = {"ApplyPrivateKeyInfo", "/var/config/access/privateKey/",
                                                                "dot1xsupplicantPrivateKeyFile",
                                                                "dot1xsupplicantPrivateKey", nullptr};

void Dot1xSupplicant::RegisterUploads()
{
    // Each instance gets a row in the server's upload list and a sink on its PROCESS_LABEL
    // variable, so HandleEvent runs when that variable changes.
    for (const CSF::COid* inst : {&m_UploadCaCertInst, &m_UploadClientCertInst, &m_UploadPrivateKeyInst}) {
        (void)m_Engine.InsertRow(CSF::CCsfServer::UPLOAD_LIST, CSF::COid(".0"), *inst);
        (void)m_Engine.RegisterVarSink(PROCESS_LABEL, this, *inst);
    }
    SW_LOG_DEBUG(m_Log, "m_UploadCaCertInst %s", m_UploadCaCertInst.OidStr().c_str());
    SW_LOG_DEBUG(m_Log, "m_UploadClientCertInst %s", m_UploadClientCertInst.OidStr().c_str());
    SW_LOG_DEBUG(m_Log, "m_UploadPrivateKeyInst %s", m_UploadPrivateKeyInst.OidStr().c_str());
    // A failure is only logged; StoreUpload creates its own subdirectory again before storing.
    if (!XP::CFs::MkDir(XP::DeviceRoot::Resolve(ACCESS_DIR), PRIVATE_DIR_MODE)) {
        SW_LOG_ERROR(m_Log, "cannot create %s", ACCESS_DIR);
    }
}

void Dot1xSupplicant::UnregisterUploads()
{
    // Waits for an upload still being handled, so none runs into the members going away.
    for (const CSF::COid* inst : {&m_UploadCaCertInst, &m_UploadClientCertInst, &m_UploadPrivateKeyInst}) {
        (void)m_Engine.UnregisterVarSink(PROCESS_LABEL, this, *inst);
    }
}

void Dot1xSupplicant::HandleEvent(const std::string& name, const CSF::COid& inst, const std::string& oldVal,
                                  const std::string& newVal, const CSF::CParam&)
{
    SW_LOG_DEBUG(m_Log, "%s label %s, inst %s, oldVal %s, newVal %s", "HandleEvent", name.c_str(),
                 inst.OidStr().c_str(), oldVal.c_str(), newVal.c_str());
    // Only PROCESS_LABEL turning READY starts an upload; short-circuiting means TakeUpload runs
    // only in that case.
    if (name == PROCESS_LABEL && newVal == READY && TakeUpload(inst)) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Marks the settings as changed, so the commit below posts a restart that uses the new
        // file.
        m_Dirty = true;
    }
    // Runs for every event; CommitConfig does nothing while m_Dirty is false.
    CommitConfig();
}

bool Dot1xSupplicant::TakeUpload(const CSF::COid& inst)
{
    const std::string path = ReadUploadVar("uploadFilePath", inst);
    // A missing path or file is reported to the uploader as FILE_STATUS_PATH_EMPTY.
    if (path.empty() || !XP::CFs::FsNodeExists(XP::DeviceRoot::Resolve(path))) {
        SW_LOG_ERROR(m_Log, "The %s file is not exist", path.c_str());
        SetFileStatus(inst, CSF::CCsfServer::FILE_STATUS_PATH_EMPTY);
        return false;
    }
    bool stored = false;
    if (inst == m_UploadCaCertInst) {
        stored = ApplyCaCertInfo(path, inst);
    } else if (inst == m_UploadClientCertInst) {
        stored = ApplyClientCertInfo(path, inst);
    } else if (inst == m_UploadPrivateKeyInst) {
        stored = ApplyPrivateKeyInfo(path, inst);
    } else {
        // An instance that is not one of the three sinks sets no status at all.
        return false;
    }
    // Accepted only once the file is in place: the uploader takes the first answer as final.
    if (stored) {
        SetFileStatus(inst, CSF::CCsfServer::FILE_STATUS_ACCEPTED);
    }
    return stored;
}

bool Dot1xSupplicant::ApplyCaCertInfo(const std::string& path, const CSF::COid& inst)
{
    return ApplyUpload(CA_CERT, path, inst);
}

bool Dot1xSupplicant::ApplyClientCertInfo(const std::string& path, const CSF::COid& inst)
{
    return ApplyUpload(CLIENT_CERT, path, inst);
}

bool Dot1xSupplicant::ApplyPrivateKeyInfo(const std::string& path, const CSF::COid& inst)
{
    return ApplyUpload(PRIVATE_KEY, path, inst);
}

bool Dot1xSupplicant::ApplyUpload(const Upload_t& upload, const std::string& path, const CSF::COid& inst)
{
    // A certificate is checked before anything is moved; a rejected file is deleted and its status
    // set.
    if (upload.record && !ValidateCertFile(path)) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, upload.op, "Certificate has invalid contents.");
        RefuseUpload(path, inst);
        return false;
    }
    const std::string name = ReadUploadVar("uploadFileName", inst);
    // Read before the new path is written below, so the previous file can still be found and
    // removed after the store.
    const std::string oldPath = ReadText(upload.pathParam);
    const std::string leaf = UploadLeaf(name);
    if (leaf.empty()) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, upload.op, "refused the upload name \"%s\"", name.c_str());
        RefuseUpload(path, inst);
        return false;
    }
    // target stays a device path under upload.dir; StoreUpload resolves it, and the parameters
    // keep the unresolved form.
    const std::string target = XP::CFs::NormalizeFilename(upload.dir + leaf, "c");
    if (!StoreUpload(upload, path, target)) {
        RefuseUpload(path, inst);
        return false;
    }
    // The old file goes only after the new one is in place, so a failed store keeps the previous
    // file.
    RemoveOldFile(upload, oldPath, target);

    std::string summary = name;
    if (upload.record) {
        // The record is copied under m_Mutex, parsed without the lock while the file is read, and
        // written back under it. ParseCertificateInfo replaces info only on success, so a failed
        // parse writes back the copied record.
        CertificateInfo_t info;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            info = this->*upload.record;
        }
        (void)ParseCertificateInfo(target, info);
        std::lock_guard<std::mutex> lock(m_Mutex);
        this->*upload.record = info;
        summary = info.issuer;
    }
    (void)m_Engine.UpdateVar(upload.summaryParam, m_Inst, summary, true);
    (void)m_Engine.UpdateVar(upload.pathParam, m_Inst, target, true);
    return true;
}

void Dot1xSupplicant::RefuseUpload(const std::string& path, const CSF::COid& inst)
{
    (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(path));
    SetFileStatus(inst, CSF::CCsfServer::FILE_STATUS_CANNOT_OPEN);
}

bool Dot1xSupplicant::StoreUpload(const Upload_t& upload, const std::string& path, const std::string& target)
{
    const std::string dir = XP::DeviceRoot::Resolve(upload.dir);
    if (!XP::CFs::MkDir(dir, PRIVATE_DIR_MODE)) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, upload.op, "cannot create %s", upload.dir);
        return false;
    }
    // mkstemp replaces XXXXXX and creates the file, giving a unique name in target's own directory
    // so the final rename replaces target in one step.
    std::string temp = dir + ".upload-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, upload.op, "cannot create a file in %s", upload.dir);
        return false;
    }
    (void)::close(fd);
    // Moves the upload into the temporary file, restricts it to 0600, then renames it over target;
    // the chain stops at the first failing step and the temporary file is removed.
    const bool stored = XP::CFs::MoveFile(XP::DeviceRoot::Resolve(path), temp) &&
                        ::chmod(temp.c_str(), PRIVATE_FILE_MODE) == 0 &&
                        ::rename(temp.c_str(), XP::DeviceRoot::Resolve(target).c_str()) == 0;
    if (!stored) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_ERROR, upload.op, "cannot store %s", target.c_str());
        (void)::unlink(temp.c_str());
    }
    return stored;
}

void Dot1xSupplicant::RemoveOldFile(const Upload_t& upload, const std::string& oldPath, const std::string& target)
{
    if (oldPath.empty()) {
        return;
    }
    const std::string old = XP::CFs::NormalizeFilename(oldPath, "c");
    const std::string dir = upload.dir;
    // Example with dir "/var/config/access/caCert/": ".../caCert/a.pem" gives the leaf "a.pem",
    // while "/etc/x" and ".../caCert/sub/a.pem" are kept.
    const std::string leaf = old.compare(0, dir.size(), dir) == 0 ? old.substr(dir.size()) : std::string();
    // The parameter is persisted and could have been edited; only a file of this directory goes.
    if (leaf.empty() || leaf.find('/') != std::string::npos) {
        SW_LOG_AT(m_Log, XP::Log::LEVEL_WARN, upload.op, "kept %s: it lies outside %s", oldPath.c_str(), upload.dir);
        return;
    }
    // A re-upload under the same name was already replaced by the rename, so deleting here would
    // remove the new file.
    if (old != target) {
        (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(old));
    }
}

void Dot1xSupplicant::SetFileStatus(const CSF::COid& inst, int status)
{
    (void)m_Engine.UpdateVar("uploadFileStatus", inst, std::to_string(status));
}

std::string Dot1xSupplicant::ReadUploadVar(const char* name, const CSF::COid& inst) const
{
    // Reads from the upload row inst, whereas ReadText reads from the group instance m_Inst.
    return m_Engine.GetVar(REQUESTER, name, inst, true).Val().ToString("");
}

bool Dot1xSupplicant::ValidateCertFile(const std::string& path)
{
    Bio_t file(BIO_new_file(XP::DeviceRoot::Resolve(path).c_str(), "r"));
    if (!file) {
        ERR_clear_error();
        SW_LOG_ERROR(m_Log, "unable to open: %s", path.c_str());
        return false;
    }
    // True when the first PEM certificate parses; anything after it in the file is not checked.
    if (!ReadCertificate(file.get())) {
        SW_LOG_ERROR(m_Log, "unable to parse certificate in: %s", path.c_str());
        return false;
    }
    return true;
}

bool Dot1xSupplicant::ValidatePrivateKeyFile(const std::string& path)
{
    Bio_t file(BIO_new_file(XP::DeviceRoot::Resolve(path).c_str(), "r"));
    if (!file) {
        ERR_clear_error();
        SW_LOG_ERROR(m_Log, "unable to open: %s", path.c_str());
        return false;
    }
    // No pass-phrase callback: OpenSSL must not prompt on the terminal for an encrypted key.
    const std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(
        file.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr));
    ERR_clear_error();
    // Null covers both a file without a PEM key and a key that needs a pass-phrase, because the
    // callback supplies none.
    if (!key) {
        SW_LOG_ERROR(m_Log, "unable to parse private key in: %s", path.c_str());
        return false;
    }
    return true;
}

bool Dot1xSupplicant::ParseCertificateInfo(const std::string& path, CertificateInfo_t& info)
{
    Bio_t file(BIO_new_file(XP::DeviceRoot::Resolve(path).c_str(), "r"));
    if (!file) {
        ERR_clear_error();
        SW_LOG_ERROR(m_Log, "Open certificate file failed");
        return false;
    }
    const X509_t cert = ReadCertificate(file.get());
    // The file is closed as soon as the certificate is in memory.
    file.reset();
    // One memory BIO serves every printed field, because TakePrinted empties it after each one.
    Bio_t mem(BIO_new(BIO_s_mem()));
    if (!cert || !mem) {
        SW_LOG_ERROR(m_Log, "Parse certificate file failed");
        return false;
    }
    CertificateInfo_t out;
    out.issuer = PrintName(mem.get(), X509_get_issuer_name(cert.get()));
    SW_LOG_DEBUG(m_Log, "Issuer: %s", out.issuer.c_str());
    out.subject = PrintName(mem.get(), X509_get_subject_name(cert.get()));
    SW_LOG_DEBUG(m_Log, "Subject: %s", out.subject.c_str());
    out.notBefore = PrintTime(mem.get(), X509_get0_notBefore(cert.get()));
    SW_LOG_DEBUG(m_Log, "Not Before: %s", out.notBefore.c_str());
    out.notAfter = PrintTime(mem.get(), X509_get0_notAfter(cert.get()));
    SW_LOG_DEBUG(m_Log, "Not After: %s", out.notAfter.c_str());
    out.serialNumber = SerialHex(cert.get());
    SW_LOG_DEBUG(m_Log, "serialNumber: %s", out.serialNumber.c_str());
    out.publicKeyType = PublicKeyType(cert.get());
    SW_LOG_DEBUG(m_Log, "publicKeyType: %s", out.publicKeyType.c_str());
    out.signature = LongName(X509_get_signature_nid(cert.get()));
    SW_LOG_DEBUG(m_Log, "Signature: %s", out.signature.c_str());
    // Any nonzero result from X509_check_ca counts as a CA.
    out.isCa = X509_check_ca(cert.get()) != 0;
    SW_LOG_DEBUG(m_Log, "CA: %s", out.isCa ? "YES" : "NO");
    // info is replaced only here, once every field has been built.
    info = std::move(out);
    return true;
}
