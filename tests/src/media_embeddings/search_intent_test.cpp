// The medium a query asks for, in English and Korean, and which media
// items satisfy it.

#include <gtest/gtest.h>

#include "media_embeddings/search_intent.hpp"
#include "types/media.hpp"

namespace tavik::media_embeddings::search_intent {
namespace {

using M = RequestedMediumValue;

struct Intent {
    const char* query;
    std::optional<M> medium;
};

TEST(MediaEmbeddingsSearchIntent, ReadsTheRequestedMedium) {
    const Intent cases[] = {
        // English: the first word, else the last one, after one article.
        {"photo", M::Image}, {"a photo", M::Image}, {"an image", M::Image}, {"photo of a cat", M::Image},
        {"cat photo", M::Image}, {"the photo", M::Image}, {"house photograph", M::Image},
        {"picture of house", M::Image}, {"video", M::Video}, {"the video", M::Video},
        {"footage of birds", M::Video}, {"bird footage", M::Video}, {"audio", M::Audio},
        {"an audio clip", M::Audio}, {"voice over", M::Audio}, {"rain sound", M::Audio},
        {"video of a photo", M::Video}, {"photo of a video", M::Image}, {"PHOTO", M::Image},
        {"Photo of X", M::Image}, {" \t photo \u3000", M::Image},
        // Only the blank separates words; no plurals, no middle words.
        {"the sound of rain", {}}, {"photos", {}}, {"voiceover", {}}, {"birdfootage", {}}, {"cat", {}},
        {"photo,", {}}, {"a", {}}, {"", {}},
        // Alternatives and negations ask for nothing.
        {"a photo or video", {}}, {"photo or picture", {}}, {"not a video", {}}, {"without sound", {}},
        {"cannot find photo", {}}, {"knot photo", {}},
        // Korean: a noun at the end, after one request ending and one particle.
        {"사진", M::Image}, {"고양이 사진", M::Image}, {"고양이 사진 찾아줘", M::Image}, {"사진을 찾아줘", M::Image},
        {"이미지를 찾아주세요", M::Image}, {"정지화면을 찾아주세요", M::Image}, {"사진검색", M::Image},
        {"영상 보여주세요", M::Video}, {"비디오를 보여줘", M::Video}, {"동영상", M::Video}, {"소리", M::Audio},
        {"음성 주세요", M::Audio}, {"오디오 검색해줘", M::Audio}, {"사진이 필요해", {}}, {"영상이 필요해요", {}},
        {"사진 또는 영상", {}}, {"사진이나 영상", {}}, {"소리나는 영상", {}}, {"찾아줘", {}},
        // A Korean noun at the end comes before the English words.
        {"photo 영상", M::Video}, {"영상 photo", M::Image},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RequestedMedium::from_query(c.query), c.medium) << c.query;
    }
}

types::MediaItem item(const char* path, std::uint32_t width, std::uint32_t height, bool audio) {
    types::MediaItem out;
    out.file_path = path;
    out.media_info.width = width;
    out.media_info.height = height;
    out.media_info.has_audio = audio;
    return out;
}

TEST(MediaEmbeddingsSearchIntent, MediumTestByExtensionAndMediaInfo) {
    struct Case {
        types::MediaItem media;
        bool image, video, audio;
    };
    const Case cases[] = {
        {item("/m/still.PNG", 640, 480, false), true, false, false},
        {item("/m/clip.mp4", 640, 360, true), false, true, true},
        {item("/m/silent.mov", 640, 360, false), false, true, false},
        {item("/m/voice.wav", 0, 0, true), false, false, true},
        // An audio file whose probe found a picture (cover art) and no sound.
        {item("/m/cover.mp3", 300, 300, false), false, true, false},
        {item("/m/notes.pdf", 640, 480, true), false, false, false},
        {item("/m/page.md", 0, 0, true), false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(satisfies(std::nullopt, c.media)) << c.media.file_path;
        EXPECT_EQ(satisfies(M::Image, c.media), c.image) << c.media.file_path;
        EXPECT_EQ(satisfies(M::Video, c.media), c.video) << c.media.file_path;
        EXPECT_EQ(satisfies(M::Audio, c.media), c.audio) << c.media.file_path;
    }
}

}  // namespace
}  // namespace tavik::media_embeddings::search_intent
