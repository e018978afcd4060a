/*
 * Implements the sync library as a recorder. Every entry point first logs its call into one shared
 * state, guarded by a single mutex, which also says whether the call must fail. Only after that
 * are null arguments checked, so a refused call still appears in the log. The channel records are
 * filled as the library would fill them. add_buffer frees the buffer at once and can post a queued
 * error into the channel's status record. The XvfbsyncStandIn functions reset, configure and read
 * that same state.
 */
#include "vendor/xvfbsync/xvfbsync.h"

#include "vendor/xvfbsync/XvfbsyncStandIn.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace {

// Shared by every entry point and by the control functions, and reached only through State. In
// failures, a count above 0 is the number of failures left, below 0 means fail until Reset, and 0
// means succeed. raiseError and error hold one pending error for the next successful add_buffer.
struct State_t {
    std::mutex mutex;
    std::vector<XvfbsyncStandIn::Call_t> calls;
    std::map<std::string, int> failures;
    bool raiseError = false;
    xvfbsync_err_status error{};
};

State_t& State()
{
    static State_t state;
    return state;
}

// Records the call and says whether it is to fail.
bool Record(XvfbsyncStandIn::Call_t call)
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    bool fail = false;
    // With FailCall(name, 2), the first two calls fail and leave the count at 0, so the third
    // succeeds. A count of -1 is never decremented. A failing call is still logged.
    if (auto failure = state.failures.find(call.name); failure != state.failures.end() && failure->second != 0) {
        fail = true;
        if (failure->second > 0) {
            --failure->second;
        }
    }
    state.calls.push_back(std::move(call));
    return fail;
}

// Turns a pointer into an integer so it fits in the call's scalar argument list.
int64_t Ptr(const void* p)
{
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(p));
}

} // namespace

int xvfbsync_syncip_chan_populate(xvfbsync_syncip_chan* syncip, xvfbsync_chan_status* status, uint32_t fd)
{
    // Record runs before the null checks, so an injected failure or a null argument both return -1
    // with nothing written.
    if (Record({"xvfbsync_syncip_chan_populate", {static_cast<int64_t>(fd)}, {}, {}}) || !syncip || !status) {
        return -1;
    }
    // The status mutex is initialised here; add_buffer later takes it to post an error, so
    // populate must come first.
    pthread_mutex_init(&status->mutex, nullptr);
    status->err = false;
    status->err_status = {};
    syncip->fd = static_cast<int>(fd);
    syncip->id = 0;
    syncip->status = status;
    return 0;
}

int xvfbsync_enc_sync_chan_populate(xvfbsync_enc_sync_chan* enc, xvfbsync_syncip_chan* syncip, uint32_t h_align,
                                    uint32_t v_align)
{
    if (Record({"xvfbsync_enc_sync_chan_populate", {h_align, v_align}, {}, {}}) || !enc || !syncip) {
        return -1;
    }
    enc->syncip = syncip;
    enc->h_align = h_align;
    enc->v_align = v_align;
    // A channel starts disabled until xvfbsync_enc_sync_chan_enable.
    enc->enabled = false;
    return 0;
}

int xvfbsync_enc_sync_chan_depopulate(xvfbsync_enc_sync_chan* enc)
{
    if (Record({"xvfbsync_enc_sync_chan_depopulate", {}, {}, {}}) || !enc) {
        return -1;
    }
    enc->enabled = false;
    enc->syncip = nullptr;
    return 0;
}

int xvfbsync_enc_sync_chan_enable(xvfbsync_enc_sync_chan* enc)
{
    if (Record({"xvfbsync_enc_sync_chan_enable", {}, {}, {}}) || !enc) {
        return -1;
    }
    enc->enabled = true;
    return 0;
}

int xvfbsync_enc_sync_chan_set_intr_mask(xvfbsync_enc_sync_chan* enc, xlnxsync_intr* mask)
{
    XvfbsyncStandIn::Call_t call{"xvfbsync_enc_sync_chan_set_intr_mask", {}, {}, {}};
    // The mask is copied into the log only when given; a null mask is logged as zeros and then
    // refused.
    if (mask) {
        call.mask = *mask;
    }
    return Record(std::move(call)) || !enc || !mask ? -1 : 0;
}

xvfbsync_xlnxll_buf* xvfbsync_xlnxll_buf_new(void)
{
    if (Record({"xvfbsync_xlnxll_buf_new", {}, {}, {}})) {
        return nullptr;
    }
    // calloc returns a zeroed record, and its memory is later released by add_buffer with free.
    return static_cast<xvfbsync_xlnxll_buf*>(std::calloc(1, sizeof(xvfbsync_xlnxll_buf)));
}

int xvfbsync_enc_sync_chan_add_buffer(xvfbsync_enc_sync_chan* enc, xvfbsync_xlnxll_buf* buf)
{
    XvfbsyncStandIn::Call_t call{"xvfbsync_enc_sync_chan_add_buffer", {}, {}, {}};
    if (buf) {
        call.buffer = *buf;
    }
    // The sync IP would keep the buffer until its frame is done; the stand-in is done at once.
    std::free(buf);
    // buf is already freed here, so whatever the result, the caller must not use it again.
    if (Record(std::move(call)) || !enc || !buf) {
        return -1;
    }
    // The pending error is consumed under the state lock, and the flag is cleared even when the
    // channel has no status record to take it. The state lock is released before the status mutex
    // is taken, so the two are never held together.
    State_t& state = State();
    bool raise = false;
    xvfbsync_err_status error{};
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        raise = state.raiseError;
        error = state.error;
        state.raiseError = false;
    }
    if (raise && enc->syncip && enc->syncip->status) {
        xvfbsync_chan_status* status = enc->syncip->status;
        pthread_mutex_lock(&status->mutex);
        status->err = true;
        status->err_status = error;
        pthread_mutex_unlock(&status->mutex);
    }
    return 0;
}

int xvfbsync_syncip_reset_err_status(xvfbsync_enc_sync_chan* enc, xvfbsync_err_status* err_status)
{
    // Zeroes only the caller's record and leaves the channel's own status record unchanged.
    if (Record({"xvfbsync_syncip_reset_err_status", {Ptr(err_status)}, {}, {}}) || !enc || !err_status) {
        return -1;
    }
    *err_status = {};
    return 0;
}

namespace XvfbsyncStandIn {

void Reset()
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.calls.clear();
    state.failures.clear();
    state.raiseError = false;
    state.error = {};
}

void FailCall(const std::string& name, int times)
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Replaces any earlier count for the name; times 0 makes the call succeed again.
    state.failures[name] = times;
}

void RaiseErrorOnNextAdd(const xvfbsync_err_status& error)
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.raiseError = true;
    state.error = error;
}

std::vector<Call_t> Calls()
{
    State_t& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Returns a copy, so the caller reads it without holding the lock.
    return state.calls;
}

std::vector<std::string> CallNames()
{
    std::vector<std::string> names;
    // Built from the Calls snapshot, so the names are in call order.
    for (const auto& call : Calls()) {
        names.push_back(call.name);
    }
    return names;
}

} // namespace XvfbsyncStandIn
