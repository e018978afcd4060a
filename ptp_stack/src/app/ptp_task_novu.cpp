/*
 * Runs the task layer's sequence. Open sends the stack's log through pprint_log into a freshly
 * truncated file, writes the version line, then opens the system, packet and device ports in that
 * order. Start opens and starts the core only when the last open succeeded; stop and close undo
 * these steps in reverse. g_OpenResult carries the open's outcome into start. g_File is shared by
 * every thread that logs and is reached only under g_FileMutex.
 */
#include "ptp_stack/src/app/ptp_task_novu.h"

#include "ptp_stack/libptp/src/core/ptp_log.h"
#include "ptp_stack/libptp/src/libptp/libptp.h"
#include "ptp_stack/src/arch/ptp_dev_novu.h"
#include "ptp_stack/src/arch/ptp_net_novu.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"
#include "xp/DeviceRoot.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Serialises each write-and-flush against the others and against the swap of g_File in
// OpenLogFile, so lines from different threads never interleave.
std::mutex g_FileMutex;
FILE* g_File = nullptr; // under g_FileMutex
// The last open's result; start refuses to run on ports that are not up.
int g_OpenResult = PTP_TASK_ERR_NOT_OPEN;

// Consumes the caller's started va_list once, and only when a file is open; the caller ends it and
// must not reuse it afterwards.
void WriteLine(const char* format, va_list args)
{
    std::lock_guard<std::mutex> lock(g_FileMutex);
    if (!g_File) {
        return;
    }
    (void)std::vfprintf(g_File, format, args);
    (void)std::fflush(g_File);
}

// Variadic front for WriteLine, used for the version line; the attribute lets the compiler check
// the arguments against the format.
void WriteFirstLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteFirstLine(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    WriteLine(format, args);
    va_end(args);
}

// fopen runs outside the lock so writers are not held up by it. A reopen closes the old file under
// the lock, so no writer reaches a closed FILE. On failure the previous file, if any, stays in
// use.
bool OpenLogFile()
{
    const std::string path = XP::DeviceRoot::Resolve(PTP_TASK_LOG_FILE);
    FILE* file = std::fopen(path.c_str(), "w");
    if (!file) {
        std::printf("fopen() error: file=%s\n", path.c_str());
        return false;
    }
    std::lock_guard<std::mutex> lock(g_FileMutex);
    if (g_File) {
        (void)std::fclose(g_File);
    }
    g_File = file;
    return true;
}

// Each failure closes only the ports already opened, newest first, and returns the failing port's
// code. Errors are logged under the name ptp_task_novu_open.
int OpenPorts(const uint8_t mac1[6], const uint8_t mac2[6], const uint8_t ip1[4], const uint8_t ip2[4])
{
    int ret = ptp_sys_linux_open();
    if (ret != 0) {
        PTP_LOG_ERR_AT("ptp_task_novu_open", __LINE__, "ptp_sys_linux_open() error: ret=%d\n", ret);
        return ret;
    }
    ret = ptp_net_novu_open(mac1, mac2, ip1, ip2);
    if (ret != 0) {
        PTP_LOG_ERR_AT("ptp_task_novu_open", __LINE__, "ptp_net_novu_open() error: ret=%d\n", ret);
        (void)ptp_sys_linux_close();
        return ret;
    }
    ret = ptp_dev_novu_open();
    if (ret != 0) {
        PTP_LOG_ERR_AT("ptp_task_novu_open", __LINE__, "ptp_dev_novu_open() error: ret=%d\n", ret);
        (void)ptp_net_novu_close();
        (void)ptp_sys_linux_close();
        return ret;
    }
    return 0;
}

} // namespace

void pprint_log(const char* format, va_list args)
{
    WriteLine(format, args);
}

// The log function is installed before the file exists, so anything logged in between is dropped
// by WriteLine. A log-file failure stores -99 without opening any port, and a later start returns
// that value.
int ptp_task_novu_open(ptp_reg_read_fnc_t, ptp_reg_write_fnc_t, ptp_reg_read_block_fnc_t, const uint8_t mac1[6],
                       const uint8_t mac2[6], const uint8_t ip1[4], const uint8_t ip2[4], uint8_t)
{
    ptp_set_log_fnc(pprint_log);
    if (!OpenLogFile()) {
        g_OpenResult = PTP_TASK_ERR_LOG_FILE;
        return g_OpenResult;
    }
    WriteFirstLine("PTP logging START: FW_version=0x%x\n", libptp_get_version());
    g_OpenResult = OpenPorts(mac1, mac2, ip1, ip2);
    if (g_OpenResult == 0) {
        ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_task_novu_open finished\n");
    }
    return g_OpenResult;
}

// Returns -1 before any open and after close, or the stored open failure, without touching the
// core.
int ptp_task_novu_start()
{
    if (g_OpenResult != 0) {
        return g_OpenResult;
    }
    int ret = libptp_open();
    if (ret != 0) {
        PTP_LOG_ERR("libptp_open() error: ret=%d\n", ret);
        return ret;
    }
    ret = libptp_start();
    if (ret != 0) {
        PTP_LOG_ERR("libptp_start() error: ret=%d\n", ret);
        // An open core left behind would refuse every later start with -6.
        (void)libptp_close();
        return ret;
    }
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_task_novu_start finished\n");
    return 0;
}

// Stop must come before close, because the core moves one state at a time and refuses a close from
// started with -6. If stop fails, close is not tried.
int ptp_task_novu_stop()
{
    int ret = libptp_stop();
    if (ret != 0) {
        PTP_LOG_ERR("libptp_stop() error: ret=%d\n", ret);
        return ret;
    }
    ret = libptp_close();
    if (ret != 0) {
        PTP_LOG_ERR("libptp_close() error: ret=%d\n", ret);
        return ret;
    }
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_task_novu_stop finished\n");
    return 0;
}

// Closes the ports in reverse of the open order, ignores their results and always returns 0. The
// reset makes the next start return -1 until another open succeeds.
int ptp_task_novu_close()
{
    (void)ptp_dev_novu_close();
    (void)ptp_net_novu_close();
    (void)ptp_sys_linux_close();
    g_OpenResult = PTP_TASK_ERR_NOT_OPEN;
    ptp_log(PTP_LOG_LEVEL_LOG, "[LIBPTP](LOG)     ptp_task_novu_close finished\n");
    return 0;
}
