#include "support/PtpStackRig.h"

#include "ptp_stack/libptp/src/core/ptp_bmc.h"
#include "ptp_stack/libptp/src/core/ptp_dataset.h"
#include "ptp_stack/libptp/src/core/ptp_main.h"

#include <gtest/gtest.h>

namespace TestSupport {

namespace {

constexpr size_t OFFSET_DOMAIN = 4;

} // namespace

PtpStackRig::PtpStackRig()
{
    m_Opened = ptp_main_open() == 0;
    EXPECT_TRUE(m_Opened);
}

PtpStackRig::~PtpStackRig()
{
    if (m_Opened) {
        ptp_main_close();
    }
}

std::vector<uint8_t> PtpStackRig::Message(uint8_t type, uint16_t sequenceId, size_t length)
{
    std::vector<uint8_t> m = PtpNetPortRig::Message(type, sequenceId, length);
    if (m.size() > OFFSET_DOMAIN && gp_defaultDS) {
        m[OFFSET_DOMAIN] = gp_defaultDS->domainNumber;
    }
    return m;
}

void PtpStackRig::Enter(uint8_t state)
{
    update_DS_for_master(state, 0);
}

} // namespace TestSupport
