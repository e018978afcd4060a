// The installation of CImageUpdate: the package is unpacked into a fresh private directory, its
// image next to the running system under "/rfs/", verified, given the running configuration,
// and "/rfs/active" is switched to it in one rename. Re-installing the running version first
// moves the running system aside and moves it back when anything fails.
#include "services/CImageUpdate.h"

#include "core/CommonInterface.h"
#include "csf/CServerDataEngine.h"
#include "xp/CEnvBlock.h"
#include "xp/CFs.h"
#include "xp/CProgramRunner.h"
#include "xp/CThread.h"
#include "xp/DeviceRoot.h"
#include "xp/Log.h"
#include "xp/Time.h"

#include <log4cpp/Category.hh>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace {

constexpr char REQUESTER[] = "csf.server";
constexpr char ACTIVE_LINK[] = "/rfs/active";
constexpr char ACTIVE_LINK_NEW[] = "/rfs/active.new";
constexpr char MD5_LIST[] = "/rfs/md5s";
constexpr char RUNNING_CONFIG[] = "/rfs/active/var/config";
constexpr char BACKUP_INFIX[] = "_bak_";
constexpr uint32_t PROGRESS_TOTAL = 100;
constexpr uint32_t SETTLE_MS = 1000;

std::string Describe(const std::vector<std::string>& argv)
{
    std::string line;
    for (const auto& arg : argv) {
        line += (line.empty() ? "" : " ") + arg;
    }
    return line;
}

std::string ShareDir()
{
    return XP::DeviceRoot::Resolve(CImageUpdate::PRODUCT_SHARE_DIR);
}

std::string ActiveTarget()
{
    return CommonInterface::GetSoftLinkFileName(ACTIVE_LINK);
}

// A member name as tar lists it, without the "./" an archive of "." puts in front.
std::string MemberName(std::string name)
{
    while (name.rfind("./", 0) == 0) {
        name.erase(0, 2);
    }
    return name;
}

bool HasParentStep(const std::string& name)
{
    std::stringstream parts(name);
    std::string part;
    while (std::getline(parts, part, '/')) {
        if (part == "..") {
            return true;
        }
    }
    return false;
}

} // namespace

// What one installation works with; paths are resolved under the device root.
struct CImageUpdate::Install_t {
    std::string package;    // device path of the package
    std::string workDir;    // the fresh extraction directory, with a trailing '/'
    std::string newName;    // the new system's directory under /rfs/
    std::string removeName; // the directory under /rfs/ removed once the new system runs
    std::string backupName; // the running system's name while it is moved aside
    bool plain = true;      // another version than the running one

    std::string Image() const { return workDir + newName + ".tgz"; }
    std::string VersionFile() const { return workDir + "version"; }
    std::string Script() const { return workDir + "update.sh"; }
    std::string NewPath() const { return ShareDir() + newName; }
};

bool CImageUpdate::IsSystemName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name == "active" || name == "active.new") {
        return false;
    }
    for (const char c : name) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                             c == '_' || c == '-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

CImageUpdate::CompletionCode_e CImageUpdate::PerformUpdate()
{
    m_Log.debug("%s(): Extract the update file.", "PerformUpdate");
    Install_t ctx;
    ctx.package = GetUpdateFileName();
    // A private directory per installation: nothing left in a shared /tmp by an earlier package,
    // or planted there, is taken for this package's script.
    std::string work = XP::DeviceRoot::Resolve(EXTRACT_DIR) + "sollwind-update-XXXXXX";
    CompletionCode_e code = COMPLETION_UNPACK_FAILED;
    if (::mkdtemp(work.data()) == nullptr) {
        const int error = errno;
        SW_LOG_ERROR(m_Log, "cannot create an extraction directory in %s: %s", EXTRACT_DIR, std::strerror(error));
    } else {
        ctx.workDir = work + "/";
        code = InstallPackage(ctx);
        (void)DeleteDirectory(work);
    }
    if (code != COMPLETION_INSTALLED) {
        RaiseUpdateFailed();
        return code;
    }
    m_Log.debug("Done.\n");
    return code;
}

CImageUpdate::CompletionCode_e CImageUpdate::InstallPackage(Install_t& ctx)
{
    if (!RunStep({"tar", "-x", "-f", XP::DeviceRoot::Resolve(ctx.package), "-C", ctx.workDir}, "PerformUpdate")) {
        return COMPLETION_UNPACK_FAILED;
    }
    const XP::CEnvBlock version(ctx.VersionFile());
    if (!IsPackageForUnit(version.GetValue("productId"), true)) {
        return COMPLETION_WRONG_PRODUCT;
    }
    ctx.newName = version.GetValue("sollwindDir");
    ctx.plain = version.GetValue("version") != m_CurrentVersion;
    if (!IsSystemName(ctx.newName)) {
        SW_LOG_ERROR(m_Log, "the package names the system directory '%s', not one plain name", ctx.newName.c_str());
        return COMPLETION_UNPACK_FAILED;
    }
    return ctx.plain ? InstallPlain(ctx) : InstallOverRunning(ctx);
}

