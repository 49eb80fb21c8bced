#include "mlt-module/support/ffmpeg_rgba64.hpp"

#include "mlt-module/support/mlt_env.hpp"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace tavik::module::test {

std::vector<uint16_t> ffmpeg_rgba64(const std::vector<uint16_t>& pixels, int width, int height,
                                    const std::string& filter_chain) {
    static int counter = 0;
    const auto input = scratch_dir() / ("rgba64_" + std::to_string(counter++) + ".raw");
    {
        std::ofstream out(input, std::ios::binary);
        out.write(reinterpret_cast<const char*>(pixels.data()),
                  static_cast<std::streamsize>(pixels.size() * sizeof(uint16_t)));
    }
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const auto result = run_command("ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt rgba64le -s " + size +
                                    " -i '" + input.string() + "' -vf '" + filter_chain +
                                    ",format=rgba64le' -f rawvideo -pix_fmt rgba64le -");
    std::vector<uint16_t> output;
    if (result.status != 0 || result.output.size() != pixels.size() * sizeof(uint16_t)) {
        return output;
    }
    output.resize(pixels.size());
    std::memcpy(output.data(), result.output.data(), result.output.size());
    return output;
}

std::vector<uint8_t> ffmpeg_yuyv422(const std::vector<uint8_t>& pixels, int width, int height,
                                    const std::string& filter_chain) {
    static int counter = 0;
    const auto input = scratch_dir() / ("yuyv422_" + std::to_string(counter++) + ".raw");
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    const auto result = run_command("ffmpeg -nostdin -loglevel error -f rawvideo -pix_fmt yuyv422 -s " +
                                    std::to_string(width) + "x" + std::to_string(height) + " -i '" + input.string() +
                                    "' -vf '" + filter_chain + "' -f rawvideo -pix_fmt yuyv422 -");
    if (result.status != 0) {
        return {};
    }
    return std::vector<uint8_t>(result.output.begin(), result.output.end());
}

double psnr_rgb64(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    if (a.size() != b.size() || a.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) {
            continue;
        }
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
        ++count;
    }
    if (sum == 0.0) {
        return std::numeric_limits<double>::infinity();
    }
    const double mse = sum / static_cast<double>(count);
    return 10.0 * std::log10(65535.0 * 65535.0 / mse);
}

std::vector<uint16_t> sweep_rgba64(int width, int height, uint16_t low, uint16_t high) {
    std::vector<uint16_t> pixels(static_cast<size_t>(width) * height * 4);
    const double span = static_cast<double>(high - low);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint16_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            const double u = static_cast<double>(x) / (width - 1);
            const double v = static_cast<double>(y) / (height - 1);
            p[0] = static_cast<uint16_t>(low + std::lround(span * u));
            p[1] = static_cast<uint16_t>(low + std::lround(span * v));
            p[2] = static_cast<uint16_t>(low + std::lround(span * std::fmod(u + v, 1.0)));
            p[3] = 65535;
        }
    }
    return pixels;
}

} // namespace tavik::module::test
