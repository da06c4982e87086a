#pragma once
// Where the Qwen3 tests find the generated release, the reference's stage outputs
// and the fixtures.

#include "support/ReferenceStages.h"

#include <string>

namespace qwen3::testing {

using testsupport::fixturePath;
using testsupport::readText;
using testsupport::relativeError;

inline std::string generatedPath(const std::string& name)
{
    return testsupport::generatedPath("QUILLVOX_QWEN3_GENERATED", name);
}

// A stage written by qwen3_reference.py.
inline asr::Matrix readStage(const std::string& name)
{
    return testsupport::readStageFile(generatedPath("reference/" + name + ".f32"));
}

} // namespace qwen3::testing