CImageUpdate::CompletionCode_e CImageUpdate::InstallPlain(Install_t& ctx)
{
    if (ctx.newName == m_CurrentDir || ctx.newName == ActiveTarget()) {
        SW_LOG_ERROR(m_Log, "another version's %s would unpack over the running system %s", ctx.newName.c_str(),
                     m_CurrentDir.c_str());
        return COMPLETION_UNPACK_FAILED;
    }
    ctx.removeName = m_CurrentDir;
    return ZUpdate(ctx);
}

CImageUpdate::CompletionCode_e CImageUpdate::InstallOverRunning(Install_t& ctx)
{
    if (!IsSystemName(m_CurrentDir)) {
        SW_LOG_ERROR(m_Log, "the running system's directory '%s' cannot be moved aside", m_CurrentDir.c_str());
        return COMPLETION_SYSTEM_FAILED;
    }
    if (ctx.newName != m_CurrentDir && ctx.newName == ActiveTarget()) {
        SW_LOG_ERROR(m_Log, "the package would unpack over the active system %s", ctx.newName.c_str());
        return COMPLETION_UNPACK_FAILED;
    }
    ctx.backupName = m_CurrentDir + BACKUP_INFIX + std::to_string(XP::Time::GetTicks1M());
    if (!RenameActiveDirectory(m_CurrentDir, ctx.backupName)) {
        return COMPLETION_SYSTEM_FAILED;
    }
    ctx.removeName = ctx.backupName;
    const CompletionCode_e code = ZUpdate(ctx);
    if (code != COMPLETION_INSTALLED) {
        RestoreRunning(ctx);
    }
    return code;
}

void CImageUpdate::RestoreRunning(const Install_t& ctx)
{
    // The backup becomes active again first, so the failed system is no longer the active
    // one when it is removed to make room for the running name.
    if (!PointActiveAt(ctx.backupName, "RenameActiveDirectory")) {
        return;
    }
    if (ctx.newName != ctx.backupName && XP::CFs::FsNodeExists(ctx.NewPath())) {
        (void)RemoveSystemDirectory(ctx.newName);
    }
    (void)RenameActiveDirectory(ctx.backupName, m_CurrentDir);
}

CImageUpdate::CompletionCode_e CImageUpdate::ZUpdate(Install_t& ctx)
{
    SetStage(UPDATE_STAGE_INSTALLING);
    Progress(20, PROGRESS_TOTAL);
    XP::CThread::Sleep(SETTLE_MS);
    CompletionCode_e code = UnpackImage(ctx);
    if (code != COMPLETION_INSTALLED) {
        return code;
    }
    code = VerifyImage(ctx);
    if (code != COMPLETION_INSTALLED) {
        return code;
    }
    Progress(40, PROGRESS_TOTAL);
    code = CopyConfiguration(ctx);
    if (code != COMPLETION_INSTALLED) {
        return code;
    }
    Progress(80, PROGRESS_TOTAL);
    if (!PointActiveAt(ctx.newName, "ZUpdate")) {
        AbandonNewSystem(ctx);
        return COMPLETION_SYSTEM_FAILED;
    }
    (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(MD5_LIST));
    ApplyUnitMode();
    code = RunScriptAndFlush(ctx);
    if (code != COMPLETION_INSTALLED) {
        return code;
    }
    // Only now, with the script run and the file systems flushed, is the old system (or the
    // backup) no longer needed to go back to.
    if (!ctx.removeName.empty()) {
        (void)RemoveSystemDirectory(ctx.removeName);
    }
    XP::CThread::Sleep(SETTLE_MS);
    Progress(100, PROGRESS_TOTAL);
    return COMPLETION_INSTALLED;
}

CImageUpdate::CompletionCode_e CImageUpdate::UnpackImage(const Install_t& ctx)
{
    if (!ImageMembersInside(ctx)) {
        return COMPLETION_UNPACK_FAILED;
    }
    // A list left by an installation cut short must not stand in for a missing one.
    (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(MD5_LIST));
    if (!RunStep({"tar", "-x", "-f", ctx.Image(), "-C", ShareDir()}, "ZUpdate")) {
        return COMPLETION_UNPACK_FAILED;
    }
    return COMPLETION_INSTALLED;
}

bool CImageUpdate::ImageMembersInside(const Install_t& ctx)
{
    const std::vector<std::string> argv = {"tar", "-t", "-f", ctx.Image()};
    std::string listing;
    if (XP::CProgramRunner::Run(argv, &listing) != 0) {
        m_Log.warn("%s(): system() call %s failed.", "ZUpdate", Describe(argv).c_str());
        return false;
    }
    std::stringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        const std::string name = MemberName(line);
        const bool inside = name == "md5s" || name == ctx.newName || name.rfind(ctx.newName + "/", 0) == 0;
        if (!inside || HasParentStep(name)) {
            SW_LOG_ERROR(m_Log, "image member %s lies outside %s/ and md5s", line.c_str(), ctx.newName.c_str());
            return false;
        }
    }
    return true;
}

