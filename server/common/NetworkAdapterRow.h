#pragma once
// The network adapter table's row that serves a network port, for the subsystems that name a
// port by its connector and read its addresses from the table: adapter index 0, 1 and 2 serve
// eth0, eth1 and eth2, and any other connector falls back to index 0. Reads the table as its
// owner, on the caller's thread; takes no lock of its own.
#include "common/NetworkTypes.h"
#include "csf/COid.h"
#include "csf/CServerDataEngine.h"

#include <cstddef>
#include <cstdint>

// The adapter index that serves the connector.
inline uint32_t NetworkAdapterIndex(NetworkConnector_e connector)
{
    return connector >= NETWORK_CONNECTOR_ETH0 && connector <= NETWORK_CONNECTOR_ETH2 ? connector - 1u : 0u;
}

// The adapter row whose index serves the connector; empty when the table cannot be read or no
// row holds that index.
inline CSF::COid FindNetworkAdapterRow(const CSF::CServerDataEngine& engine, NetworkConnector_e connector)
{
    const uint32_t wanted = NetworkAdapterIndex(connector);
    const CSF::CRet ret = engine.GetVarTable(CSF::CServerDataEngine::OWNER_REQUESTER, {"networkadapterIndex%"});
    if (!ret.IsSuccess()) {
        return CSF::COid();
    }
    const CSF::CParam& indices = ret.Val()["networkadapterIndex"];
    for (size_t i = 0; i < indices.Length(); ++i) {
        if (indices[i].ToUInt32() == wanted) {
            return CSF::COid(indices.GetKey(i));
        }
    }
    return CSF::COid();
}
