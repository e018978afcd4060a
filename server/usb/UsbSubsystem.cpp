/*
 * Owns the USB side of the server: a private schedule named "usb" run by its own data-engine
 * thread, plus exactly one USB/IP side chosen by the unit mode. A receiver builds the export side
 * and relays its status reports to this object's own subscribers. Any other mode builds the import
 * side, whose device lists feed the gadget processor. Teardown stops the schedule before the
 * sides, then frees the objects in reverse dependency order.
 */
#include "usb/UsbSubsystem.h"

#include "core/CommonInterface.h"
#include "csf/CCsfServer.h"
#include "csf/CDbThread.h"
#include "csf/CServerDataEngine.h"
#include "usb/GadgetProcessor.h"
#include "usb/UsbIpClient.h"
#include "usb/UsbIpServer.h"
#include "xp/CSchedule.h"
#include "xp/CThread.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

namespace {

constexpr const char* REQUESTER = "csf.server";

} // namespace

UsbSubsystem::UsbSubsystem(CSF::CCsfServer& server, XP::CSchedule& /*sharedSchedule*/)
    : m_Log(log4cpp::Category::getInstance("sw.usbsubsystem")), m_Schedule(std::make_unique<XP::CSchedule>("usb"))
{
    // The thread's work is the schedule's ProcessSchedule, so every action the sides post to
    // m_Schedule runs on this thread; it is started before either side exists so that their first
    // posts are processed.
    m_ScheduleThread = std::make_unique<CSF::CDbThread>(
        server.GetDataEngine(), [this] { return m_Schedule->ProcessSchedule(); }, XP::CThread::GetPriority(),
        "SW-UsbSchedule", XP::CThread::GetPolicy());
    (void)m_ScheduleThread->Run();

    const UnitMode_e mode = CommonInterface::GetUnitMode(server.GetDataEngine(), m_Log);
    // Only UNIT_MODE_RECEIVER builds the export side; every other value returned here builds the
    // import side.
    if (mode == UNIT_MODE_RECEIVER) {
        m_UsbIpServer = std::make_unique<UsbIpServer>(server, *m_Schedule);
        // Subscribed before StartServer so the first status report already reaches
        // UpdateUsbIpServerStatus.
        m_UsbIpServer->SubscribeUsbStatus(StatusSubscriber(this, &UsbSubsystem::UpdateUsbIpServerStatus));
        m_UsbIpServer->StartServer();
    } else {
        m_UsbIpClient = std::make_unique<UsbIpClient>(server, *m_Schedule);
        m_GadgetProcessor = std::make_unique<GadgetProcessor>(*m_Schedule);
        // The unit model is read as text from the data engine's instance ".0" and handed over
        // before the client starts producing lists.
        m_GadgetProcessor->SetUnitModel(
            server.GetDataEngine().GetVar(REQUESTER, "unitModel", CSF::COid(".0")).Val().ToString());
        // Wired before StartClient so the gadget processor receives every device list from the
        // first one on.
        m_UsbIpClient->SubscribeDeviceList(
            UsbIpClient::DeviceListSubscriber(m_GadgetProcessor.get(), &GadgetProcessor::GetUsbDeviceList));
        m_UsbIpClient->StartClient();
    }
}

UsbSubsystem::~UsbSubsystem()
{
    // No posted action may run into a side that is stopping or gone.
    m_Schedule->Stop();
    // Cancelled only after Stop, so the thread cannot pick up new work while the sides below are
    // stopped.
    m_ScheduleThread->Cancel();
    if (m_UsbIpServer) {
        m_UsbIpServer->StopServer();
        // The functor is rebuilt from the same object and member that were subscribed in the
        // constructor.
        m_UsbIpServer->UnsubscribeUsbStatus(StatusSubscriber(this, &UsbSubsystem::UpdateUsbIpServerStatus));
    }
    if (m_UsbIpClient) {
        m_UsbIpClient->StopClient();
        m_UsbIpClient->UnsubscribeDeviceList(
            UsbIpClient::DeviceListSubscriber(m_GadgetProcessor.get(), &GadgetProcessor::GetUsbDeviceList));
    }
    m_StatusSubscribers.Clear();
    // The gadget processor goes first, after the client has dropped its subscriber to it; the
    // schedule goes last because both sides and the thread were built on it.
    m_GadgetProcessor.reset();
    m_UsbIpClient.reset();
    m_UsbIpServer.reset();
    m_ScheduleThread.reset();
    m_Schedule.reset();
}

void UsbSubsystem::SubscribeUsbIpServerStatus(const StatusSubscriber& subscriber)
{
    m_StatusSubscribers.Subscribe(subscriber);
}

void UsbSubsystem::UnsubscribeUsbIpServerStatus(const StatusSubscriber& subscriber)
{
    (void)m_StatusSubscribers.Unsubscribe(subscriber);
}

void UsbSubsystem::UpdateUsbIpServerStatus()
{
    // Subscribers run on whichever thread called this, which is the export side's notification
    // thread.
    m_StatusSubscribers.Fire();
}
