#include "mlt-module/support/mlt_env.hpp"

#include "mlt-module/support/uncounted_allocations.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

namespace tavik::module::test {

mlt_repository mlt_repository_for_tests() {
    static std::once_flag once;
    static mlt_repository repository = nullptr;
    std::call_once(once, [] {
        setenv("MLT_REPOSITORY", TAVIK_MLT_REPOSITORY, 0);
        setenv("MLT_DATA", TAVIK_MLT_DATA, 0);
        // The CPU compositor is the one under test here; the GPU composite
        // has its own test program.
        setenv("TAVIK_COMPOSITE_GPU", "0", 0);
        repository = allocations_not_counted([] { return mlt_factory_init(std::getenv("MLT_REPOSITORY")); });
    });
    return repository;
}

std::filesystem::path scratch_dir() {
    static std::once_flag once;
    static std::filesystem::path dir;
    std::call_once(once, [] {
        std::string pattern = (std::filesystem::path(testing::TempDir()) / "tavik-mlt-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        dir = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
        });
    });
    return dir;
}

CommandResult run_command(const std::string& command) {
    CommandResult result;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return result;
    }
    std::array<char, 4096> buffer{};
    size_t n = 0;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        result.output.append(buffer.data(), n);
    }
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::filesystem::path make_png(const std::string& lavfi_source, const std::string& name,
                               const std::string& pix_fmt) {
    const auto path = scratch_dir() / (name + ".png");
    if (!std::filesystem::exists(path)) {
        const auto result = run_command("ffmpeg -nostdin -loglevel error -y -f lavfi -i '" + lavfi_source +
                                        "' -frames:v 1 -pix_fmt " + pix_fmt + " '" + path.string() + "'");
        EXPECT_EQ(result.status, 0) << "ffmpeg could not make " << path;
    }
    return path;
}

std::string number_text(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", v);
    return text;
}

mlt_profile make_profile(int width, int height) {
    mlt_profile profile = mlt_profile_init(nullptr);
    profile->width = width;
    profile->height = height;
    profile->sample_aspect_num = 1;
    profile->sample_aspect_den = 1;
    profile->display_aspect_num = width;
    profile->display_aspect_den = height;
    profile->frame_rate_num = 25;
    profile->frame_rate_den = 1;
    profile->progressive = 1;
    return profile;
}

RgbaImage fetch_rgba(mlt_producer producer, int position, int* error, int requested_width,
                     int requested_height) {
    RgbaImage image;
    mlt_producer_seek(producer, position);
    mlt_frame frame = nullptr;
    if (mlt_service_get_frame(MLT_PRODUCER_SERVICE(producer), &frame, 0) != 0 || frame == nullptr) {
        if (error != nullptr) {
            *error = -1;
        }
        return image;
    }
    mlt_image_format format = mlt_image_rgba;
    int width = requested_width;
    int height = requested_height;
    uint8_t* pixels = nullptr;
    const int status = mlt_frame_get_image(frame, &pixels, &format, &width, &height, 0);
    if (error != nullptr) {
        *error = status;
    }
    if (status == 0 && pixels != nullptr && format == mlt_image_rgba) {
        image.width = width;
        image.height = height;
        image.pixels.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    }
    mlt_frame_close(frame);
    return image;
}

int max_rgb_difference(const RgbaImage& a, const RgbaImage& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        return 256;
    }
    int worst = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 != 3) {
            worst = std::max(worst, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
        }
    }
    return worst;
}

double psnr_rgb(const RgbaImage& a, const RgbaImage& b) {
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) {
        return 0.0;
    }
    double sum = 0.0;
    size_t count = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        if (i % 4 != 3) {
            const double d = static_cast<double>(a.pixels[i]) - static_cast<double>(b.pixels[i]);
            sum += d * d;
            ++count;
        }
    }
    if (sum == 0.0) {
        return INFINITY;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / static_cast<double>(count)));
}

} // namespace tavik::module::test
