// What the caller base asks of the annotator framework. Until that framework
// exists no annotation name has a builder: stages run with an empty
// annotator set and every "annotation" name is reported unknown. The
// framework supplies these operations over its INFO and FORMAT registries.
#pragma once

#include <string>

class Algo;
class Annotator;
class AnnotatorBuilder;
class VCFHeader;

enum class AnnotationHalf { INFO, FORMAT };

// The builder serving id for stage in one half of the registry (the highest
// positive score, the first on a tie), or null.
AnnotatorBuilder* findAnnotatorBuilder(AnnotationHalf half, const std::string& id, const Algo* stage);
// A new annotator of the builder; the caller owns it.
Annotator* createAnnotator(AnnotatorBuilder* builder, bool gvcfMode);
// Enables one key of the annotator in its INFO or FORMAT set.
void enableAnnotationKey(Annotator* annotator, AnnotationHalf half, const std::string& id);
// The annotator's header lines.
void addAnnotatorHeader(Annotator* annotator, VCFHeader& header);
void deleteAnnotator(Annotator* annotator);
