#pragma once
// The text rasteriser's tests draw with a fixed set of Debian's fonts
// through a fontconfig configuration of their own: DejaVu Sans (regular
// and bold only, so italic falls back to the plain face), DejaVu Sans Mono
// (even advances for width arithmetic), Liberation Sans
// in all four faces as "Helvetica", and Noto Sans CJK. Unknown families
// resolve to DejaVu Sans.
//
//   tavik::preview::text_raster::testing::use_fixture_fonts();

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fontconfig/fontconfig.h>

namespace tavik::preview::text_raster::testing {

inline const char* const kFixtureFontFiles[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Bold.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-Italic.ttf",
    "/usr/share/fonts/truetype/liberation2/LiberationSans-BoldItalic.ttf",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
};

// The folder of the configuration; made once per process and left for
// child processes (pango-view) that read the same configuration.
inline const std::filesystem::path& fixture_font_root() {
    static const std::filesystem::path root = [] {
        namespace fs = std::filesystem;
        const fs::path dir = fs::temp_directory_path() / ("tavik-text-fonts-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "fonts");
        for (const char* file : kFixtureFontFiles) fs::create_symlink(file, dir / "fonts" / fs::path(file).filename());
        std::ofstream(dir / "fonts.conf")
            << "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
            << "<dir>" << (dir / "fonts").string() << "</dir>\n"
            << "<cachedir>" << (dir / "cache").string() << "</cachedir>\n"
            << "<alias binding=\"same\"><family>Helvetica</family><prefer><family>Liberation Sans</family>"
               "</prefer></alias>\n"
            << "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\"><string>DejaVu Sans</string>"
               "</edit></match>\n"
            << "</fontconfig>\n";
        return dir;
    }();
    return root;
}

// Points fontconfig at the fixture configuration, for this process and its
// children, replacing whatever configuration was current.
inline void use_fixture_fonts() {
    static const bool done = [] {
        const std::filesystem::path conf = fixture_font_root() / "fonts.conf";
        ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
        FcConfig* config = FcConfigCreate();
        FcConfigParseAndLoad(config, reinterpret_cast<const FcChar8*>(conf.c_str()), FcTrue);
        FcConfigBuildFonts(config);
        FcConfigSetCurrent(config);
        FcConfigDestroy(config);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(fixture_font_root(), ignored);
        });
        return true;
    }();
    (void)done;
}

}  // namespace tavik::preview::text_raster::testing
