// Process entry: tidy up after earlier runs, configure logging, build the one server and
// wait until the process is told to stop.
#include "core/CoreDumpPruner.h"
#include "core/SollwindServer.h"
#include "csf/CDebugLogConfig.h"
#include "csf/CInstanceLock.h"
#include "csf/CServerOpts.h"
#include "hal/FpgaMemAdapter.h"
#include "mdio/MdioCommunicator.h"
#include "mem/MemAdapter.h"
#include "simchips/SimChipBus.h"
#include "simlogic/LogicSetup.h"
#include "simlogic/LogicWindow.h"
#include "simlogic/MdioPhyBlock.h"
#include "simlogic/ModelRegistry.h"
#include "xp/CDaemon.h"
#include "xp/CFs.h"
#include "xp/CRemoteDownload.h"
#include "xp/DeviceRoot.h"

#include <log4cpp/Category.hh>

#include <iostream>
#include <memory>
#include <set>

int main(int argc, char** argv)
{
    // A stop asked for while the server is still being set up is kept until the daemon
    // waits for it, so start-up always ends in an orderly shutdown.
    XP::CDaemon::BlockStopSignals();
    // One server per root: a second one would take the socket over and save the same files
    // while the first still runs. Checked before anything of the first one is touched.
    CSF::CInstanceLock instance;
    if (!instance.Acquire()) {
        std::cerr << "sollwind-server: " << instance.GetError() << "\n";
        return 1;
    }
    CoreDumpPruner::Prune(XP::DeviceRoot::Resolve("/mnt/media/.coredump/"));
    XP::CFs::DelFile(XP::DeviceRoot::Resolve("/tmp/CSF.in"));

    auto options = std::make_unique<CSF::CServerOpts>(argc, argv, "", "");
    if (options->IsHelpRequested() || !options->IsValid()) {
        if (!options->IsValid()) {
            std::cerr << options->GetError() << "\n";
        }
        std::cerr << options->GetUsage();
        return options->IsValid() ? 0 : 2;
    }
    auto logConfig = std::make_unique<CSF::CDebugLogConfig>(options->GetLogConfigPath());
    log4cpp::Category& log = log4cpp::Category::getInstance("sw.server.main");

    // A simulated unit's root may name behavioural models of the logic's blocks, which then
    // answer the drivers in front of the plain memory file. A unit never has that file.
    std::unique_ptr<MemAdapter> simulatedMemory;
    std::unique_ptr<SimLogic::LogicWindow> simulatedLogic;
    if (SimLogic::LogicSetup::IsConfigured()) {
        simulatedMemory =
            std::make_unique<MemAdapter>(FpgaMemAdapter::FPGA_BASE_ADDR, FpgaMemAdapter::FPGA_WINDOW_SIZE);
        simulatedLogic = SimLogic::LogicSetup::Build(*simulatedMemory, SimLogic::ModelRegistry::BuiltIn());
        FpgaMemAdapter::Instance().SetWindowOverride(simulatedLogic.get());
        // The unit's three PHYs hang on the MDIO bus of MAC 0 (0xFF0B0000) at addresses 1, 3
        // and 5; the buses of the other MACs are empty.
        MdioCommunicator::SetWindowFactory([](uint32_t base, uint32_t) -> std::shared_ptr<IMemAdapter> {
            constexpr uint32_t MAC0_BASE = 0xFF0B0000;
            return std::make_shared<SimLogic::MdioPhyBlock>(base == MAC0_BASE ? std::set<uint32_t>{1, 3, 5}
                                                                              : std::set<uint32_t>{});
        });
    }

    // Its bridge chips likewise: the simulated buses go in before the server opens the real ones.
    std::unique_ptr<SimChips::SimChipBus> simulatedChips;
    if (SimChips::SimChipBus::IsConfigured()) {
        simulatedChips = SimChips::SimChipBus::Install();
    }

    auto daemon = std::make_unique<XP::CDaemon>(options->IsForeground(), options->GetDaemonName());
    log.debug("Starting server.");
    auto server = std::make_unique<SollwindServer>(*options);

    daemon->Block();
    log.notice("exiting");
    // Downloads first: workers still forking wget for queued locations would hold the
    // components' teardown back for as long as the queue lasts.
    XP::CRemoteDownload::StopAll();
    server.reset();
    if (simulatedLogic) {
        FpgaMemAdapter::Instance().SetWindowOverride(nullptr);
        MdioCommunicator::SetWindowFactory(nullptr);
    }
    simulatedChips.reset();
    simulatedLogic.reset();
    simulatedMemory.reset();
    daemon.reset();
    logConfig.reset();
    options.reset();
    return 0;
}
