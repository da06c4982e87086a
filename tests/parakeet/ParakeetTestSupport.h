#pragma once
// Shared helpers of the Parakeet tests: where the generated model and the
// reference's stage outputs are, and reading those outputs.

#include "Matrix.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace parakeet::testing {

inline std::string generatedPath(const std::string& name)
{
    const char* folder = std::getenv("QUILLVOX_PARAKEET_GENERATED");
    return std::string(folder ? folder : ".") + "/" + name;
}

inline std::string fixturePath(const std::string& name)
{
    const char* folder = std::getenv("QUILLVOX_FIXTURES");
    return std::string(folder ? folder : "QUILLVOX_FIXTURES-is-not-set") + "/" + name;
}

// A stage written by parakeet_reference.py into `folder`: i32 rows, i32 cols, then the floats.
inline asr::Matrix readStage(const std::string& name, const std::string& folder = "reference")
{
    std::ifstream in(generatedPath(folder + "/" + name + ".f32"), std::ios::binary);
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

} // namespace parakeet::testing
