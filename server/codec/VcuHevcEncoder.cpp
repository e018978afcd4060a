/*
 * Exposes a VcuEncoder built for HEVC behind the framework's encoder interface, forwarding
 * configuration, pictures, access-unit subscriptions, start, drain and input blocking to it
 * unchanged.
 */
#include "codec/VcuHevcEncoder.h"

#include "codec/VcuEncoder.h"

VcuHevcEncoder::VcuHevcEncoder() : m_Encoder(std::make_unique<VcuEncoder>(Vcu::CODEC_HEVC))
{
}

VcuHevcEncoder::~VcuHevcEncoder() = default;

void VcuHevcEncoder::Configure(const VideoEncoderConfig_t& config)
{
    m_Encoder->Configure(config);
}

void VcuHevcEncoder::PutPicture(const Cmf::Picture& picture)
{
    m_Encoder->PutPicture(picture);
}

// Closed-caption packets are accepted and discarded; the delay subscriptions below likewise do
// nothing.
void VcuHevcEncoder::ReceiveCc(const Cmf::CcPacket_t&)
{
}

void VcuHevcEncoder::Subscribe(const AccessUnitFunctor& receiver)
{
    m_Encoder->Subscribe(receiver);
}

void VcuHevcEncoder::Unsubscribe(const AccessUnitFunctor& receiver)
{
    m_Encoder->Unsubscribe(receiver);
}

void VcuHevcEncoder::SubscribeDelay(const DelayFunctor&)
{
}

void VcuHevcEncoder::UnsubscribeDelay(const DelayFunctor&)
{
}

void VcuHevcEncoder::Start()
{
    m_Encoder->Start();
}

void VcuHevcEncoder::Drain()
{
    m_Encoder->Drain();
}

void VcuHevcEncoder::AllowInputBlocking(bool allow)
{
    m_Encoder->AllowInputBlocking(allow);
}
