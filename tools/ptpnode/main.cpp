// ptpnode: the unit's PTP stack and host bridge on a real (usually namespaced) interface, its
// timing hardware simulated on the machine's realtime clock, for runs against other PTP
// implementations.
//
//   ptpnode --interface IF --address A [--offset-ns N] [--ppb P] [--master] [--seconds S]
//
// --address is the unit's IPv4 address on IF; --offset-ns starts the epoch N ns off realtime;
// --ppb runs the simulated oscillator P parts per billion fast (negative: slow); --master lets
// the node be a master (the stack opens slave-only); --seconds ends the run (default: at
// SIGINT or SIGTERM). Each second it prints "state=S offset=N true=N": the port state in the
// stack's numbering (8 SLAVE, 5 MASTER), the servo's last sample offset in ns, and the epoch
// minus CLOCK_REALTIME in ns. Each master the stack reports prints "master event=E clock=C
// address=A selected=F". The stack's log goes to /var/log/ptp.log under SOLLWIND_ROOT, or under
// a temporary root removed at exit. Needs CAP_NET_RAW and CAP_NET_BIND_SERVICE.
// Exit status: 0 done, 1 the interface could not be used, 64 usage.
#include "network/PtpControl.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/libptp/libptp.h"
#include "ptp_stack/src/arch/brantel_ll_api.h"
#include "ptp_stack/src/arch/ptp_sys_linux.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/MacTimestampBlock.h"
#include "simlogic/PacketStampTap.h"
#include "simlogic/PacketStampTapSocket.h"
#include "simlogic/PtpTimerBlock.h"
#include "simlogic/RealtimeClock.h"
#include "tools/ptpnode/PtpNodeWindow.h"
#include "xp/CIpAddress.h"
#include "xp/CMacAddress.h"
#include "xp/DeviceRoot.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>

namespace {

constexpr int EXIT_INTERFACE = 1;
constexpr int EXIT_USAGE = 64;
constexpr int64_t NS_PER_S = 1000000000;
constexpr size_t NAME_MAX_LENGTH = IFNAMSIZ - 1;

volatile std::sig_atomic_t g_Stop = 0;

void OnSignal(int)
{
    g_Stop = 1;
}

struct Options_t {
    std::string interfaceName;
    XP::CIpAddress address;
    int64_t offsetNs = 0;
    double ppb = 0;
    bool master = false;
    long seconds = -1;
};

int Usage()
{
    std::fprintf(stderr, "usage: ptpnode --interface IF --address A [--offset-ns N] [--ppb P] [--master] "
                         "[--seconds S]\n");
    return EXIT_USAGE;
}

bool ParseNumber(const char* text, long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = std::strtoll(text, &end, 10);
    return errno == 0 && end != text && *end == '\0';
}

bool Parse(int argc, char** argv, Options_t& o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--master") {
            o.master = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        long long number = 0;
        if (arg == "--interface") {
            o.interfaceName = value;
        } else if (arg == "--address") {
            o.address = XP::CIpAddress(value);
        } else if (arg == "--offset-ns" && ParseNumber(value, number)) {
            o.offsetNs = number;
        } else if (arg == "--ppb" && ParseNumber(value, number) && number > -1000000 && number < 1000000) {
            o.ppb = static_cast<double>(number);
        } else if (arg == "--seconds" && ParseNumber(value, number) && number >= 0) {
            o.seconds = static_cast<long>(number);
        } else {
            return false;
        }
    }
    return !o.interfaceName.empty() && o.address.IsUnicast();
}

bool InterfaceMac(const std::string& name, XP::CMacAddress& mac)
{
    if (name.size() > NAME_MAX_LENGTH) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    const bool ok = ::ioctl(fd, SIOCGIFHWADDR, &request) == 0;
    ::close(fd);
    if (!ok) {
        return false;
    }
    uint64_t value = 0;
    for (int i = 0; i < 6; ++i) {
        value = (value << 8) | static_cast<uint8_t>(request.ifr_hwaddr.sa_data[i]);
    }
    mac = XP::CMacAddress(value);
    return true;
}

int64_t RealtimeNs()
{
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * NS_PER_S + now.tv_nsec;
}

// The temporary device root, when SOLLWIND_ROOT names none; removed at exit.
class NodeRoot {
public:
    NodeRoot()
    {
        const char* given = std::getenv("SOLLWIND_ROOT");
        if (!given || !*given) {
            char pattern[] = "/tmp/ptpnode-XXXXXX";
            if (::mkdtemp(pattern)) {
                m_Temporary = pattern;
                XP::DeviceRoot::Set(m_Temporary);
            }
        }
        std::error_code ignored;
        std::filesystem::create_directories(XP::DeviceRoot::Resolve("/var/log"), ignored);
    }
    ~NodeRoot()
    {
        if (!m_Temporary.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_Temporary, ignored);
        }
    }

