// A test-only tumor/normal model kind ("_TNModelTest") over the shared base:
// its learner is one text per variant type (key "Learner"), so documents of
// both layouts and the clone protocol can be exercised without a learner.
#pragma once

#include <string>
#include <vector>

#include "algo/vmodel/TNModel.h"

class TestTNModel : public TNModel {
public:
    explicit TestTNModel(ModelInputs* inputs) : TNModel(inputs) {}
    TestTNModel(ModelInputs* inputs, const TestTNModel& master) : TNModel(inputs, master) {}

    VariantModel* clone(ModelInputs* in) override { return new TestTNModel(in, *this); }
    void annotate(Locus, Locus) override {}
    void calibrate(thread_coop*) override;
    bool serialize(std::string& text) const override;
    bool deserialize(const std::string& text) override;
    std::string report() override { return "trained\n"; }

    // Written with "ModelType"/"ModelVersion"/"StencilID" when true, else the
    // early layout (comma-joined features).
    bool topLevel = true;
    std::vector<std::string> learners{"", ""};

protected:
    void writeLearner(size_t type, JsonObject& member) const override;
    bool readLearner(size_t type, const JsonObject& member) override;
    bool hasLearner(size_t type) const override { return !learners[type].empty(); }
};
