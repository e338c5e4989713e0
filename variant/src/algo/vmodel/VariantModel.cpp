/*
 * Anchors the interfaces' virtual destructors and holds the builder registry shared by all model
 * kinds.
 */
#include "algo/vmodel/VariantModel.h"

VariantModel::Result::~Result() = default;
VariantModel::~VariantModel() = default;
VariantModelBuilder::~VariantModelBuilder() = default;

std::map<std::string, VariantModelBuilder*>& variantModelRegistry()
{
    // Built on first call, so static builders in other source files can register in any order.
    static std::map<std::string, VariantModelBuilder*> registry;
    return registry;
}
