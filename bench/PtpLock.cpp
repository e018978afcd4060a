// Lock of the unit's PTP stack against ptp4l as the reference slave, in one run. Three network
// namespaces on one bridge: ptp4l as grandmaster (software time stamps, master only, free
// running, so it never touches the machine's clock), ptpnode (the unit's stack and host bridge
// on simulated timing hardware) as the slave under test, and ptp4l -s -S as the reference slave
// under PtpLockShim, a preloaded virtual CLOCK_REALTIME that the daemon reads and steers
// instead of the machine's; a second ptp4l -s -S with its linreg servo beside it. Both slaves start 5 ms off at +40 ppm
// and run 90 s; each reports its true offset (its clock minus realtime, which the grandmaster serves) once a second.
//
// Counters, ours and ptp4l's: the lock time (the first second from which the true offset stays
// below 10 us for 10 s; the whole run when it never does) and the RMS true offset over the last
// 30 s; and both ratios ours / ptp4l (its default PI servo). The linreg slave's figures show what
// of ptp4l's lock time is its PI servo's first, unlocked state. Needs root for the namespaces; skipped without, or
// without ptp4l.
#include "BriefRun.h"
#include "support/ChildProcess.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A brief run only shows that the lab starts and the slaves report.
const int RUN_SECONDS = Bench::FullOrBrief(90, 3);
constexpr size_t LOCK_HOLD_SECONDS = 10;
constexpr int64_t LOCK_LIMIT_NS = 10000;
constexpr size_t RMS_SECONDS = 30;
const char* const START_OFFSET_NS = "5000000";
const char* const START_PPB = "40000";
const char* const DOMAIN = "127";

using TestSupport::ChildProcess;

bool Ip(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess::Run(argv) == 0;
}

// The grandmaster's namespace holds the bridge; each node's eth0 is a veth whose other end is
// a bridge port there.
class LockLab {
public:
    LockLab()
        : m_Master("swbpl-m-" + std::to_string(::getpid())),
          m_Unit("swbpl-u-" + std::to_string(::getpid())),
          m_Reference("swbpl-r-" + std::to_string(::getpid())),
          m_Linreg("swbpl-l-" + std::to_string(::getpid()))
    {
        m_Up = Build();
    }
    ~LockLab()
    {
        for (const std::string* ns : {&m_Linreg, &m_Reference, &m_Unit, &m_Master}) {
            (void)Ip({"netns", "del", *ns});
        }
    }
    LockLab(const LockLab&) = delete;
    LockLab& operator=(const LockLab&) = delete;

    bool IsUp() const { return m_Up; }
    const std::string& Master() const { return m_Master; }
    const std::string& Unit() const { return m_Unit; }
    const std::string& Reference() const { return m_Reference; }
    const std::string& Linreg() const { return m_Linreg; }

private:
    bool Node(const std::string& ns, const std::string& port, const std::string& address)
    {
        return Ip({"-n", ns, "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns", m_Master}) &&
               Ip({"-n", m_Master, "link", "set", port, "master", "br0"}) &&
               Ip({"-n", m_Master, "link", "set", port, "up"}) &&
               Ip({"-n", ns, "addr", "add", address, "dev", "eth0"}) && Ip({"-n", ns, "link", "set", "eth0", "up"});
    }
    bool Build()
    {
        for (const std::string* ns : {&m_Master, &m_Unit, &m_Reference, &m_Linreg}) {
            if (!Ip({"netns", "add", *ns}) || !Ip({"-n", *ns, "link", "set", "lo", "up"})) {
                return false;
            }
        }
        // Snooping off: no querier here, and every node must hear the PTP groups.
        return Ip({"-n", m_Master, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}) &&
               Ip({"-n", m_Master, "link", "set", "br0", "up"}) && Node(m_Master, "pm", "10.9.0.1/24") &&
               Node(m_Unit, "pu", "10.9.0.2/24") && Node(m_Reference, "pr", "10.9.0.3/24") &&
               Node(m_Linreg, "pl", "10.9.0.4/24");
    }

    std::string m_Master;
    std::string m_Unit;
    std::string m_Reference;
    std::string m_Linreg;
    bool m_Up = false;
};

