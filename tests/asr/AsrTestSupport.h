/*
 * Test helpers build model and fixture paths from two environment variables with fallbacks, and
 * read and write whole files as raw bytes. They also turn a byte file into native floats and
 * measure how far actual floats stray from expected ones. The file helpers report no errors, so a
 * file that cannot be opened reads as empty.
 */
#pragma once
// Paths and small readers shared by the speech-engine tests.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace asrtest {

// The generated models and reference outputs (see reference/make_fixtures.py).
inline std::string generated(const std::string& name)
{
    const char* dir = std::getenv("QUILLVOX_ASR_GENERATED");
    // With the variable unset, the path is relative to the working directory: the name "x.bin"
    // gives "asr-generated/x.bin".
    return std::string(dir ? dir : "asr-generated") + "/" + name;
}

// The committed fixtures (vocabularies, jfk.wav).
inline std::string fixture(const std::string& name)
{
    const char* dir = std::getenv("QUILLVOX_FIXTURES");
    // With the variable unset, the path starts with a folder named after that variable, so any
    // open error shows which setting is absent.
    return std::string(dir ? dir : "QUILLVOX_FIXTURES-is-not-set") + "/" + name;
}

inline std::vector<std::uint8_t> readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<float> readFloats(const std::string& path)
{
    const std::vector<std::uint8_t> bytes = readBytes(path);
    // A trailing partial float is dropped: 10 bytes give 2 values, and only the first 8 bytes are
    // copied. Bytes are taken in the machine's own byte order.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + long(values.size() * sizeof(float)),
        reinterpret_cast<std::uint8_t*>(values.data()));
    return values;
}

struct Difference {
    double maxAbsolute = 0.0;
    double referenceScale = 0.0; // largest absolute reference value
};

inline Difference compare(const std::vector<float>& actual, const std::vector<float>& expected)
{
    Difference d;
    // A size mismatch fails the test, but the loop still compares the shared prefix, so both
    // fields cover only the first min(sizes) entries.
    EXPECT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        d.maxAbsolute = std::max(d.maxAbsolute, std::abs(double(actual[i]) - double(expected[i])));
        d.referenceScale = std::max(d.referenceScale, std::abs(double(expected[i])));
    }
    return d;
}

} // namespace asrtest
