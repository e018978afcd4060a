#pragma once
// Writes the configuration file that wpa_supplicant reads to authenticate the unit's wired
// ports with IEEE 802.1X: one network block with the EAP method (PEAP, TLS or TTLS), the
// identity, the password or the client certificate and key, and the CA certificate.
//
// Stateless and lock-free: callers serialise calls for the same path. The file is created
// readable by its owner only (it holds passwords), and a symbolic link at the path is never
// followed, since the path usually lies in a directory everyone may write.
//
// Failures: false when a value holds a line break (nothing is opened) or the file cannot be
// opened or written; a failed write may leave a partial file behind. Nothing is logged.
#include <cstdint>
#include <string>

class Dot1xConfigGenerator {
public:
    enum EapType : int32_t {
        EAP_TYPE_PEAP = 1,
        EAP_TYPE_TLS = 2,
        EAP_TYPE_TTLS = 3,
    };

    // True when the whole text was written to path (a device path). Empty inputs leave their
    // line out; an unsupported type writes the block with an error comment and is no failure.
    static bool GenerateDotx1Config(const std::string& path, const std::string& identity, const std::string& password,
                                    const std::string& caCert, const std::string& clientCert,
                                    const std::string& privateKey, const std::string& privateKeyPassword,
                                    EapType eapType);
};