CImageUpdate::CompletionCode_e CImageUpdate::VerifyImage(const Install_t& ctx)
{
    if (ValidateMd5sFile(XP::DeviceRoot::Resolve(MD5_LIST), ShareDir())) {
        return COMPLETION_INSTALLED;
    }
    m_Log.error("%s(): Validate md5s file failed.", "ZUpdate");
    AbandonNewSystem(ctx);
    return COMPLETION_CHECKSUM_FAILED;
}

CImageUpdate::CompletionCode_e CImageUpdate::CopyConfiguration(const Install_t& ctx)
{
    if (RunStep({"cp", "-r", XP::DeviceRoot::Resolve(RUNNING_CONFIG), ctx.NewPath() + "/var"}, "ZUpdate")) {
        return COMPLETION_INSTALLED;
    }
    AbandonNewSystem(ctx);
    return COMPLETION_CONFIG_FAILED;
}

void CImageUpdate::AbandonNewSystem(const Install_t& ctx)
{
    (void)XP::CFs::DelFile(XP::DeviceRoot::Resolve(MD5_LIST));
    (void)RemoveSystemDirectory(ctx.newName);
}

void CImageUpdate::ApplyUnitMode()
{
    const std::string mode = m_Engine.GetVar(REQUESTER, "unitMode", CSF::COid(".0")).Val().ToString();
    (void)CommonInterface::SetUnitMode(mode, m_Log);
}

CImageUpdate::CompletionCode_e CImageUpdate::RunScriptAndFlush(const Install_t& ctx)
{
    if (XP::CFs::FsNodeExists(ctx.Script()) && !RunStep({ctx.Script()}, "ZUpdate")) {
        return COMPLETION_SYSTEM_FAILED;
    }
    if (XP::CProgramRunner::Run({"sync"}) != 0) {
        m_Log.warn("%s(): system() call sync failed.", "ZUpdate");
        return COMPLETION_SYSTEM_FAILED;
    }
    return COMPLETION_INSTALLED;
}

bool CImageUpdate::RenameActiveDirectory(const std::string& from, const std::string& to)
{
    if (!XP::CFs::MoveFile(ShareDir() + from, ShareDir() + to)) {
        const int error = errno;
        SW_LOG_ERROR(m_Log, "cannot move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(error));
        return false;
    }
    if (!PointActiveAt(to, "RenameActiveDirectory")) {
        // The link still names the old place: put the directory back there.
        (void)XP::CFs::MoveFile(ShareDir() + to, ShareDir() + from);
        return false;
    }
    return true;
}

bool CImageUpdate::PointActiveAt(const std::string& name, const char* function)
{
    // The new link is made beside the old one and renamed over it, so "/rfs/active" always
    // names a system, the old or the new one, whatever fails or cuts the power.
    const std::string next = XP::DeviceRoot::Resolve(ACTIVE_LINK_NEW);
    (void)XP::CFs::DelFile(next);
    // "--": a name from a package never reads as an option of ln.
    if (!RunStep({"ln", "-s", "--", name, next}, function)) {
        return false;
    }
    const std::string active = XP::DeviceRoot::Resolve(ACTIVE_LINK);
    if (std::rename(next.c_str(), active.c_str()) != 0) {
        const int error = errno;
        SW_LOG_ERROR(m_Log, "cannot rename %s over %s: %s", next.c_str(), active.c_str(), std::strerror(error));
        (void)XP::CFs::DelFile(next);
        return false;
    }
    return true;
}

bool CImageUpdate::RemoveSystemDirectory(const std::string& name)
{
    if (!IsSystemName(name) || name == ActiveTarget()) {
        SW_LOG_WARN(m_Log, "kept %s%s: not a system directory that may be removed", PRODUCT_SHARE_DIR, name.c_str());
        return false;
    }
    return DeleteDirectory(ShareDir() + name);
}

bool CImageUpdate::DeleteDirectory(const std::string& path)
{
    const std::vector<std::string> argv = {"rm", "-rf", "--", path};
    if (XP::CProgramRunner::Run(argv) != 0) {
        m_Log.warn("%s(): system() call %s failed.", "DeleteDirectory", Describe(argv).c_str());
        return false;
    }
    return true;
}

bool CImageUpdate::RunStep(const std::vector<std::string>& argv, const char* function)
{
    if (XP::CProgramRunner::Run(argv) != 0) {
        m_Log.warn("%s(): system() call %s failed.", function, Describe(argv).c_str());
        return false;
    }
    return true;
}
