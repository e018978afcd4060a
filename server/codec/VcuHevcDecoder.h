#pragma once
// The hardware decoder for HEVC streams behind the media framework's decoder interface; the
// framework's delay and dropped-frame subscriptions stay with the framework.
#include "cmf/HevcDecoder.h"
#include "codec/VcuDecoder.h"

class VcuHevcDecoder : public Cmf::HevcDecoder {
public:
    VcuHevcDecoder() : m_Decoder(Vcu::CODEC_HEVC) {}

    void Configure(const Config_t& config) override { m_Decoder.Configure(config); }
    void PutAu(const Cmf::VideoAccessUnit& au) override { m_Decoder.PutAu(au); }
    void Subscribe(const PictureFunctor& receiver) override { m_Decoder.Subscribe(receiver); }
    void Unsubscribe(const PictureFunctor& receiver) override { m_Decoder.Unsubscribe(receiver); }
    void Drain() override { (void)m_Decoder.Drain(); }
    void AllowInputBlocking(bool allow) override { m_Decoder.AllowInputBlocking(allow); }

private:
    VcuDecoder m_Decoder;
};
