/*
 * Loads the process-wide feature-state table from the base-features JSON file and answers feature
 * queries from it. Instance() builds the single object on first call. Init delegates to
 * DiscoverBaseFeatures, which writes m_FeatureState, and IsFeatureSupported only reads that array.
 */
#include "core/DiscoverFeatures.h"

#include "csf/CParam.h"
#include "xp/Log.h"

#include <log4cpp/Category.hh>

#include <string>

DiscoverFeatures* DiscoverFeatures::Instance()
{
    // C++ makes the first construction of a function-local static thread-safe, and later calls
    // return the same object.
    static DiscoverFeatures s_Instance;
    return &s_Instance;
}

DiscoverFeatures::DiscoverFeatures() : m_Log(log4cpp::Category::getInstance("sw.discoverfeatures"))
{
    m_FeatureState.fill(STATE_UNDETERMINED);
}

void DiscoverFeatures::Init(CSF::CServerDataEngine& /*engine*/)
{
    DiscoverBaseFeatures();
}

void DiscoverFeatures::DiscoverBaseFeatures()
{
    CSF::CParam file;
    // A file that fails to deserialize or lacks the BaseFeatures key leaves every state as it was.
    if (!file.DeserializeFile(BASE_FEATURES_FILE) || !file.KeyExists(BASE_FEATURES)) {
        m_Log.error("%s unable to find BASE_FEATURES", __func__);
        return;
    }
    const CSF::CParam& entries = file[BASE_FEATURES];
    for (size_t i = 0; i < entries.Length(); ++i) {
        const CSF::CParam& entry = entries[i];
        const uint32_t feature = entry[FEATURE].ToUInt32();
        const std::string state = entry[SUPPORT_STATE].ToString();
        if (feature >= FEATURE_COUNT) {
            // The table holds eight features; a number beyond them cannot be stored.
            SW_LOG_ERROR(m_Log, "Ignoring feature %u outside the known features", feature);
            continue;
        }
        if (state == "Supported") {
            m_FeatureState[feature] = STATE_SUPPORTED;
        } else if (state == "Unsupported") {
            m_FeatureState[feature] = STATE_UNSUPPORTED;
        } else {
            // Any other state text resets the feature to undetermined, which IsFeatureSupported
            // reports as not supported.
            m_Log.error("%s Unknown feature state", __func__);
            m_FeatureState[feature] = STATE_UNDETERMINED;
        }
    }
}

bool DiscoverFeatures::IsFeatureSupported(Feature_e feature) const
{
    // Out-of-range numbers, which can arrive through the uint32_t overload, return false instead
    // of indexing past the array.
    if (feature >= FEATURE_COUNT) {
        SW_LOG_ERROR(m_Log, "Searching for feature that does not exists: %d", static_cast<int>(feature));
        return false;
    }
    const bool supported = m_FeatureState[feature] == STATE_SUPPORTED;
    SW_LOG_DEBUG(m_Log, "Feature %d is %s", static_cast<int>(feature), supported ? "supported" : "not supported");
    return supported;
}

void DiscoverFeatures::Terminate() {}
