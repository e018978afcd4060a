#pragma once
// Stand-in for the Xilinx frame-buffer synchronisation library (xvfbsync) over the sync IP
// device "/dev/xlnxsync0". It keeps the calling convention the drivers rely on (every call
// returns 0 on success, records are owned by the caller unless said otherwise) and does not
// touch hardware: it records each call, can be told to fail at a chosen call
// (vendor/xvfbsync/XvfbsyncStandIn.h), and succeeds otherwise.
#include <pthread.h>

#include <cstdint>

// Which errors the sync IP reported for a channel.
struct xvfbsync_err_status {
    uint8_t prod_sync_fail;
    uint8_t prod_watchdog;
    uint8_t cons_sync_fail;
    uint8_t cons_watchdog;
    uint8_t luma_diff;
    uint8_t chroma_diff;
};

// Status of a sync IP channel, updated by the library's interrupt handling. The error flag
// and the error part are read and cleared under the record's own lock.
struct xvfbsync_chan_status {
    pthread_mutex_t mutex;
    bool err;
    struct xvfbsync_err_status err_status;
};

struct xvfbsync_syncip_chan {
    int fd;
    uint32_t id;
    struct xvfbsync_chan_status* status; // set by populate, null before
};

struct xvfbsync_enc_sync_chan {
    struct xvfbsync_syncip_chan* syncip;
    uint32_t h_align;
    uint32_t v_align;
    bool enabled;
};

// Interrupt mask of a channel: one byte per interrupt source, 1 = masked.
struct xlnxsync_intr {
    uint8_t sources[10];
};

// A buffer handed to the sync IP: the DMA buffer, its FourCC and size, and two plane sets
// of offsets and pitches.
struct xvfbsync_xlnxll_plane_set {
    uint32_t luma_offset;
    uint32_t luma_pitch;
    uint32_t chroma_offset;
    uint32_t chroma_pitch;
};

struct xvfbsync_xlnxll_buf {
    uint32_t dmabuf_fd;
    uint32_t fourcc;
    uint32_t width;
    uint32_t height;
    struct xvfbsync_xlnxll_plane_set planes[2];
};

// Binds the channel record and its status record to the open device.
int xvfbsync_syncip_chan_populate(struct xvfbsync_syncip_chan* syncip, struct xvfbsync_chan_status* status,
                                  uint32_t fd);
int xvfbsync_enc_sync_chan_populate(struct xvfbsync_enc_sync_chan* enc, struct xvfbsync_syncip_chan* syncip,
                                    uint32_t h_align, uint32_t v_align);
int xvfbsync_enc_sync_chan_depopulate(struct xvfbsync_enc_sync_chan* enc);
int xvfbsync_enc_sync_chan_enable(struct xvfbsync_enc_sync_chan* enc);
int xvfbsync_enc_sync_chan_set_intr_mask(struct xvfbsync_enc_sync_chan* enc, struct xlnxsync_intr* mask);
// A zeroed buffer record, or null when out of memory.
struct xvfbsync_xlnxll_buf* xvfbsync_xlnxll_buf_new(void);
// Takes ownership of buf whatever the result.
int xvfbsync_enc_sync_chan_add_buffer(struct xvfbsync_enc_sync_chan* enc, struct xvfbsync_xlnxll_buf* buf);
int xvfbsync_syncip_reset_err_status(struct xvfbsync_enc_sync_chan* enc, struct xvfbsync_err_status* err_status);
