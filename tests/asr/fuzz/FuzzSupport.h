#pragma once
// The loaders take paths (the model is memory-mapped), so each input is written
// to one file in memory-backed /dev/shm and read from there.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <unistd.h>

inline std::string writeFuzzInput(const char* kind, const std::uint8_t* data, std::size_t size)
{
    const std::string path = "/dev/shm/quillvox-fuzz-" + std::string(kind) + "-" + std::to_string(::getpid());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    return path;
}
