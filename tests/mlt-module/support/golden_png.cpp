#include "mlt-module/support/golden_png.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tavik::module::test {

namespace {

std::string golden_path(const std::string& name) {
    return std::string(TAVIK_TEST_DATA_DIR) + "/mlt-module/" + name + ".png";
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

} // namespace

RgbaImage read_png_rgba(const std::string& path) {
    const CommandResult size =
        run_command("ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0:s=x " +
                    quoted(path));
    RgbaImage image;
    if (size.status != 0 || std::sscanf(size.output.c_str(), "%dx%d", &image.width, &image.height) != 2) {
        return {};
    }
    const std::string raw = (scratch_dir() / "golden.rgba").string();
    if (run_command("ffmpeg -v error -y -i " + quoted(path) + " -f rawvideo -pix_fmt rgba " + quoted(raw)).status != 0) {
        return {};
    }
    std::ifstream in(raw, std::ios::binary);
    image.pixels.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) {
        return {};
    }
    return image;
}

std::string golden_difference(const RgbaImage& image, const std::string& name) {
    const std::string path = golden_path(name);
    if (!std::filesystem::exists(path)) {
        const std::string raw = (scratch_dir() / (name + ".rgba")).string();
        {
            std::ofstream out(raw, std::ios::binary);
            out.write(reinterpret_cast<const char*>(image.pixels.data()),
                      static_cast<std::streamsize>(image.pixels.size()));
        }
        run_command("ffmpeg -v error -y -f rawvideo -pix_fmt rgba -s " + std::to_string(image.width) + "x" +
                    std::to_string(image.height) + " -i " + quoted(raw) + " " + quoted(path));
        return "no golden picture; wrote " + path;
    }
    const RgbaImage golden = read_png_rgba(path);
    if (golden.width != image.width || golden.height != image.height) {
        return "size differs from " + path;
    }
    for (size_t i = 0; i < golden.pixels.size(); ++i) {
        if (golden.pixels[i] != image.pixels[i]) {
            return "byte " + std::to_string(i) + " differs from " + path;
        }
    }
    return {};
}

} // namespace tavik::module::test
