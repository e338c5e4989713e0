/*
 * Scores variant records with a random forest per type and moves those forests to and from the
 * model document. A model gets its forests from training after configure, or from deserialize,
 * which reads them through readLearner; clones then share them and annotate looks them up by type.
 * models and variant_types run in parallel, so an index into one is valid for the other once
 * deserialize has sized models. Unlike a fixed threshold, the cutoff stored beside a forest
 * decides which records pass.
 */
#include "algo/vmodel/TNModelRF.h"

#include <algorithm>
#include <cstdio>

#include "algo/vmodel/ModelInputs.h"
#include "algo/vmodel/RandomForest.h"
#include "algo/vmodel/VariantExpression.h"
#include "base/Assert.h"
#include "base/Exception.h"
#include "external/json/JsonObject.h"
#include "readdata/vcf/VariantContext.h"
#include "readdata/vcf/VariantContextFromLine.h"

namespace {

int32_t jsonInt32(const JsonObject& v)
{
    // Clamping comes before the cast because converting an out-of-range double to an integer is
    // undefined. 1e12 becomes 2147483647, and 7.9 is cut to 7.
    return (int32_t)std::clamp(v.asDouble(), (double)INT32_MIN, (double)INT32_MAX);
}

void readParam(const JsonObject& m, TNModelRF::Param& p)
{
    // The three helpers leave the field alone when its key is missing, so the value already in p
    // survives.
    auto flag = [&](const char* key, bool& out) {
        if (m.has(key))
            out = m.member(key).asBool();
    };
    auto integer = [&](const char* key, int32_t& out) {
        if (m.has(key))
            out = jsonInt32(m.member(key));
    };
    auto real = [&](const char* key, float& out) {
        if (m.has(key))
            out = (float)m.member(key).asDouble();
    };
    flag("verbose", p.verbose);
    flag("use_surrogates", p.use_surrogates);
    flag("cal_var_importance", p.cal_var_importance);
    integer("max_depth", p.max_depth);
    integer("min_sample_count", p.min_sample_count);
    integer("max_categories", p.max_categories);
    integer("nactive_vars", p.nactive_vars);
    integer("max_num_of_tree_in_the_forest", p.max_num_of_tree_in_the_forest);
    integer("init_seed", p.init_seed);
    real("regression_accuracy", p.regression_accuracy);
    real("forest_accuracy", p.forest_accuracy);
    real("Training_Percentage", p.Training_Percentage);
}

} // namespace

TNModelRF::TNModelRF(ModelInputs* in) : TNModel(in) {}

TNModelRF::TNModelRF(ModelInputs* in, const TNModelRF& master) : TNModel(in, master), models(master.models) {}

TNModelRF::~TNModelRF() = default;

VariantModel* TNModelRF::clone(ModelInputs* in)
{
    return new TNModelRF(in, *this);
}

void TNModelRF::annotate(Locus begin, Locus end)
{
    std::vector<const VCFCache::Event*> events;
    std::vector<double> values;
    std::vector<float> sample;
    std::vector<uint8_t> mask;
    VariantContext record;
    for (size_t i = 0; i < inputs->inputs.size(); ++i) {
        events.clear();
        inputs->getEvents(i, events, 0);
        for (const VCFCache::Event* ev : events) {
            // Events before the window are skipped and the first one past it ends the loop, which
            // needs them in ascending position.
            if (ev->pos < begin)
                continue;
            if (ev->pos >= end)
                break;
            // The record is reused across events and inputs, so leftovers of the previous one must
            // go first.
            record.clear();
            readModelRecord(*ev, record, inputs->inputs[i].header);
            const size_t type = (size_t)variantTypeOf(record) - 1;
            const size_t slot = i * 2 + type;
            values.clear();
            if (slot < expressions.size() && expressions[slot])
                expressions[slot]->evaluator->evaluate(record, values);
            const TypeModel& tm = models.at(type);
            // Checked per record, so a model lacking one type's forest still works on windows
            // without that type.
            if (!tm.forest)
                throw RuntimeError(std::string("The model has no forest for ") + (type == 0 ? "SNP" : "INDEL"));
            sample.assign(values.begin(), values.end());
            // The forest reads var_count values whatever the expressions gave: missing ones become
            // 0 and surplus ones are cut. Without this step a short sample would be read past its
            // end.
            sample.resize((size_t)tm.forest->var_count, 0.f);
            // Stored models were trained for NaN given as a value here.
            mask.assign(sample.size(), 0);
            const float p = tm.forest->predictProb(sample.data(), mask.data());
            record.setInfoDouble("ML_PROB", 1.0 - (double)p);
            // The comparison is strict: with a cutoff of 0.5, p = 0.5 is rejected, while p = 0.75
            // passes and gets an ML_PROB of 0.25.
            if (tm.cutoff < p) {
                if (record.FILTER.empty())
                    record.FILTER.insert("PASS");
            } else {
                record.FILTER.insert("MLrejected");
            }
            if (!inputs->writeRecord(i, record))
                throw RuntimeError("Failed to write to temp vcf");
        }
    }
}

