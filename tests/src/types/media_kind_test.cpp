// Media kinds by extension: all 90 extensions and the name rules.

#include "types/media_kind.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tavik::types {
namespace {

TEST(MediaKind, EveryExtensionInItsKind) {
    const std::pair<MediaKindValue, const char*> kinds[] = {
        {MediaKind::Video, "mp4 mov mkv avi m4v mxf mts webm m2ts"},
        {MediaKind::Audio, "wav mp3 aac ogg m4a flac opus"},
        {MediaKind::Image, "png jpg gif bmp tif exr jpeg tiff webp heic"},
        {MediaKind::Text, "md txt htm csv yml srt vtt ass ssa html json yaml webvtt markdown"},
        {MediaKind::Document, "pdf doc rtf docx"},
        {MediaKind::NonMedia,
         "sh so 7z gz xz db exe dll msi sys com bat cmd ps1 lnk url app pdb lib obj iso dmg pkg "
         "deb rpm zip rar tar bz2 ttf otf log tmp bak woff temp lock part dylib woff2 webloc "
         "sqlite desktop sqlite3 appimage crdownload"},
    };
    std::size_t total = 0;
    for (const auto& [kind, list] : kinds) {
        std::string ext;
        for (const char* p = list;; ++p) {
            if (*p == ' ' || *p == '\0') {
                ++total;
                EXPECT_EQ(MediaKind::from_path("clip." + ext), kind) << ext;
                std::string upper = ext;
                for (char& c : upper) c = static_cast<char>(std::toupper(c));
                EXPECT_EQ(MediaKind::from_path("/A/CLIP." + upper), kind) << upper;
                ext.clear();
                if (*p == '\0') break;
            } else {
                ext.push_back(*p);
            }
        }
    }
    EXPECT_EQ(total, 90u);
}

TEST(MediaKind, NameRules) {
    const std::pair<const char*, MediaKindValue> cases[] = {
        {"A/B/Clip.MP4", MediaKind::Video},     {"clip.Mp4", MediaKind::Video},
        {"dir/clip.mp4/", MediaKind::Video},    {"dir/clip.mp4/.", MediaKind::Video},
        {"clip.mp4x", MediaKind::Other},        {"clip.mp", MediaKind::Other},
        {"README", MediaKind::Other},           {".profile", MediaKind::Other},
        {".mp4", MediaKind::Other},             {"name.", MediaKind::Other},
        {"movie.mp4.crdownload", MediaKind::NonMedia},
        {"movie.mov.part", MediaKind::NonMedia}, {"archive.tar.gz", MediaKind::NonMedia},
        {"shot.heif", MediaKind::Other},        {"clip.mpg", MediaKind::Other},
        {"dir/clip.mp4/..", MediaKind::Other},  {"/", MediaKind::Other},
        {"", MediaKind::Other},                 {"a.mp4.d/clip", MediaKind::Other},
        {"clip.\xff", MediaKind::Other},        {"clip.M\xc3\x84", MediaKind::Other},
        // Only ASCII letters are lower-cased: the Kelvin sign is not a k.
        {"clip.m\xe2\x84\xaav", MediaKind::Other},
    };
    for (const auto& [path, kind] : cases) EXPECT_EQ(MediaKind::from_path(path), kind) << path;
}

}  // namespace
}  // namespace tavik::types
