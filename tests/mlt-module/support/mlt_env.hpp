// Shared helpers of the module's tests: the MLT factory pointed at the
// build's repository and data folder, tiny media made by ffmpeg at test time,
// and picture comparison.
#pragma once

#include <framework/mlt.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavik::module::test {

// Initialises MLT once per process with the build's repository.
mlt_repository mlt_repository_for_tests();

// A fresh folder for this test's media, removed at process exit.
std::filesystem::path scratch_dir();

// Runs a shell command; returns its exit status and its standard output.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run_command(const std::string& command);

// Makes a still picture with `ffmpeg -f lavfi -i <source>` as PNG.
std::filesystem::path make_png(const std::string& lavfi_source, const std::string& name,
                               const std::string& pix_fmt = "rgb24");

// A filter property's number as MLT reads it back (nine digits).
std::string number_text(double v);

// A profile with square pixels of the given size at 25 frames per second.
mlt_profile make_profile(int width, int height);

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// The rgba picture of frame `position` of `producer` (filters attached).
// Returns an empty image when MLT reports an error.
RgbaImage fetch_rgba(mlt_producer producer, int position, int* error = nullptr, int width = 0, int height = 0);

// Largest absolute difference over the colour channels (alpha ignored).
int max_rgb_difference(const RgbaImage& a, const RgbaImage& b);
// Peak signal-to-noise ratio over the colour channels, in dB (inf if equal).
double psnr_rgb(const RgbaImage& a, const RgbaImage& b);

} // namespace tavik::module::test
