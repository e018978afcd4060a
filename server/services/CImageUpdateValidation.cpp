// The package check of CImageUpdate: taking an upload over, the package's version member, the
// product and board rule, and the checksum list of an unpacked image.
#include "services/CImageUpdate.h"

#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "xp/CEnvBlock.h"
#include "xp/CFs.h"
#include "xp/CTarBall.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

constexpr char REQUESTER[] = "csf.server";
// Each read in GetMd5Value takes up to 128 KiB, so the whole file is never held in memory.
constexpr size_t MD5_BLOCK_BYTES = 131072;
// The "version" entry holds a few lines of names and values; a package may be compressed, so
// an entry claiming more is refused instead of unpacked into memory.
constexpr size_t VERSION_ENTRY_MAX = 65536;

// The name as sent may carry directories ("../../etc/x", "a\b"); only its last part names the file.
std::string LastComponent(const std::string& name)
{
    // Example: "../../etc/x" gives "x". "dir/" gives an empty name, which CheckFile refuses.
    const size_t sep = name.find_last_of("/\\");
    return sep == std::string::npos ? name : name.substr(sep + 1);
}

// Two hexadecimal digits per byte; only the low 8 bits of a pair count. Odd length: no bytes.
std::vector<uint8_t> HexBytes(const std::string& text)
{
    std::vector<uint8_t> bytes;
    if (text.size() % 2 != 0) {
        return bytes;
    }
    // Example: "0aFF" gives {0x0A, 0xFF}. strtoul parses what it can, so a pair that does not
    // start with a hex digit yields 0.
    for (size_t i = 0; i < text.size(); i += 2) {
        const std::string pair = text.substr(i, 2);
        bytes.push_back(static_cast<uint8_t>(std::strtoul(pair.c_str(), nullptr, 16) & 0xFFu));
    }
    return bytes;
}

struct DigestFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
};

} // namespace

// The trailing separator is kept, so a name can be appended directly. "/tmp/u/123" gives
// "/tmp/u/", and a bare "123" gives an empty string.
std::string CImageUpdate::GetContainingDirectory(const std::string& path)
{
    const size_t sep = path.find_last_of("/\\");
    return sep == std::string::npos ? std::string() : path.substr(0, sep + 1);
}

// Moves the upload to a file in the same directory, named by the last part of the name the client
// sent, then validates it. Example: a path of "/tmp/u/123" with a sent name of "../x/pkg.tar"
// becomes "/tmp/u/pkg.tar".
void CImageUpdate::CheckFile(const CSF::COp&)
{
    const std::string path = m_Engine.GetVar(REQUESTER, "uploadFilePath", m_UploadOid).Val().ToString();
    const std::string sent = m_Engine.GetVar(REQUESTER, "uploadFileName", m_UploadOid).Val().ToString();
    const std::string name = LastComponent(sent);
    const std::string dir = GetContainingDirectory(path);
    // The upload path must have an absolute directory, so the received file can be located and
    // renamed there.
    const bool placed = !dir.empty() && dir.front() == '/';
    if (!placed || name.empty() || name == "." || name == "..") {
        SW_LOG_ERROR(m_Log, "refused upload %s named '%s'", path.c_str(), sent.c_str());
        // Only the received file itself is deleted, and only where the uploader placed it.
        SetUpdateFileName(placed ? path : std::string());
        (void)RefusePackage(FILE_STATUS_NOT_A_PACKAGE);
        return;
    }
    const std::string file = XP::CFs::NormalizeFilename(dir + name);
    // Recorded before the move, so the validation and RefusePackage both use the new name.
    SetUpdateFileName(file);
    (void)XP::CFs::MoveFile(XP::DeviceRoot::Resolve(path), XP::DeviceRoot::Resolve(file));
    (void)ValidateUpdateFile();
}

// Returns false, so each failed check in ValidateUpdateFile can end with a single return
// statement.
bool CImageUpdate::RefusePackage(FileStatus_e status)
{
    DeleteFile();
    UpdateUploadStatus(status);
    return false;
}

