#pragma once
// Control of the xvfbsync stand-in for tests and simulated units: what was called, and
// which call fails. Thread-safe.
#include "vendor/xvfbsync/xvfbsync.h"

#include <cstdint>
#include <string>
#include <vector>

namespace XvfbsyncStandIn {

struct Call_t {
    std::string name;              // e.g. "xvfbsync_enc_sync_chan_enable"
    std::vector<int64_t> args;     // the call's scalar arguments
    xlnxsync_intr mask{};          // set_intr_mask: the mask given
    xvfbsync_xlnxll_buf buffer{};  // add_buffer: the record given
};

// Forgets the calls, the failures and the error to raise.
void Reset();
// The named call fails (returns -1, or null for xvfbsync_xlnxll_buf_new) the next `times`
// times it is made; times < 0 fails it until Reset.
void FailCall(const std::string& name, int times = -1);
// The next successful add_buffer raises an error on the channel's status record, as the
// sync IP's error interrupt would.
void RaiseErrorOnNextAdd(const xvfbsync_err_status& error);

std::vector<Call_t> Calls();
// Names of the calls, in order.
std::vector<std::string> CallNames();

} // namespace XvfbsyncStandIn
