#pragma once
// The mapped exchange area of the Dante platform process: the main segment with its header and
// pacing subheader, and the Tx and Rx channel areas (in the main segment, or in the two segments
// "<name>Tx" and "<name>Rx"). The layout is read once at connect; a later change needs a new
// connect. Every channel area is checked to lie in its segment at connect, so a channel buffer
// whose ring fits its stride never leaves a mapping. Used by one thread at a time (the endpoint's
// worker); a failed connect leaves everything disconnected.
#include "audio/dante/SharedMemory.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Dante {

struct buffers_header;
struct timing_object_subheader;

class Buffers {
public:
    Buffers() = default;
    ~Buffers();
    Buffers(const Buffers&) = delete;
    Buffers& operator=(const Buffers&) = delete;

    // 0, or an error number: 114 when connected already, the segments' own errors (22 for a
    // bad name, 11 for a segment not yet sized), 75 (value too large) when the header, the
    // subheader with its name, or a channel area (channels x stride from its offset) does not fit
    // in its segment.
    int connect(const std::string& name, bool globalNamespace);
    void disconnect();
    bool isConnected() const { return m_Connected; }
    bool isGlobalNamespace() const { return m_GlobalNamespace; }

    // Null when not connected.
    buffers_header* getHeader() const { return m_Header; }
    // Null when not connected or when the header names no subheader.
    timing_object_subheader* getTimingObjectSubheader() const { return m_TimingSubheader; }
    // First sample of a channel buffer; null for an index at or above the channel count.
    int32_t* getDanteTxChannel(size_t index) const;
    int32_t* getDanteRxChannel(size_t index) const;
    size_t getTxChannelCount() const { return m_TxChannels.size(); }
    size_t getRxChannelCount() const { return m_RxChannels.size(); }
    // The stride the channel pointers were laid out with: the bytes each channel buffer may use.
    uint32_t getChannelStride() const { return m_ChannelStride; }

private:
    int connectAreas(const std::string& name);
    int layOut(std::vector<int32_t*>& channels, const SharedMemory& segment, uint32_t offset, uint32_t count);

    bool m_GlobalNamespace = false;
    SharedMemory m_Main;
    SharedMemory m_Tx;
    SharedMemory m_Rx;
    buffers_header* m_Header = nullptr;
    timing_object_subheader* m_TimingSubheader = nullptr;
    std::vector<int32_t*> m_TxChannels;
    std::vector<int32_t*> m_RxChannels;
    uint32_t m_ChannelStride = 0;
    bool m_Connected = false;
};

} // namespace Dante