bool CImageUpdate::ValidateUpdateFile()
{
    static constexpr char FN[] = "ValidateUpdateFile";
    // Clearing both values first means a refused package never shows the version or product of an
    // earlier upload.
    Publish("updateUploadVersion", "");
    Publish("updateUploadProduct", "");
    const XP::CTarBall package(XP::DeviceRoot::Resolve(GetUpdateFileName()));
    if (!package.IsFileOk()) {
        m_Log.error("%s(): Failed tarball IsFileOk() check.", FN);
        return RefusePackage(FILE_STATUS_NOT_A_PACKAGE);
    }
    std::string text;
    // Reading is capped at VERSION_ENTRY_MAX, so a missing entry and one that is too large are
    // refused the same way.
    if (!package.Find("version") || !package.ReadEntry("version", text, VERSION_ENTRY_MAX)) {
        m_Log.error("%s(): Version file not found.", FN);
        return RefusePackage(FILE_STATUS_NOT_A_PACKAGE);
    }
    XP::CEnvBlock block;
    (void)block.Parse(text);
    const std::string version = block.GetValue("version");
    if (version.empty()) {
        m_Log.error("%s(): Update version not found.", FN);
        return RefusePackage(FILE_STATUS_NOT_A_PACKAGE);
    }
    // Each value is published as soon as it is found. A package with a version but no productId is
    // refused with only its version shown.
    Publish("updateUploadVersion", version);
    const std::string product = block.GetValue("productId");
    if (product.empty()) {
        m_Log.error("%s(): Update product ID not found.", FN);
        return RefusePackage(FILE_STATUS_NOT_A_PACKAGE);
    }
    Publish("updateUploadProduct", product);
    m_Log.debug("%s(): version='%s' product id='%s'", FN, version.c_str(), product.c_str());
    if (!IsPackageForUnit(product, false)) {
        return RefusePackage(FILE_STATUS_WRONG_PRODUCT);
    }
    UpdateUploadStatus(FILE_STATUS_VALID);
    m_Log.debug("%s(): Update file is valid.", FN);
    return true;
}

// The installing flag only chooses the function name and the log level. The skip state bypasses
// both checks, and the board is checked against the same product string after the product ID
// matches.
bool CImageUpdate::IsPackageForUnit(const std::string& product, bool installing)
{
    const char* fn = installing ? "PerformUpdate" : "ValidateUpdateFile";
    if (m_ValidateState == VALIDATE_STATE_SKIP_PRODUCT) {
        m_Log.debug("%s(): Ignore productId validate.", fn);
        return true;
    }
    if (installing) {
        m_Log.debug("%s(): Checking for compatible productId.", fn);
    }
    if (!CommonInterface::IsProductIdMatch(m_ProductId, product)) {
        if (installing) {
            m_Log.error("%s(): Wrong productId. (%s != %s)", fn, product.c_str(), m_ProductId.c_str());
        } else {
            m_Log.warn("%s(): Invalid update, product IDs don't match. (%s != %s)", fn, product.c_str(),
                       m_ProductId.c_str());
        }
        return false;
    }
    if (!CommonInterface::IsHardwareBoardIdMatch(m_HardwareBoardId, product)) {
        if (installing) {
            m_Log.error("%s(): Wrong productId, the hardware board id(%s) and product IDs(%s) don't match.", fn,
                        m_HardwareBoardId.c_str(), product.c_str());
        } else {
            m_Log.warn("%s(): Invalid update, hardware board id(%s) and product IDs(%s) don't match.", fn,
                       m_HardwareBoardId.c_str(), product.c_str());
        }
        return false;
    }
    return true;
}

bool CImageUpdate::ValidateMd5sFile(const std::string& listPath, const std::string& baseDir)
{
    // An unreadable list fails. An empty list, or one without a line of two words, passes.
    std::ifstream list(listPath);
    if (!list) {
        return false;
    }
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream words(line);
        std::string sum;
        std::string relative;
        // Lines with fewer than two words are skipped, and words after the second are ignored.
        if (!(words >> sum >> relative)) {
            continue;
        }
        // The list names paths relative to the base; no separator is inserted.
        const std::string full = baseDir + relative;
        std::vector<uint8_t> computed;
        (void)GetMd5Value(full, computed);
        // The first mismatch stops the check, so later lines are not hashed.
        if (computed != HexBytes(sum)) {
            log4cpp::Category::getInstance("CImageUpdate")
                .warn("%s(): The file[%s] md5 verify failed.", "ValidateMd5sFile", full.c_str());
            return false;
        }
    }
    return true;
}

bool CImageUpdate::GetMd5Value(const std::string& path, std::vector<uint8_t>& digest)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // On any failure the function returns false and leaves digest as it was.
    if (fd < 0) {
        return false;
    }
    // Closes the descriptor on every return below.
    const FdCloser closer{fd};
    // The context is freed on every return, whether the function succeeds or fails.
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
        return false;
    }
    std::vector<uint8_t> block(MD5_BLOCK_BYTES);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        // A read interrupted by a signal is retried and not treated as an error.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        if (EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n)) != 1) {
            return false;
        }
    }
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), sum, &length) != 1) {
        return false;
    }
    // For MD5 the length is 16 bytes.
    digest.assign(sum, sum + length);
    return true;
}
