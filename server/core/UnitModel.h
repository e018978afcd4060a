#pragma once
// The model a unit shows (unitModel): the board's product id, renamed to the newer product
// id when the unit has feature 5, else to the alternate model name when it has feature 6.
#include <string>

class DiscoverFeatures;

class UnitModel {
public:
    UnitModel() = delete;

    // The model to publish for the board's model, by the process-wide feature table.
    static std::string Choose(const std::string& boardModel);
    // The same choice by the given feature table. Features are asked only for a model that
    // can be renamed.
    static std::string Choose(const std::string& boardModel, const DiscoverFeatures& features);
};
