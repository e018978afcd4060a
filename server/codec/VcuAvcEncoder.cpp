/*
 * Presents one VcuEncoder, built for AVC and owned through a unique pointer, behind the
 * framework's AVC encoder interface. Each call is passed straight through to it, while
 * closed-caption packets and delay subscriptions are accepted and dropped.
 */
#include "codec/VcuAvcEncoder.h"

#include "codec/VcuEncoder.h"

VcuAvcEncoder::VcuAvcEncoder() : m_Encoder(std::make_unique<VcuEncoder>(Vcu::CODEC_AVC))
{
}

// Defined here, where VcuEncoder is a complete type, so that the unique pointer can destroy it.
VcuAvcEncoder::~VcuAvcEncoder() = default;

void VcuAvcEncoder::Configure(const VideoEncoderConfig_t& config)
{
    m_Encoder->Configure(config);
}

void VcuAvcEncoder::PutPicture(const Cmf::Picture& picture)
{
    m_Encoder->PutPicture(picture);
}

void VcuAvcEncoder::ReceiveCc(const Cmf::CcPacket_t&)
{
}

void VcuAvcEncoder::Subscribe(const AccessUnitFunctor& receiver)
{
    m_Encoder->Subscribe(receiver);
}

void VcuAvcEncoder::Unsubscribe(const AccessUnitFunctor& receiver)
{
    m_Encoder->Unsubscribe(receiver);
}

void VcuAvcEncoder::SubscribeDelay(const DelayFunctor&)
{
}

void VcuAvcEncoder::UnsubscribeDelay(const DelayFunctor&)
{
}

void VcuAvcEncoder::Start()
{
    m_Encoder->Start();
}

void VcuAvcEncoder::Drain()
{
    m_Encoder->Drain();
}

void VcuAvcEncoder::AllowInputBlocking(bool allow)
{
    m_Encoder->AllowInputBlocking(allow);
}
