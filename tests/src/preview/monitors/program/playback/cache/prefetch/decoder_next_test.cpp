// Where the program graph's decoder continues, and when a new start can
// rely on it.

#include "preview/monitors/program/playback/cache/prefetch/decoder_next.hpp"

#include <gtest/gtest.h>

#include "preview/monitors/program/playback/cache/prefetch/render_prefetch.hpp"

namespace tavik::commands::metal_preview::program::playback::cache::prefetch {
namespace {

const char* const kSequence = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(PlaybackDecoderNext, AStartResumesWhereTheDecoderStandsWhenTheQueueCoversTheGap) {
    const utils::Uuid sequence = *utils::Uuid::parse(kSequence);
    const DecoderKey key = decoder_key(sequence, 7, false, false, 1);
    record_decoder_position(key, 19);  // the decoder continues at 20
    std::set<std::uint32_t> queued;
    for (std::uint32_t f = 13; f <= 19; ++f) queued.insert(f);
    struct Case {
        std::uint32_t frame;
        DecoderKey asked;
        bool resumes;
    };
    const Case cases[] = {
        {20, key, true},
        {19, key, true},
        {12, key, true},
        {11, key, false},  // 12 is not queued
        {21, key, false},
        {12, decoder_key(sequence, 7, false, true, 1), false},  // other effects
        {12, decoder_key(sequence, 8, false, false, 1), false},  // other revision
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(decoder_resumes_at(c.frame, decoder_next(c.asked), queued), c.resumes);
    }
}

TEST(PlaybackDecoderNext, TheRecordIsReplacedWholeByTheNextWriter) {
    const utils::Uuid sequence = *utils::Uuid::parse(kSequence);
    const DecoderKey first = decoder_key(sequence, 1, false, false, 1);
    const DecoderKey second = decoder_key(sequence, 1, false, false, 2);
    record_decoder_position(first, 4);
    EXPECT_EQ(decoder_next(first), std::optional<std::uint32_t>(5));
    record_decoder_position(second, 9);
    EXPECT_EQ(decoder_next(first), std::nullopt);
    EXPECT_EQ(decoder_next(second), std::optional<std::uint32_t>(10));
    EXPECT_EQ(playback_variant_bytes(true, false, 2), (std::array<std::uint8_t, 6>{1, 1, 0, 0, 0, 2}));
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache::prefetch
