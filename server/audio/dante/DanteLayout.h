#pragma once
// The byte layout of the Dante platform process's shared memory: the header at the start of the
// main segment and the subheader that names its pacing semaphore. The Dante process fixes this
// layout, so every offset is asserted below. Both sides write while the other reads and there is
// no lock: read the words the Dante process moves (`live`, `sequence`, `period_count`,
// `timestamp`) through `Dante::load`, once per use.
#include <cstddef>
#include <cstdint>

namespace Dante {

// All words little-endian; reserved words are the Dante process's own and are never written here.
// clang-format off
struct __attribute__((packed, aligned(8))) buffers_header {
    uint32_t live;                // non-zero while the Dante process serves the memory
    uint32_t reserved1[2];
    uint32_t flags;               // bit 0: the channel areas lie in the "Tx" and "Rx" segments
    uint32_t tx_offset;           // bytes, from the start of the area's segment
    uint32_t rx_offset;           // bytes, from the start of the area's segment
    uint32_t timing_offset;       // bytes from the start of this segment; 0: no subheader
    uint32_t sequence;            // odd while the header is rewritten
    uint32_t sample_rate;         // Hz
    uint32_t sample_format;       // passed on, not interpreted
    uint32_t samples_per_channel; // ring length of every channel buffer, in samples
    uint32_t channel_stride;      // bytes between two neighbouring channel buffers
    uint32_t tx_channels;
    uint32_t rx_channels;
    uint32_t reserved14[4];
    uint32_t samples_per_period;
    uint32_t reserved19;
    uint64_t period_count;        // the Dante process's position, in periods
    uint64_t reserved22;
    uint64_t timestamp;           // accompanies every received block
};
// clang-format on

constexpr uint32_t FLAG_SPLIT_SEGMENTS = 0x1;

static_assert(offsetof(buffers_header, live) == 0);
static_assert(offsetof(buffers_header, flags) == 12);
static_assert(offsetof(buffers_header, tx_offset) == 16);
static_assert(offsetof(buffers_header, rx_offset) == 20);
static_assert(offsetof(buffers_header, timing_offset) == 24);
static_assert(offsetof(buffers_header, sequence) == 28);
static_assert(offsetof(buffers_header, sample_rate) == 32);
static_assert(offsetof(buffers_header, sample_format) == 36);
static_assert(offsetof(buffers_header, samples_per_channel) == 40);
static_assert(offsetof(buffers_header, channel_stride) == 44);
static_assert(offsetof(buffers_header, tx_channels) == 48);
static_assert(offsetof(buffers_header, rx_channels) == 52);
static_assert(offsetof(buffers_header, samples_per_period) == 72);
static_assert(offsetof(buffers_header, period_count) == 80);
static_assert(offsetof(buffers_header, timestamp) == 96);
static_assert(sizeof(buffers_header) == 104);

// The semaphore's name runs to its NUL; the name field is given the longest name a POSIX
// semaphore can carry, and a name that does not end inside it (or inside the segment) is refused.
struct __attribute__((packed, aligned(4))) timing_object_subheader {
    uint32_t reserved0;
    uint32_t object_type; // 1: a named POSIX semaphore; anything else: poll
    char object_name[252];
};

constexpr uint32_t TIMING_OBJECT_SEMAPHORE = 1;
// What the subheader must hold at least: the two words and a name's terminating NUL.
constexpr size_t TIMING_SUBHEADER_MIN_BYTES = offsetof(timing_object_subheader, object_name) + 1;

static_assert(offsetof(timing_object_subheader, object_type) == 4);
static_assert(offsetof(timing_object_subheader, object_name) == 8);
static_assert(sizeof(timing_object_subheader) == 260);

// One read of a word the other process may be writing.
template <typename T>
T load(const T& word)
{
    return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

} // namespace Dante
