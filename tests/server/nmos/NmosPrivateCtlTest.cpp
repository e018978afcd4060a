// Private control and IS-11 EDID requests: the request to a peer that never answers ends at the
// time-out, peer addresses that are no plain IPv4 address and port send nothing, a POST to the
// node reaches the RestartEncoderStreamGop subscribers (spaced 300 ms apart, a sooner request
// held and served later), and the EDID an IS-11 client stores reaches the ApplyEdid
// subscribers while a path outside the EDID store does not.
#include "nmos/NmosSubsystemController.h"

#include "hal/Lt9611uxcControlHal.h"
#include "support/LogCapture.h"
#include "support/NmosControllerAccess.h"
#include "support/NmosControllerRig.h"
#include "support/NmosHttpClient.h"
#include "xp/CClock.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace NmosPrivateCtlTestFile {

namespace {

using Status_t = Nmos::NmosBroadcaster::PrivateCtlStatus_t;
using Is11Status_t = Nmos::NmosBroadcaster::Is11ConstraintsStatus_t;

// The log captures below record this category only, and every check matches a substring of the
// controller's lines within it.
const char* const LOG_CATEGORY = "sw.nmos.controller";

// Records what the controller delivers to a subscriber. The counter is atomic and the path list
// sits behind a mutex, so the test body can read either whichever thread the controller calls
// from.
struct Subscriber_t {
    std::atomic<int> restarts{0};
    std::mutex lock;
    std::vector<std::string> paths;

    void Restart() { ++restarts; }
    // Appends every path in arrival order, the empty string included, so tests can compare the
    // whole sequence.
    void Edid(const std::string& path)
    {
        std::lock_guard<std::mutex> guard(lock);
        paths.push_back(path);
    }
    // Returns a copy taken under the lock, so callers never read the vector while it grows.
    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> guard(lock);
        return paths;
    }
};

