#pragma once
// Where the Parakeet tests find the generated model, the reference's stage
// outputs and the fixtures.

#include "support/ReferenceStages.h"

#include <string>

namespace parakeet::testing {

using testsupport::fixturePath;
using testsupport::readText;

inline std::string generatedPath(const std::string& name)
{
    return testsupport::generatedPath("QUILLVOX_PARAKEET_GENERATED", name);
}

// A stage written by parakeet_reference.py into `folder`.
inline asr::Matrix readStage(const std::string& name, const std::string& folder = "reference")
{
    return testsupport::readStageFile(generatedPath(folder + "/" + name + ".f32"));
}

} // namespace parakeet::testing
