/*
 * Maps the Dante segments and checks the header, the subheader and each channel area against the
 * size of its segment. It then builds tables of pointers to the channels. connect maps the main
 * segment, checks the subheader and runs connectAreas, in that order. Any failure calls
 * disconnect, so a partial mapping never stays behind.
 */
#include "audio/dante/Buffers.h"

#include "audio/dante/DanteLayout.h"

#include <cerrno>
#include <cstring>

namespace Dante {
namespace {

// The subheader's name must end (NUL) inside its field and inside the segment.
bool SubheaderFits(const uint8_t* base, size_t segmentSize, uint32_t offset)
{
    // The offset is compared with the size first so the subtraction cannot wrap. For a 104-byte
    // segment with offset 100, only 4 bytes remain, fewer than the 9 required, so it is refused.
    if (offset > segmentSize || segmentSize - offset < TIMING_SUBHEADER_MIN_BYTES) {
        return false;
    }
    const size_t nameOffset = offset + offsetof(timing_object_subheader, object_name);
    // The NUL search is limited to the 252-byte field and to the end of the segment, whichever
    // comes first.
    size_t room = segmentSize - nameOffset;
    if (room > sizeof(timing_object_subheader::object_name)) {
        room = sizeof(timing_object_subheader::object_name);
    }
    return std::memchr(base + nameOffset, '\0', room) != nullptr;
}

} // namespace

Buffers::~Buffers()
{
    disconnect();
}

int Buffers::connect(const std::string& name, bool globalNamespace)
{
    // m_Header is set only after a successful map, so a non-null value means this object is
    // already connected.
    if (m_Header) {
        return EALREADY;
    }
    m_GlobalNamespace = globalNamespace;
    int error = m_Main.connect(name, globalNamespace);
    // A segment smaller than the 104-byte header cannot be read safely and is refused.
    if (error == 0 && m_Main.size() < sizeof(buffers_header)) {
        error = EOVERFLOW;
    }
    if (error != 0) {
        disconnect();
        return error;
    }
    auto* base = static_cast<uint8_t*>(m_Main.get());
    m_Header = reinterpret_cast<buffers_header*>(base);
    const uint32_t timingOffset = m_Header->timing_offset;
    // An offset of 0 means there is no subheader; the pointer stays null and Runner falls back to
    // polling.
    if (timingOffset != 0) {
        if (!SubheaderFits(base, m_Main.size(), timingOffset)) {
            disconnect();
            return EOVERFLOW;
        }
        m_TimingSubheader = reinterpret_cast<timing_object_subheader*>(base + timingOffset);
    }
    error = connectAreas(name);
    if (error != 0) {
        disconnect();
        return error;
    }
    m_Connected = true;
    return 0;
}

int Buffers::connectAreas(const std::string& name)
{
    // Offsets, stride and counts are taken once, so the checks and the pointers agree.
    const buffers_header header = *m_Header;
    // Stored before layOut, which lays out the channel pointers with it.
    m_ChannelStride = header.channel_stride;
    const SharedMemory* txSegment = &m_Main;
    const SharedMemory* rxSegment = &m_Main;
    // The Tx segment is mapped before the Rx segment; an error from either is returned, and
    // connect then unmaps everything.
    if (header.flags & FLAG_SPLIT_SEGMENTS) {
        int error = m_Tx.connect(name + "Tx", m_GlobalNamespace);
        if (error == 0) {
            error = m_Rx.connect(name + "Rx", m_GlobalNamespace);
        }
        if (error != 0) {
            return error;
        }
        txSegment = &m_Tx;
        rxSegment = &m_Rx;
    }
    const int error = layOut(m_TxChannels, *txSegment, header.tx_offset, header.tx_channels);
    // The Rx area is laid out only if the Tx area succeeded.
    return error != 0 ? error : layOut(m_RxChannels, *rxSegment, header.rx_offset, header.rx_channels);
}

int Buffers::layOut(std::vector<int32_t*>& channels, const SharedMemory& segment, uint32_t offset, uint32_t count)
{
    // A zero count leaves the table empty, which it already is after a disconnect.
    if (count == 0) {
        return 0;
    }
    // Every channel may use its whole stride; computed wide, so no product wraps into range.
    const uint64_t end = uint64_t{offset} + uint64_t{count} * m_ChannelStride;
    // Example: an offset of 1024 with 8 channels and a 4096-byte stride ends at 33792, so the
    // segment must be at least that large.
    if (end > segment.size()) {
        return EOVERFLOW;
    }
    auto* area = static_cast<uint8_t*>(segment.get()) + offset;
    channels.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        channels[i] = reinterpret_cast<int32_t*>(area + size_t{i} * m_ChannelStride);
    }
    return 0;
}

// Every member is reset to its initial value, so the same call serves failed connects, repeated
// calls and the destructor.
void Buffers::disconnect()
{
    m_Main.disconnect();
    m_Tx.disconnect();
    m_Rx.disconnect();
    m_Header = nullptr;
    m_TimingSubheader = nullptr;
    m_TxChannels.clear();
    m_RxChannels.clear();
    m_ChannelStride = 0;
    m_Connected = false;
}

int32_t* Buffers::getDanteTxChannel(size_t index) const
{
    return index < m_TxChannels.size() ? m_TxChannels[index] : nullptr;
}

int32_t* Buffers::getDanteRxChannel(size_t index) const
{
    return index < m_RxChannels.size() ? m_RxChannels[index] : nullptr;
}

} // namespace Dante
