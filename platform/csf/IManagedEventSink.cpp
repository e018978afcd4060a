/*
 * The destructor detaches the sink from the engine recorded for it.
 */
#include "csf/IManagedEventSink.h"

#include "csf/CServerDataEngine.h"

namespace CSF {

IManagedEventSink::~IManagedEventSink()
{
    if (m_Engine) {
        m_Engine->ForgetSink(this);
    }
}

} // namespace CSF
