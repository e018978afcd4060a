#pragma once
// Which of the eight optional features this unit has, for the whole process. The answers
// come from the base-features file, loaded by the server at start (Init) before any
// component that asks is built; until then every feature reads as not supported.
#include <array>
#include <cstdint>

namespace CSF {
class CServerDataEngine;
}
namespace log4cpp {
class Category;
}

class DiscoverFeatures {
public:
    static constexpr char BASE_FEATURES_FILE[] = "/usr/share/subsystems/baseFeatures.json";
    static constexpr char BASE_FEATURES[] = "BaseFeatures";
    static constexpr char FEATURE[] = "Feature_e";
    static constexpr char SUPPORT_STATE[] = "SupportState";

    enum Feature_e : uint32_t {
        FEATURE_NONE = 0,
        FEATURE_IPMX_JPEGXS = 1,      // AV group 0: IPMX (JPEG XS) path, SDP sender, test mode
        FEATURE_AVC_HEVC = 2,         // AV group 1: H.264/H.265 path
        FEATURE_DANTE = 3,            // Dante audio inputs and outputs
        FEATURE_COMPRESSED_AUDIO = 4, // compressed-audio encoder and decoder services
        FEATURE_NEW_PRODUCT_ID = 5,   // unit model renamed to the newer product id
        FEATURE_ALT_MODEL_NAME = 6,   // unit model renamed to the alternate model name
        FEATURE_RESERVED = 7,
        FEATURE_COUNT = 8,
    };

    // The process-wide table, built on first use.
    static DiscoverFeatures* Instance();

    // A table of its own, all features undetermined; the process uses Instance().
    DiscoverFeatures();
    DiscoverFeatures(const DiscoverFeatures&) = delete;
    DiscoverFeatures& operator=(const DiscoverFeatures&) = delete;

    // (Re)loads the base-features file. Features the file does not mention keep their state.
    void Init(CSF::CServerDataEngine& engine);
    void DiscoverBaseFeatures();

    // True only for a feature the file marked "Supported".
    bool IsFeatureSupported(Feature_e feature) const;
    bool IsFeatureSupported(uint32_t feature) const { return IsFeatureSupported(static_cast<Feature_e>(feature)); }

    // Called once by the server's destructor; the loaded states stay readable.
    void Terminate();

private:
    enum State_e : uint8_t {
        STATE_UNDETERMINED = 0,
        STATE_SUPPORTED = 1,
        STATE_UNSUPPORTED = 2,
    };

    std::array<State_e, FEATURE_COUNT> m_FeatureState{};
    log4cpp::Category& m_Log;
};
