#pragma once
// Reading what the engines' Python references and generators write for the parity
// tests: stage files, text, the shared fixtures folder, and the error measure.

#include "asr/core/Matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace testsupport {

// `name` in the folder the environment variable `variable` names (the test's
// generated files), or in the working folder.
inline std::string generatedPath(const char* variable, const std::string& name)
{
    const char* folder = std::getenv(variable);
    return std::string(folder ? folder : ".") + "/" + name;
}

inline std::string fixturePath(const std::string& name)
{
    const char* folder = std::getenv("QUILLVOX_FIXTURES");
    return std::string(folder ? folder : "QUILLVOX_FIXTURES-is-not-set") + "/" + name;
}

// A stage file: i32 rows, i32 cols, then the floats; empty when missing.
inline asr::Matrix readStageFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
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

// Largest absolute difference relative to the reference's largest magnitude.
inline double relativeError(const float* actual, const asr::Matrix& expected)
{
    double worst = 0, scale = 1e-12;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        worst = std::max(worst, double(std::abs(actual[i] - expected.values[i])));
        scale = std::max(scale, double(std::abs(expected.values[i])));
    }
    return worst / scale;
}

} // namespace testsupport
