#pragma once
// Shared helpers of the Qwen3 tests: where the generated model, the reference's
// stage outputs and the fixtures are.

#include "asr/core/Matrix.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qwen3::testing {

inline std::string generatedPath(const std::string& name)
{
    const char* folder = std::getenv("QUILLVOX_QWEN3_GENERATED");
    return std::string(folder ? folder : ".") + "/" + name;
}

inline std::string fixturePath(const std::string& name)
{
    const char* folder = std::getenv("QUILLVOX_FIXTURES");
    return std::string(folder ? folder : "/work/shared/fixtures") + "/" + name;
}

// A stage written by qwen3_reference.py: i32 rows, i32 cols, then the floats.
inline asr::Matrix readStage(const std::string& name)
{
    std::ifstream in(generatedPath("reference/" + name + ".f32"), std::ios::binary);
    std::int32_t shape[2] = {0, 0};
    in.read(reinterpret_cast<char*>(shape), sizeof shape);
    asr::Matrix m(shape[0], shape[1]);
    in.read(reinterpret_cast<char*>(m.data()), std::streamsize(m.size() * sizeof(float)));
    if (!in)
        return {};
    return m;
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace qwen3::testing
