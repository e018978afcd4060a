// GET of the senders list of a node with six senders (two groups, video, audio and ancillary
// data, both legs each) over one libcurl keep-alive connection: rendering the documents under
// the node's lock and answering. The reference in the same run is the same HTTP server answering
// a prepared body of the same length, so the ratio of the two is the cost of the model.
#include "nmos/NmosConfigurator.h"
#include "nmos/NodeServer.h"
#include "support/NmosHttpClient.h"
#include "support/TempRoot.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void AddSenders(Nmos::NmosConfigurator& node)
{
    Nmos::Device_t device;
    device.deviceName = "R-KTX-4";
    node.UpdateDevice(Nmos::UPDATE_ADD, device, false);
    for (int group : {1, 2}) {
        const std::string g = std::to_string(group);
        Nmos::VideoSender_t video;
        video.deviceName = "R-KTX-4";
        video.id = "Video_sender." + g;
        video.primaryInterface = "eth0";
        video.secondaryInterface = "eth1";
        video.capabilities = R"({"constraint_sets": [{"urn:x-nmos:cap:format:media_type": {"enum": ["video/jxsv"]}}]})";
        video.tags["streamType"] = {"video"};
        node.UpdateVideoSender(Nmos::UPDATE_ADD, video, false, false);
        Nmos::AudioSender_t audio;
        audio.deviceName = "R-KTX-4";
        audio.id = "Audio_sender." + g;
        audio.tags["streamType"] = {"audio"};
        node.UpdateAudioSender(Nmos::UPDATE_ADD, audio, false, false);
        Nmos::AncSender_t anc;
        anc.deviceName = "R-KTX-4";
        anc.id = "Anc_sender." + g;
        node.UpdateAncSender(Nmos::UPDATE_ADD, anc, false);
    }
}

std::string SendersUrl(uint16_t port)
{
    return "http://127.0.0.1:" + std::to_string(port) + "/x-nmos/node/v1.3/senders/";
}

void BM_NodeApiSixSenders(benchmark::State& state)
{
    TestSupport::TempRoot root;
    Nmos::NmosConfigurator node;
    Nmos::GeneralConfig_t config;
    config.port = 0;
    node.SetGeneralConfig(config);
    AddSenders(node);
    if (!node.StartNmos()) {
        state.SkipWithError("node did not start");
        return;
    }
    TestSupport::NmosHttpClient client;
    size_t bytes = 0;
    for (auto _ : state) {
        const auto reply = client.Get(SendersUrl(node.GetPort()));
        if (reply.status != 200) {
            state.SkipWithError("GET failed");
            return;
        }
        bytes = reply.body.size();
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations());
}

// The same server with a handler that answers every list with one prepared body.
class PreparedBody : public Nmos::NodeServer::IHandler {
public:
    explicit PreparedBody(std::string body) : m_Body(std::move(body)) {}
    std::string Self() override { return m_Body; }
    std::string List(Nmos::NodeModel::Kind_e) override { return m_Body; }
    std::string One(Nmos::NodeModel::Kind_e, const std::string&) override { return m_Body; }
    void PrivateControl(const std::string&, const std::string&) override {}
    // The benchmark asks only for Node API lists; the other APIs are not served here.
    Nmos::NodeServer::Reply_t Connection(const std::string&, const std::string&, const std::string&) override
    {
        return {404, {}};
    }
    Nmos::NodeServer::Reply_t StreamCompatibility(const std::string&, const std::string&, const std::string&,
                                                  const std::string&) override
    {
        return {404, {}};
    }
    void Answered(const std::string&, const std::string&, const std::string&, unsigned) override {}

private:
    std::string m_Body;
};

void BM_PreparedBodySameLength(benchmark::State& state)
{
    std::string body;
    {
        TestSupport::TempRoot root;
        Nmos::NmosConfigurator node;
        AddSenders(node);
        Nmos::GeneralConfig_t config;
        config.port = 0;
        node.SetGeneralConfig(config);
        if (!node.StartNmos()) {
            state.SkipWithError("node did not start");
            return;
        }
        TestSupport::NmosHttpClient client;
        body = client.Get(SendersUrl(node.GetPort())).body;
    }
    PreparedBody handler(body);
    Nmos::NodeServer server(handler);
    if (!server.Start(0)) {
        state.SkipWithError("server did not start");
        return;
    }
    TestSupport::NmosHttpClient client;
    for (auto _ : state) {
        if (client.Get(SendersUrl(server.GetPort())).status != 200) {
            state.SkipWithError("GET failed");
            return;
        }
    }
    state.counters["body_bytes"] = static_cast<double>(body.size());
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(BM_NodeApiSixSenders)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PreparedBodySameLength)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
