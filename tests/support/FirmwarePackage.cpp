/*
 * Builds firmware packages on the host with the real tar and md5sum. StageImage writes the system
 * files plus a generated etc/version into a temporary staging directory, takes checksums from
 * inside the image directory, applies the requested spoilers and packs the directory and md5s into
 * "<dir>.tgz". Build then writes the version member and update.sh beside that image, tars the
 * members into outDir, copies the image there for ImagePath and removes the staging directory.
 * RunHost forks and execs every host tool.
 */
#include "support/FirmwarePackage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace TestSupport {
namespace {

void Write(const fs::path& path, const std::string& text)
{
    // Parent directories are created so nested relative names such as "boot/x.bit" need no
    // preparation.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

FirmwarePackage::FirmwarePackage(std::string version_, std::string productId_, std::string dir_)
    : version(std::move(version_)), productId(std::move(productId_)), dir(std::move(dir_))
{
    // The version is written into each default file, so packages of different versions differ in
    // content and checksums.
    files["bin/app"] = "application " + version + "\n";
    files["boot/vesk_transmit.bit"] = "transmitter logic " + version + "\n";
    files["boot/vesk_receive.bit"] = "receiver logic " + version + "\n";
}

int FirmwarePackage::RunHost(const std::vector<std::string>& argv, std::string* output, const std::string& workDir)
{
    int out[2] = {-1, -1};
    // The pipe is made only when output is wanted; a failure returns -1 before anything is forked.
    if (output && ::pipe(out) != 0) {
        return -1;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (output) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
        }
        // chdir happens only in the child, so the test's own working directory never changes; 126
        // marks a bad directory, 127 an exec failure.
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            ::_exit(126);
        }
        std::vector<char*> args;
        for (const auto& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    if (output) {
        ::close(out[1]);
        output->clear();
        char buffer[4096];
        ssize_t n = 0;
        // The output is drained until EOF before waitpid, so a child writing more than the pipe
        // holds cannot block while the parent waits on it.
        while ((n = ::read(out[0], buffer, sizeof(buffer))) > 0) {
            output->append(buffer, static_cast<size_t>(n));
        }
        ::close(out[0]);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) < 0) {
        return -1;
    }
    // A child killed by a signal counts as -1, like one that could not run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string FirmwarePackage::StageImage(const std::string& staging) const
{
    const fs::path image = fs::path(staging) / "image";
    const fs::path system = image / dir;
    // "var" is created empty; md5sum only lists files, so it never appears in the sums.
    fs::create_directories(system / "var");
    std::vector<std::string> md5Args = {"md5sum"};
    // A copy, so adding etc/version leaves the public files map unchanged between builds.
    std::map<std::string, std::string> all = files;
    all["etc/version"] = "version=" + version + "\nproductId=" + productId + "\nsollwindDir=" + dir + "\n";
    for (const auto& [relative, text] : all) {
        Write(system / relative, text);
        // md5sum runs in the image directory, so each listed name carries the "<dir>/" prefix, for
        // example "sollwind-2.0.0/bin/app".
        md5Args.push_back(dir + "/" + relative);
    }
    std::string sums;
    if (RunHost(md5Args, &sums, image.string()) != 0) {
        ADD_FAILURE() << "md5sum failed in " << image;
        return "";
    }
    // A given md5s value replaces the computed list outright, even though md5sum still ran.
    Write(image / "md5s", md5s.value_or(sums));
    if (damaged) {
        // The map is sorted, so with the default files the first key is "bin/app" ("bin" sorts
        // before "boot" and "etc"); it is changed after its sum was taken.
        std::ofstream(system / all.begin()->first, std::ios::app) << "damage\n";
    }
    // Loose files go beside the system directory and are written after md5s, so they are never
    // checksummed.
    for (const auto& [relative, text] : looseFiles) {
        Write(image / relative, text);
    }
    // The empty string at index 4 is the archive name, filled in below; -P inserted at index 1
    // moves it to 5.
    std::vector<std::string> tarArgs = {"tar", "-C", image.string(), "-czf", "", dir, "md5s"};
    if (verbatimNames) {
        tarArgs.insert(tarArgs.begin() + 1, "-P");
    }
    // Extra members are names tar resolves relative to the -C directory, so they can point outside
    // the image.
    tarArgs.insert(tarArgs.end(), extraMembers.begin(), extraMembers.end());
    const fs::path tgz = fs::path(staging) / "package" / (dir + ".tgz");
    fs::create_directories(tgz.parent_path());
    tarArgs[verbatimNames ? 5 : 4] = tgz.string();
    if (RunHost(tarArgs) != 0) {
        ADD_FAILURE() << "tar of the image failed";
        return "";
    }
    return tgz.string();
}

std::string FirmwarePackage::Build(const std::string& outDir) const
{
    // Same mkdtemp template rule: the buffer is rewritten in place.
    std::string staging = fs::temp_directory_path().string() + "/sollwind-package-XXXXXX";
    if (!::mkdtemp(staging.data())) {
        ADD_FAILURE() << "cannot create a staging directory";
        return "";
    }
    const std::string tgz = StageImage(staging);
    const fs::path package = fs::path(staging) / "package";
    std::vector<std::string> members;
    // When staging failed the package is still built without the image member; the failure was
    // already added.
    if (!tgz.empty()) {
        members.push_back(dir + ".tgz");
    }
    if (withVersionMember) {
        // Same fields as the image's etc/version, unless versionMember replaces them.
        const std::string fields = "version=" + version + "\nproductId=" + productId + "\nsollwindDir=" + dir + "\n";
        Write(package / "version", versionMember.value_or(fields));
        members.push_back("version");
    }
    if (!script.empty()) {
        Write(package / "update.sh", script);
        // Mode 0744, so the script is executable by its owner after unpacking.
        fs::permissions(package / "update.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
        members.push_back("update.sh");
    }
    fs::create_directories(outDir);
    // For example version "2.0.0" and product "R-KTX-4" give a name ending in
    // "-R-KTX-4-2.0.0.tar".
    const std::string out = outDir + "/sollwind-" + productId + "-" + version + ".tar";
    std::vector<std::string> tarArgs = {"tar", "-C", package.string(), "-cf", out};
    tarArgs.insert(tarArgs.end(), members.begin(), members.end());
    const bool ok = RunHost(tarArgs) == 0;
    // Set even when the package tar failed; the copy's error is ignored, so the path may name a
    // missing file.
    m_Image = outDir + "/" + dir + ".tgz";
    std::error_code ec;
    fs::copy_file(tgz, m_Image, fs::copy_options::overwrite_existing, ec);
    // Staging is removed before any return, so a failed build leaves no temporary directory.
    fs::remove_all(staging, ec);
    if (!ok) {
        ADD_FAILURE() << "tar of the package failed";
        return "";
    }
    return out;
}

} // namespace TestSupport
