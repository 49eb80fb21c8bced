#pragma once
// The shot scans of media files the watch tools look at: per file, the
// change score and the luma samples of its frames, ten a second, kept for
// the process and made again once the file on disk changed (its size or
// modification time). How a file's frames are read is the scanner's: the
// watch tools install one; with none installed no file has a scan.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::look_shots {

inline constexpr double kScanRate = 10;

// One byte string of luma samples per frame.
using Luma = std::vector<std::string>;

struct Scan {
    std::vector<double> scores;  // one per frame, the first 0
    Luma luma;
    std::uint32_t width = 0;  // of every luma map
    std::uint32_t height = 0;
};

// Reads one file's scan; blocking (it runs on the blocking pool). Nothing
// when the file cannot be read.
using Scanner = std::function<std::optional<Scan>(const std::filesystem::path& file)>;

// Replaces the installed scanner (none removes it) and forgets every scan.
void install_scanner(std::optional<Scanner> scanner);

// Scans the file on the blocking pool unless its present version has a scan.
runtime::Task<void> scan_unless_scanned(std::filesystem::path file);

// The scan of the file's present version, when it has one.
std::optional<Luma> scanned_luma(const std::filesystem::path& file);
std::optional<std::vector<double>> scanned_scores(const std::filesystem::path& file);
// The whole scan (scores, luma and the maps' size).
std::optional<Scan> scanned(const std::filesystem::path& file);

}  // namespace tavik::commands::agent_tools::look_shots