std::vector<std::string> Ptp4l(const std::string& ns, const std::vector<std::string>& env,
                               const std::vector<std::string>& extra)
{
    std::vector<std::string> argv = {"ip", "netns", "exec", ns, "env"};
    argv.insert(argv.end(), env.begin(), env.end());
    for (const char* arg : {"ptp4l", "-i", "eth0", "-4", "-S", "-m", "--logSyncInterval=-3", "--logAnnounceInterval=-2",
                            "--announceReceiptTimeout=3"}) {
        argv.emplace_back(arg);
    }
    argv.emplace_back(std::string("--domainNumber=") + DOMAIN);
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// ptp4l as a slave on the virtual clock, which writes its true offsets to DIR/NAME.true.
std::vector<std::string> ReferenceSlave(const std::string& ns, const std::string& shim, const std::string& dir,
                                        const std::string& name, std::vector<std::string> extra)
{
    extra.insert(extra.begin(), {"-s", "--uds_address=" + dir + "/" + name});
    return Ptp4l(ns,
                 {"LD_PRELOAD=" + shim, std::string("PTPLOCK_OFFSET_NS=") + START_OFFSET_NS,
                  std::string("PTPLOCK_PPB=") + START_PPB, "PTPLOCK_TRUE_FILE=" + dir + "/" + name + ".true"},
                 extra);
}

// The first RUN_SECONDS "true=N" values of a file, in order.
std::vector<int64_t> TrueOffsets(const std::string& path)
{
    std::ifstream in(path);
    std::vector<int64_t> values;
    std::string line;
    while (values.size() < static_cast<size_t>(RUN_SECONDS) && std::getline(in, line)) {
        const size_t at = line.find("true=");
        if (at != std::string::npos) {
            values.push_back(std::strtoll(line.c_str() + at + 5, nullptr, 10));
        }
    }
    return values;
}

struct Result_t {
    double lockSeconds;
    double rmsNs;
};

Result_t Evaluate(const std::vector<int64_t>& offsets)
{
    Result_t result{static_cast<double>(RUN_SECONDS), 0};
    for (size_t i = 0; i + LOCK_HOLD_SECONDS <= offsets.size(); ++i) {
        bool held = true;
        for (size_t j = i; j < i + LOCK_HOLD_SECONDS && held; ++j) {
            held = std::llabs(offsets[j]) < LOCK_LIMIT_NS;
        }
        if (held) {
            result.lockSeconds = static_cast<double>(i);
            break;
        }
    }
    const size_t first = offsets.size() > RMS_SECONDS ? offsets.size() - RMS_SECONDS : 0;
    double sum = 0;
    for (size_t i = first; i < offsets.size(); ++i) {
        sum += static_cast<double>(offsets[i]) * static_cast<double>(offsets[i]);
    }
    result.rmsNs = offsets.size() > first ? std::sqrt(sum / static_cast<double>(offsets.size() - first)) : 0;
    return result;
}

void BM_PtpLockAgainstPtp4l(benchmark::State& state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("the lab's network namespaces need root");
        return;
    }
    if (ChildProcess::FindProgram("ptp4l").empty()) {
        state.SkipWithError("ptp4l is not installed (scripts/setup installs linuxptp)");
        return;
    }
    const std::string dir = std::string(SOLLWIND_BINARY_DIR) + "/ptplock-" + std::to_string(::getpid());
    const std::string shim = std::string(SOLLWIND_BINARY_DIR) + "/PtpLockShim.so";
    const std::string ptpnode = std::string(SOLLWIND_BINARY_DIR) + "/ptpnode";
    if (::access(shim.c_str(), R_OK) != 0 || ::access(ptpnode.c_str(), X_OK) != 0) {
        state.SkipWithError("PtpLockShim.so or ptpnode is not built");
        return;
    }
    (void)ChildProcess::Run({"mkdir", "-p", dir});
    Result_t ours{};
    Result_t reference{};
    Result_t linreg{};
    for (auto _ : state) {
        LockLab lab;
        if (!lab.IsUp()) {
            state.SkipWithError("the lab's namespaces could not be made");
            return;
        }
        ChildProcess master(
            Ptp4l(lab.Master(), {}, {"--masterOnly=1", "--free_running=1", "--uds_address=" + dir + "/m"}),
            dir + "/master.log");
        ChildProcess unit({"ip", "netns", "exec", lab.Unit(), ptpnode, "--interface", "eth0", "--address", "10.9.0.2",
                           "--offset-ns", START_OFFSET_NS, "--ppb", START_PPB, "--seconds",
                           std::to_string(RUN_SECONDS)},
                          dir + "/unit.log");
        ChildProcess slave(ReferenceSlave(lab.Reference(), shim, dir, "reference", {}), dir + "/reference.log");
        ChildProcess linregSlave(ReferenceSlave(lab.Linreg(), shim, dir, "linreg", {"--clock_servo=linreg"}),
                                 dir + "/linreg.log");
        (void)unit.Wait(std::chrono::seconds(RUN_SECONDS + 10));
        (void)linregSlave.Stop();
        (void)slave.Stop();
        (void)master.Stop();
        ours = Evaluate(TrueOffsets(dir + "/unit.log"));
        reference = Evaluate(TrueOffsets(dir + "/reference.true"));
        linreg = Evaluate(TrueOffsets(dir + "/linreg.true"));
    }
    state.counters["lock_s"] = ours.lockSeconds;
    state.counters["ptp4l_lock_s"] = reference.lockSeconds;
    state.counters["lock_ratio"] = reference.lockSeconds > 0 ? ours.lockSeconds / reference.lockSeconds : 0;
    state.counters["rms_ns"] = ours.rmsNs;
    state.counters["ptp4l_rms_ns"] = reference.rmsNs;
    state.counters["rms_ratio"] = reference.rmsNs > 0 ? ours.rmsNs / reference.rmsNs : 0;
    state.counters["linreg_lock_s"] = linreg.lockSeconds;
    state.counters["linreg_rms_ns"] = linreg.rmsNs;
}

BENCHMARK(BM_PtpLockAgainstPtp4l)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