private:
    std::string m_Temporary;
};

void PrintMaster(void*, IBrantelInterface::BrantePtpMasterInfo_t& info,
                 IBrantelInterface::BrantelPtpMasterEventType_e event)
{
    std::printf("master event=%u clock=%016llx address=%s selected=%u\n", static_cast<unsigned>(event),
                static_cast<unsigned long long>(info.clockIdentity),
                XP::CIpAddress(info.ptpmasterSrcIpAddress).ToString().c_str(), info.isSyncMaster);
    std::fflush(stdout);
}

// Under the stack's API lock, as its own calls change the core.
void PrepareStack(const Options_t& o)
{
    ptp_sys_get_sem_app();
    if (o.master) {
        (void)ptp_set_slaveOnly(0);
    }
    const int64_t epoch = RealtimeNs() + o.offsetNs;
    (void)brantel_ll_api.ptp.set_epoch_time(static_cast<uint32_t>(epoch / NS_PER_S),
                                            static_cast<uint32_t>(epoch % NS_PER_S), false);
    ptp_sys_put_sem_app();
}

// The epoch minus realtime, the epoch read between two realtime reads: the narrowest of a few
// such brackets, so that the epoch's lock, which the stack's thread holds at times, or a
// preemption between the reads does not show as tens of microseconds of offset on a loaded
// machine.
int64_t TrueOffsetNs(SimLogic::PtpTimerBlock& timer)
{
    constexpr int READS = 5;
    int64_t offset = 0;
    int64_t narrowest = std::numeric_limits<int64_t>::max();
    for (int i = 0; i < READS; ++i) {
        const int64_t before = RealtimeNs();
        const SimLogic::PtpTimerBlock::Epoch_t epoch = timer.Epoch();
        const int64_t after = RealtimeNs();
        if (after - before < narrowest) {
            narrowest = after - before;
            offset = static_cast<int64_t>(epoch.seconds) * NS_PER_S + epoch.nanoseconds - (before + narrowest / 2);
        }
    }
    return offset;
}

void Report(PtpControl& control, SimLogic::PtpTimerBlock& timer)
{
    uint32_t state = 0;
    (void)libptp_get_ptp_state(&state);
    int32_t seconds = 0;
    int32_t nanoseconds = 0;
    control.GetSampleOffset(seconds, nanoseconds);
    const int64_t trueOffset = TrueOffsetNs(timer);
    std::printf("state=%u offset=%lld true=%lld\n", state,
                static_cast<long long>(static_cast<int64_t>(seconds) * NS_PER_S + nanoseconds),
                static_cast<long long>(trueOffset));
    std::fflush(stdout);
}

int Run(const Options_t& o)
{
    XP::CMacAddress mac;
    auto socket = std::make_unique<SimLogic::PacketStampTapSocket>(o.interfaceName);
    if (!socket->IsOpen() || !InterfaceMac(o.interfaceName, mac)) {
        std::fprintf(stderr, "ptpnode: cannot use interface %s\n", o.interfaceName.c_str());
        return EXIT_INTERFACE;
    }
    NodeRoot root;
    PtpNodeWindow memory;
    SimLogic::LogicWindow window(memory);
    auto clock = std::make_shared<SimLogic::RealtimeClock>();
    auto timer = std::make_shared<SimLogic::PtpTimerBlock>(clock);
    timer->SetOscillatorError(o.ppb * 1e-9);
    auto tap = std::make_shared<SimLogic::PacketStampTap>(std::make_shared<SimLogic::MacTimestampBlock>(), timer, clock,
                                                          std::move(socket));
    if (!window.Attach(tap) || !window.Attach(timer)) {
        return EXIT_INTERFACE;
    }
    PtpControl control(window);
    control.SubscribeMasterCbFunc(PrintMaster, &control);
    // The MAC first, so the protocol opens with its clock identity; the epoch is set before the
    // first Announce can make the node a slave.
    control.SetIpAddress(o.address, mac);
    control.StartSynchronization(o.interfaceName, 0);
    PrepareStack(o);
    const auto start = std::chrono::steady_clock::now();
    for (long second = 1; !g_Stop && (o.seconds < 0 || second <= o.seconds); ++second) {
        std::this_thread::sleep_until(start + std::chrono::seconds(second));
        Report(control, *timer);
    }
    control.StopSynchronization();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    Options_t options;
    if (!Parse(argc, argv, options)) {
        return Usage();
    }
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    return Run(options);
}