// A TCP listener on loopback that takes connections into its backlog and never answers.
class SilentListener {
public:
    // The zero-initialised address leaves sin_port at 0, so bind takes any free loopback port, and
    // getsockname reads that port back. If any step fails, m_Port stays 0, which the time-out test
    // asserts against. Connections are completed into the backlog of 4 but never accepted or
    // answered, so a client waits until its own time-out.
    SilentListener()
    {
        m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (m_Fd < 0 || ::bind(m_Fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(m_Fd, 4) != 0 ||
            ::getsockname(m_Fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            return;
        }
        m_Port = ntohs(address.sin_port);
    }
    // Closes the socket only if socket() succeeded.
    ~SilentListener()
    {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    // Copying is deleted so the descriptor is closed exactly once.
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    uint16_t Port() const { return m_Port; }

private:
    int m_Fd = -1;
    uint16_t m_Port = 0;
};

// m_First is subscribed to both restarts and EDID paths, and m_Second to restarts only. Restart
// counts on both therefore show that every restart subscriber is called.
class NmosPrivateCtlTest : public ::testing::Test {
protected:
    NmosPrivateCtlTest()
    {
        m_Controller = m_Rig.MakeController();
        m_Access = std::make_unique<NmosControllerAccess>(*m_Controller);
        m_Controller->SubscribeRestartEncoderStreamGop(
            NmosSubsystemController::RestartGopFunctor_t(&m_First, &Subscriber_t::Restart));
        m_Controller->SubscribeRestartEncoderStreamGop(
            NmosSubsystemController::RestartGopFunctor_t(&m_Second, &Subscriber_t::Restart));
        m_Controller->SubscribeApplyEdid(NmosSubsystemController::ApplyEdidFunctor_t(&m_First, &Subscriber_t::Edid));
    }
    // Resetting in the body destroys the controller, which holds functors pointing at m_First and
    // m_Second, before those members and m_Access are destroyed.
    ~NmosPrivateCtlTest() override { m_Controller.reset(); }
    CSF::CServerDataEngine& Engine() { return m_Rig.Csf().Engine(); }
    void Post(const std::string& message) { m_Controller->HandlePrivateCtl(Status_t{message, "10.0.0.62"}); }

    TestSupport::NmosControllerRig m_Rig;
    std::unique_ptr<NmosSubsystemController> m_Controller;
    std::unique_ptr<NmosControllerAccess> m_Access;
    Subscriber_t m_First;
    Subscriber_t m_Second;
};

TEST_F(NmosPrivateCtlTest, PeerThatNeverAnswersEndsAtTheTimeOut)
{
    SilentListener listener;
    ASSERT_NE(listener.Port(), 0);
    TestSupport::LogCapture log(LOG_CATEGORY);
    // With a 200 ms time-out, the bounds below show the call waited close to the time-out rather
    // than failing at once or hanging.
    m_Access->SetPrivateCtlTimeoutMs(200);
    const auto begin = std::chrono::steady_clock::now();
    m_Access->SendPrivateCtlHttpReq("127.0.0.1", std::to_string(listener.Port()), "ReStartVcuGop");
    const auto took = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(log.Contains("curl_easy_perform() failed: Timeout was reached"))
        << ::testing::PrintToString(log.Lines());
    EXPECT_GE(took, std::chrono::milliseconds(150));
    EXPECT_LT(took, std::chrono::seconds(3));
}

// Whatever a peer reported as its address goes into the URL only as a plain IPv4 address and
// port: anything else sends nothing.
TEST_F(NmosPrivateCtlTest, PeerAddressesThatAreNoPlainAddressAndPortSendNothing)
{
    struct Case_t {
        const char* ip;
        const char* port;
    };
    // Each pair breaks one rule: a path after the address, empty fields, a host name, a user part,
    // port 0, port 65536 above the 16-bit range, a path after the port, a leading space, or three
    // octets.
    const Case_t cases[] = {{"1.2.3.4/x", ""},       {"", ""},           {"localhost", "80"},
                            {"1.2.3.4@5.6.7.8", ""}, {"1.2.3.4", "0"},   {"1.2.3.4", "65536"},
                            {"1.2.3.4", "80/x"},     {"1.2.3.4", " 80"}, {"1.2.3", "80"}};
    TestSupport::LogCapture log(LOG_CATEGORY);
    for (const Case_t& c : cases) {
        // Cleared per case so each check sees only that case's lines.
        log.Clear();
        m_Access->SendPrivateCtlHttpReq(c.ip, c.port, "ReStartVcuGop");
        EXPECT_TRUE(log.Contains("private control not sent")) << c.ip << " " << c.port;
        // The absence of any curl_easy_perform line shows no request was attempted.
        EXPECT_FALSE(log.Contains("curl_easy_perform")) << c.ip << " " << c.port;
    }
}

TEST_F(NmosPrivateCtlTest, PostToTheNodeReachesEachSubscriberOnceAndOtherTextsOnlyTheLog)
{
    (void)Engine().UpdateVar("unitMode", ".0", "2");
    // The node serves on a free port, which GetPort reads back to build the URL.
    m_Access->UseFreePort();
    m_Controller->Start();
    ASSERT_TRUE(m_Access->Configurator().IsStarted());
    const std::string url =
        "http://127.0.0.1:" + std::to_string(m_Access->Configurator().GetPort()) + "/x-nmos-ext/privateCtl";
    TestSupport::LogCapture log(LOG_CATEGORY);
    TestSupport::NmosHttpClient client;
    // The lowercase text, the trailing space and the prefix each get 200, yet none restarts, so
    // only the exact text triggers a restart.
    for (const char* other : {"restartvcugop", "ReStartVcuGop ", "ReStart"}) {
        EXPECT_EQ(client.Request("POST", url, other).status, 200);
    }
    EXPECT_EQ(m_First.restarts, 0);
    EXPECT_EQ(client.Request("POST", url, "ReStartVcuGop").status, 200);
    EXPECT_EQ(m_First.restarts, 1);
    EXPECT_EQ(m_Second.restarts, 1);
    // The first POST is logged; the ones right after it are held back by the limit.
    EXPECT_EQ(log.Count("HandlePrivateCtl message = "), 1u);
    EXPECT_TRUE(log.Contains("HandlePrivateCtl message = restartvcugop from 127.0.0.1"))
        << ::testing::PrintToString(log.Lines());
}

TEST_F(NmosPrivateCtlTest, RequestsSoonerThan300MsAreServedOnceWhenTheSpacingIsOver)
{
    // Inside this scope, XP::CClock moves only through Advance, so the spacing is traced exactly.
    // The ten posts arrive at t 0 to 90. The first is served at once, and the other nine are held
    // as one restart due at t 300.
    XP::CManualClockScope clock;
    for (int i = 0; i < 10; ++i) {
        Post("ReStartVcuGop");
        XP::CClock::Advance(10);
    }
    EXPECT_EQ(m_First.restarts, 1);
    (void)m_Rig.Schedule().RunDue();
    EXPECT_EQ(m_First.restarts, 1);
    XP::CClock::Advance(199); // 299 ms after the first
    (void)m_Rig.Schedule().RunDue();
    EXPECT_EQ(m_First.restarts, 1);
    XP::CClock::Advance(1);
    (void)m_Rig.Schedule().RunDue();
    // At t 300 the nine held requests give exactly one restart for each subscriber.
    EXPECT_EQ(m_First.restarts, 2);
    EXPECT_EQ(m_Second.restarts, 2);
    XP::CClock::Advance(1000);
    (void)m_Rig.Schedule().RunDue();
    EXPECT_EQ(m_First.restarts, 2);
    // Long after, a request is served at once again.
    Post("ReStartVcuGop");
    // At t 1300 a full 1000 ms have passed since the last restart, so no spacing applies.
    EXPECT_EQ(m_First.restarts, 3);
}

// Unsubscribing functors for an object that was never subscribed must leave both existing
// subscriptions working.
TEST_F(NmosPrivateCtlTest, UnsubscribingAFunctorNeverSubscribedChangesNothing)
{
    Subscriber_t stranger;
    m_Controller->UnsubscribeRestartEncoderStreamGop(
        NmosSubsystemController::RestartGopFunctor_t(&stranger, &Subscriber_t::Restart));
    m_Controller->UnsubscribeApplyEdid(NmosSubsystemController::ApplyEdidFunctor_t(&stranger, &Subscriber_t::Edid));
    Post("ReStartVcuGop");
    // An empty EDID path is passed on to ApplyEdid as an empty string, not dropped.
    m_Controller->HandleIs11ConstraintsUpdate(Is11Status_t{"HDMI_Input.1", "", ""});
    EXPECT_EQ(m_First.restarts, 1);
    EXPECT_EQ(m_Second.restarts, 1);
    EXPECT_EQ(m_First.Paths(), std::vector<std::string>{""});
}

TEST_F(NmosPrivateCtlTest, BaseEdidPutThroughTheNodeReachesApplyEdid)
{
    const auto& root = m_Rig.Csf().Root();
    std::filesystem::create_directories(root("/srv/edid/upload"));
    CSF::CParam input = CSF::CParam::MakeObject();
    input["hdmiinputHotPlugStatus"] = CSF::CParam("1");
    // Adds a row for input .1 with hot plug status "1" before the node starts.
    ASSERT_TRUE(Engine().InsertRow("HdmiInput", ".0", ".1", input).Ok());
    (void)Engine().UpdateVar("unitMode", ".0", "2");
    m_Access->UseFreePort();
    m_Controller->Start();
    ASSERT_TRUE(m_Access->Configurator().IsStarted());
    // The reference EDID bytes are sent unchanged as an application/octet-stream body.
    const auto& edid = Lt9611uxcControlHal::ReferenceEdid();
    const std::string url = "http://127.0.0.1:" + std::to_string(m_Access->Configurator().GetPort()) +
                            "/x-nmos/streamcompatibility/v1.0/inputs/" +
                            m_Access->Configurator().GetResourceUuid("input", "HDMI_Input.1") + "/edid/base";
    TestSupport::NmosHttpClient client;
    const auto put = client.Request("PUT", url, std::string(edid.begin(), edid.end()), "application/octet-stream");
    ASSERT_EQ(put.status, 204) << put.body;
    // The subscriber receives the path without the rig root, and the file is named after the input
    // id.
    EXPECT_EQ(m_First.Paths(), std::vector<std::string>{"/srv/edid/upload/HDMI_Input.1.bin"});
}

TEST_F(NmosPrivateCtlTest, EdidPathsOutsideTheStoreAreDropped)
{
    const auto& root = m_Rig.Csf().Root();
    std::filesystem::create_directories(root("/srv/edid/upload"));
    std::filesystem::create_directories(root("/etc"));
    (void)root.WriteFile("/etc/x.bin", "not an EDID");
    // One symlink leads a directory out of the store and one links a file inside the store to a
    // file outside it, so both escape routes can be tested.
    std::filesystem::create_symlink(root("/etc"), root("/srv/edid/upload/out"));
    std::filesystem::create_symlink(root("/etc/x.bin"), root("/srv/edid/upload/link.bin"));
    TestSupport::LogCapture log(LOG_CATEGORY);
    for (const char* forged :
         {"/etc/passwd", "/srv/edid/../../etc/passwd.bin", "/srv/edid/upload/a.txt", "srv/edid/upload/a.bin",
          "/srv/edidx/a.bin", "/srv/edid/upload/out/x.bin", "/srv/edid/upload/link.bin"}) {
        m_Controller->HandleIs11ConstraintsUpdate(Is11Status_t{"HDMI_Input.1", "", forged});
    }
    EXPECT_TRUE(m_First.Paths().empty()) << ::testing::PrintToString(m_First.Paths());
    // Each of the seven paths is refused and logged: outside the store, escaping by "..", a wrong
    // extension, relative, a look-alike "edidx" prefix, through the directory link, and through
    // the file link.
    EXPECT_EQ(log.Count("not applied"), 7u);
    m_Controller->HandleIs11ConstraintsUpdate(Is11Status_t{"HDMI_Input.1", "", "/srv/edid/upload/../group1/a.bin"});
    m_Controller->HandleIs11ConstraintsUpdate(Is11Status_t{"HDMI_Input.1", "", ""});
    // The ".." path is delivered in normalised form, /srv/edid/group1/a.bin, so the store is
    // /srv/edid and not only its upload directory. The empty path follows in order.
    EXPECT_EQ(m_First.Paths(), (std::vector<std::string>{"/srv/edid/group1/a.bin", ""}));
}

// A flood of requests: whatever arrives, and whenever the held restart is served, restarts are
// at least 300 ms apart, and the last request of the burst is still served after it arrived.
TEST_F(NmosPrivateCtlTest, AFloodRestartsAtMostOncePer300MsAndServesItsLastRequest)
{
    XP::CManualClockScope clock;
    std::vector<uint64_t> restarts;
    m_Controller->SubscribeRestartEncoderStreamGop(
        NmosSubsystemController::RestartGopFunctor_t::FromCallable([&] { restarts.push_back(XP::CClock::NowMs()); }));
    const uint64_t begin = XP::CClock::NowMs();
    uint64_t last = 0;
    // 1500 ms of a request every millisecond; the schedule gets to run only every 7 ms, so
    // requests also arrive when a held restart is already due but not yet served.
    for (int ms = 0; ms < 1500; ++ms) {
        Post("ReStartVcuGop");
        last = XP::CClock::NowMs();
        // Running the schedule only every 7 ms leaves a held restart due but unserved while new
        // requests keep arriving.
        if (ms % 7 == 0) {
            (void)m_Rig.Schedule().RunDue();
        }
        XP::CClock::Advance(1);
    }
    // Advancing 300 ms after the burst lets the restart held for the last request fall due.
    XP::CClock::Advance(300);
    (void)m_Rig.Schedule().RunDue();
    ASSERT_GE(restarts.size(), 2u);
    for (size_t i = 1; i < restarts.size(); ++i) {
        EXPECT_GE(restarts[i] - restarts[i - 1], NmosSubsystemController::GOP_RESTART_SPACING_MS)
            << "restarts " << i - 1 << " and " << i << " at " << restarts[i - 1] - begin << " and "
            << restarts[i] - begin << " ms";
    }
    // The final restart must not come before the last request arrived.
    EXPECT_GE(restarts.back(), last);
    // With 300 ms spacing, 1500 / 300 + 2 = 7 restarts at most: five spaced intervals, plus the
    // first at once, plus the final held one.
    EXPECT_LE(restarts.size(), 1500u / NmosSubsystemController::GOP_RESTART_SPACING_MS + 2);
}

TEST_F(NmosPrivateCtlTest, AfterAHeldRestartIsServedTheNextRequestWaitsItsSpacingToo)
{
    XP::CManualClockScope clock;
    Post("ReStartVcuGop"); // t 0: at once
    XP::CClock::Advance(100);
    Post("ReStartVcuGop"); // t 100: held until 300
    XP::CClock::Advance(200);
    (void)m_Rig.Schedule().RunDue();
    // The request from t 100 is served when the schedule runs at t 300.
    ASSERT_EQ(m_First.restarts, 2);
    XP::CClock::Advance(10);
    // The spacing counts from t 300, when the held restart was served, not from t 100, when it
    // arrived. The next restart is therefore due at t 600.
    Post("ReStartVcuGop"); // t 310: only 10 ms after the held one was served
    EXPECT_EQ(m_First.restarts, 2);
    XP::CClock::Advance(289); // t 599
    (void)m_Rig.Schedule().RunDue();
    EXPECT_EQ(m_First.restarts, 2);
    XP::CClock::Advance(1); // t 600
    (void)m_Rig.Schedule().RunDue();
    EXPECT_EQ(m_First.restarts, 3);
}

TEST_F(NmosPrivateCtlTest, PostsAreLoggedAtMostOnceInTenSecondsWithTheCountHeldBack)
{
    XP::CManualClockScope clock;
    TestSupport::LogCapture log(LOG_CATEGORY);
    // All 20000 posts arrive at the same manual time. Only the first is logged, whatever its text.
    for (int i = 0; i < 20000; ++i) {
        Post(i % 2 == 0 ? "ReStartVcuGop" : "other");
    }
    EXPECT_EQ(log.Count("HandlePrivateCtl message = "), 1u);
    XP::CClock::Advance(9999);
    Post("ReStartVcuGop");
    EXPECT_EQ(log.Count("HandlePrivateCtl message = "), 1u);
    XP::CClock::Advance(1);
    Post("other");
    EXPECT_EQ(log.Count("HandlePrivateCtl message = "), 2u);
    // The count is 19999 from the loop plus the post at t 9999, which makes 20000. The line shows
    // the latest message, "other", with its sender.
    EXPECT_TRUE(log.Contains("HandlePrivateCtl message = other from 10.0.0.62 (20000 more held back)"))
        << ::testing::PrintToString(log.Lines());
}

} // namespace

} // namespace NmosPrivateCtlTestFile
