#pragma once
// The hardware decoder for AVC streams behind the media framework's decoder interface; the
// framework's delay and dropped-frame subscriptions stay with the framework.
#include "cmf/AvcDecoder.h"
#include "codec/VcuDecoder.h"

class VcuAvcDecoder : public Cmf::AvcDecoder {
public:
    VcuAvcDecoder() : m_Decoder(Vcu::CODEC_AVC) {}

    void Configure(const Config_t& config) override { m_Decoder.Configure(config); }
    void PutAu(const Cmf::VideoAccessUnit& au) override { m_Decoder.PutAu(au); }
    void Subscribe(const PictureFunctor& receiver) override { m_Decoder.Subscribe(receiver); }
    void Unsubscribe(const PictureFunctor& receiver) override { m_Decoder.Unsubscribe(receiver); }
    void Drain() override { (void)m_Decoder.Drain(); }
    void AllowInputBlocking(bool allow) override { m_Decoder.AllowInputBlocking(allow); }

private:
    VcuDecoder m_Decoder;
};
