/*
 * Picks the published model name by looking the board model up in two rename tables and letting
 * unit features decide which table, if either, applies.
 */
#include "core/UnitModel.h"

#include "core/DiscoverFeatures.h"
#include "core/ProductIdentity.h"

std::string UnitModel::Choose(const std::string& boardModel)
{
    return Choose(boardModel, *DiscoverFeatures::Instance());
}

std::string UnitModel::Choose(const std::string& boardModel, const DiscoverFeatures& features)
{
    const auto newId = NEW_PRODUCT_ID_MAP.find(boardModel);
    const auto altName = ALT_MODEL_NAME_MAP.find(boardModel);
    // A model found in neither table is returned as it is, before any feature is asked.
    if (newId == NEW_PRODUCT_ID_MAP.end() && altName == ALT_MODEL_NAME_MAP.end()) {
        return boardModel;
    }
    // Both maps share their keys; a model known to only one map is renamed only through it.
    if (features.IsFeatureSupported(DiscoverFeatures::FEATURE_NEW_PRODUCT_ID)) {
        return newId != NEW_PRODUCT_ID_MAP.end() ? newId->second : boardModel;
    }
    if (features.IsFeatureSupported(DiscoverFeatures::FEATURE_ALT_MODEL_NAME)) {
        return altName != ALT_MODEL_NAME_MAP.end() ? altName->second : boardModel;
    }
    return boardModel;
}
