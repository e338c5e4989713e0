/*
 * Gives each variant type a text with its row count as the learner, while the base's document
 * functions handle the layout and writeLearner() and readLearner() deal with one type's member.
 */
#include "support/TestTNModel.h"

#include "base/Assert.h"
#include "external/json/JsonObject.h"

void TestTNModel::calibrate(thread_coop*)
{
    for (size_t t = 0; t < learners.size(); ++t)
        learners[t] = "rows " + std::to_string(rows[t].size());
    untrained = false;
}

bool TestTNModel::serialize(std::string& text) const
{
    // A clone is refused, and so is a model that is not in training.
    ALWAYS_ASSERT(!is_clone);
    ALWAYS_ASSERT(is_train);
    text = writeDocument(topLevel, !topLevel);
    return true;
}

bool TestTNModel::deserialize(const std::string& text)
{
    return readDocument(text, "_TNModelTest");
}

void TestTNModel::writeLearner(size_t type, JsonObject& member) const
{
    // An empty learner is left out, and readLearner() then keeps what the type already had.
    if (!learners[type].empty())
        member.set("Learner", learners[type]);
    if (!topLevel)
        member.set("ModelType", "T");
}

bool TestTNModel::readLearner(size_t type, const JsonObject& member)
{
    // The early layout marks every type and has no top-level version.
    if (member.has("ModelType"))
        model_version = 1;
    if (member.has("Learner"))
        learners[type] = member.getString("Learner");
    return true;
}

TemplateVariantModelBuilder<TestTNModel> testTNModelBuilder("_TNModelTest");
