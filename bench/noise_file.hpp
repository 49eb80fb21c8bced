#pragma once
// A file of bytes that do not repeat in short runs (xorshift, 1 MiB at a
// time), for benchmarks that read or hash a large file: no run of equal
// bytes for a compressor or a sparse-file shortcut to take.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

namespace tavik_bench {

inline void write_noise_file(const std::filesystem::path& path, std::uint64_t bytes) {
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t written = 0; written < bytes; written += block.size()) {
        for (char& c : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            c = static_cast<char>(x);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

}  // namespace tavik_bench