bool TNModelRF::configure(const std::string& text)
{
    const JsonObject doc = JsonObject::parse(text);
    params.resize(variant_types.size());
    bool usable = true;
    for (size_t t = 0; t < variant_types.size(); ++t) {
        if (doc.isObject() && doc.has(variant_types[t].name))
            readParam(doc.member(variant_types[t].name), params[t]);
        // No training part can be cut from a share that is not above 0.
        if (!(params[t].Training_Percentage > 0))
            usable = false;
    }
    if (!usable)
        return false;
    if (!inputs->inputs.empty()) {
        for (const ModelInput& in : inputs->inputs) {
            if (in.weight != 1) {
                fputs("Weights are ignored during model training\n", stderr);
                break;
            }
        }
    }
    for (TypeModel& m : models)
        m.forest.reset();
    untrained = true;
    return TNModel::configure(text);
}

bool TNModelRF::serialize(std::string& text) const
{
    ALWAYS_ASSERT(!is_clone && is_train);
    text = writeDocument(model_version >= 2, model_version < 2);
    return true;
}

void TNModelRF::writeLearner(size_t type, JsonObject& member) const
{
    if (type < models.size() && models[type].forest) {
        member.set("RF", models[type].forest->write("my_model"));
        member.setDouble("cutoff", (double)models[type].cutoff);
    }
    // Written even for a type without a forest. readLearner takes this member as the sign of
    // version 1, so a model loaded in that layout is saved in it again.
    if (model_version < 2)
        member.set("ModelType", "RF");
}

bool TNModelRF::readLearner(size_t type, const JsonObject& member)
{
    if (member.has("ModelType")) {
        if (!member.stringEquals("ModelType", "RF"))
            return false;
        model_version = 1;
    }
    // Both members are needed; with just one of them the type stays without a forest and the read
    // still succeeds.
    if (member.has("RF") && member.has("cutoff")) {
        // The forest is filled while still local and stored as const afterwards, so a failed read
        // leaves models[type] untouched.
        auto forest = std::make_shared<RandomForest>();
        try {
            forest->read(member.getString("RF"), "my_model");
        } catch (const RuntimeError& e) {
            throw RuntimeError("The " + variant_types[type].name + " forest of the model cannot be read: " + e.what());
        }
        models[type].cutoff = (float)member.member("cutoff").asDouble();
        models[type].forest = std::move(forest);
    }
    return true;
}

bool TNModelRF::hasLearner(size_t type) const
{
    return type < models.size() && models[type].forest != nullptr;
}

bool TNModelRF::deserialize(const std::string& text)
{
    models.resize(variant_types.size());
    if (!readDocument(text, "TNModelRF"))
        return false;
    // A forest must read exactly the features the model lists.
    for (size_t t = 0; valid && t < models.size(); ++t) {
        // annotate pads or cuts samples to var_count, which would hide a feature mismatch and give
        // wrong scores, so it has to be caught here. The first misfit ends the loop, and the
        // result is reported through valid, not the return value.
        const RandomForest* f = models[t].forest.get();
        if (f && (f->var_count != (int)variant_types[t].features.size() || f->nclasses != 2)) {
            fprintf(stderr, "The %s forest does not fit the model's %zu features and two classes\n",
                    variant_types[t].name.c_str(), variant_types[t].features.size());
            valid = false;
        }
    }
    return true;
}

TemplateVariantModelBuilder<TNModelRF> tnModelRFBuilder("TNModelRF");
