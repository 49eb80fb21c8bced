#include "src/state/editor/support/random_sequence.hpp"

#include <array>
#include <random>

#include "src/state/editor/support/sequence_builder.hpp"

namespace tavik::test::editor {

namespace {

class Dice {
public:
    explicit Dice(std::uint64_t seed) : rng_(seed) {}
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    bool chance(int percent) { return between(1, 100) <= percent; }

private:
    std::mt19937_64 rng_;
};

constexpr std::array<double, 4> kRates{25.0, 24.0, 29.97, 23.976};

}  // namespace

types::Sequence random_sequence(std::uint64_t seed, const RandomSequenceOptions& options) {
    Dice dice(seed);
    const double fps = kRates[static_cast<std::size_t>(dice.between(0, kRates.size() - 1))];
    SequenceBuilder b(fps, 48000);
    if (dice.chance(30)) b.audio_time_units(true);
    const auto frame = [&](int n) { return types::Time::from_frames(n, fps); };

    std::vector<utils::Uuid> video;
    std::vector<utils::Uuid> audio;
    for (int i = dice.between(1, options.max_video_tracks); i > 0; --i) video.push_back(b.track(types::TrackType::Video));
    for (int i = dice.between(1, options.max_audio_tracks); i > 0; --i) audio.push_back(b.track(types::TrackType::Audio));

    std::vector<utils::Uuid> media;
    // Video tracks: media clips separated by gaps of whole frames, some with
    // a linked audio partner at the same times on the first audio track.
    int audio_free_from = 0;  // first frame of the first audio track not yet used by a partner
    for (const auto& track : video) {
        int at = dice.between(0, 10);
        for (int i = dice.between(0, options.max_clips_per_track); i > 0; --i) {
            const int length = dice.between(5, 60);
            if (dice.chance(15)) {
                b.text(track, frame(at), frame(at + length));
            } else {
                const auto clip = b.media(track, frame(at), frame(at + length), frame(dice.between(0, 100)));
                media.push_back(clip);
                auto* rec = b.media_record(clip);
                const int speed = dice.between(0, 9);
                if (speed == 1) {
                    rec->speed = types::Static<double>{2.0};
                    rec->source_out = rec->source_in + (rec->timeline_out - rec->timeline_in) + (rec->timeline_out - rec->timeline_in);
                } else if (speed == 2) {
                    rec->speed = types::Animated<double>{{types::Keyframe<double>{frame(0), 1.0, {}},
                                                          types::Keyframe<double>{frame(length / 2), 1.5, {}}}};
                } else if (speed == 3) {
                    rec->reverse = true;
                }
                if (at >= audio_free_from && dice.chance(40)) {
                    const auto partner = b.media(audio.front(), frame(at), frame(at + length), rec->source_in);
                    b.link(clip, partner);
                    media.push_back(partner);
                    audio_free_from = at + length;
                }
            }
            at += length + dice.between(0, 12);
        }
    }
    // The other audio tracks (and the first after its partners): plain clips.
    for (std::size_t t = 0; t < audio.size(); ++t) {
        int at = t == 0 ? audio_free_from + dice.between(0, 10) : dice.between(0, 10);
        for (int i = dice.between(0, options.max_clips_per_track / 2 + 1); i > 0; --i) {
            const int length = dice.between(5, 60);
            media.push_back(b.media(audio[t], frame(at), frame(at + length)));
            at += length + dice.between(0, 12);
        }
    }
    if (media.size() >= 2 && dice.chance(40)) {
        b.group({media[0], media[media.size() - 1]});
    }
    if (options.caption_track && dice.chance(60)) {
        const auto track = b.track(types::TrackType::Caption);
        int at = dice.between(0, 10);
        for (int i = dice.between(1, 3); i > 0; --i) {
            const int length = dice.between(10, 40);
            b.caption(track, frame(at), frame(at + length));
            at += length + dice.between(0, 8);
        }
    }
    if (options.caption_document && dice.chance(60)) {
        b.cue(frame(dice.between(0, 50)), frame(dice.between(51, 100)));
        if (!media.empty()) {
            const auto clip = media[static_cast<std::size_t>(dice.between(0, static_cast<int>(media.size()) - 1))];
            const auto* rec = b.media_record(clip);
            b.cue(rec->timeline_in, rec->timeline_out, clip);
        }
    }
    return b.build();
}

std::vector<utils::Uuid> all_clip_ids(const types::Sequence& sequence) {
    std::vector<utils::Uuid> out;
    for (const auto& track : sequence.tracks) {
        for (const auto& clip : track.clips) out.push_back(clip.id());
    }
    return out;
}

}  // namespace tavik::test::editor
