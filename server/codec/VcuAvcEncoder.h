#pragma once
// The hardware encoder (codec/VcuEncoder.h) behind the framework's Avc encoder interface: every
// call is forwarded to the one VcuEncoder it owns; delay subscriptions and closed captions are
// not carried. Threads and failures are VcuEncoder's.
#include "cmf/AvcEncoder.h"

#include <memory>

class VcuEncoder;

class VcuAvcEncoder : public Cmf::AvcEncoder {
public:
    VcuAvcEncoder();
    ~VcuAvcEncoder() override;

    void Configure(const VideoEncoderConfig_t& config) override;
    void PutPicture(const Cmf::Picture& picture) override;
    void ReceiveCc(const Cmf::CcPacket_t& packet) override;
    void Subscribe(const AccessUnitFunctor& receiver) override;
    void Unsubscribe(const AccessUnitFunctor& receiver) override;
    void SubscribeDelay(const DelayFunctor& receiver) override;
    void UnsubscribeDelay(const DelayFunctor& receiver) override;
    void Start() override;
    void Drain() override;
    void AllowInputBlocking(bool allow) override;

    VcuEncoder& Encoder() { return *m_Encoder; }

private:
    std::unique_ptr<VcuEncoder> m_Encoder;
};
