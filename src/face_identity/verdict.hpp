#pragma once
// The face check's verdict: the face worker scores every face it found in
// up to eight pictures of a take against the reference faces, and `judge`
// turns those scores into one verdict, the score that decided it and the
// report the page receives. Pure data and arithmetic.
//
// The decisive score is the median of the pictures' best similarities, so
// one picture caught mid-turn or one lucky match does not decide the take;
// the decisive face is the one whose similarity lies closest to it, so the
// crop the page shows is a face that scored what the verdict says.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::face_identity::verdict {

// At or above: the same person.
inline constexpr float kSame = 0.5f;
// Below: another person; in between the likeness has drifted.
inline constexpr float kDrifted = 0.35f;

// One face found in one picture of the take, as the worker reports it.
struct FaceScore {
    std::optional<float> similarity;     // to the closest reference face; none without one
    std::optional<std::size_t> reference;  // index of that reference picture
    std::uint32_t height = 0;            // face box height in pixels
    float yaw = 0;                       // signed head-turn estimate
    std::optional<std::string> crop;     // PNG crop of this face, when asked for
};

enum class Verdict { Same, Drifted, Different, NoFace, NoReference };

struct DecisiveFace {
    std::size_t frame = 0;  // index of the picture in the take
    std::optional<std::size_t> reference;
    float similarity = 0;
    std::optional<std::string> crop;
};

struct FaceIdentityReport {
    Verdict verdict = Verdict::NoFace;
    std::optional<float> score;
    std::optional<float> lowest;
    std::size_t frames_with_face = 0;
    std::size_t frames = 0;
    std::optional<DecisiveFace> decisive;
    std::optional<std::string> reference_crop;  // filled by the check command
    std::optional<double> time_seconds;         // filled by the check command
};

// `reference_faces`: how many faces the worker found in the references;
// `frames`: the faces of each picture of the take, in picture order.
FaceIdentityReport judge(std::size_t reference_faces, const std::vector<std::vector<FaceScore>>& frames);

}  // namespace tavik::face_identity::verdict

template <>
struct tavik::json::Codec<tavik::face_identity::verdict::FaceScore>
    : tavik::json::Record<tavik::face_identity::verdict::FaceScore, "FaceScore"> {
    using T = tavik::face_identity::verdict::FaceScore;
    static constexpr auto fields = std::tuple{
        field<"similarity">(&T::similarity).with_default(),
        field<"reference">(&T::reference).with_default(),
        field<"height">(&T::height),
        field<"yaw">(&T::yaw),
        field<"crop">(&T::crop).with_default(),
    };
};
template <>
struct tavik::json::Codec<tavik::face_identity::verdict::Verdict>
    : tavik::json::Enum<tavik::face_identity::verdict::Verdict, "Verdict"> {
    using V = tavik::face_identity::verdict::Verdict;
    static constexpr auto variants = names<V>({{V::Same, "same"},
                                               {V::Drifted, "drifted"},
                                               {V::Different, "different"},
                                               {V::NoFace, "no_face"},
                                               {V::NoReference, "no_reference"}});
};
template <>
struct tavik::json::Codec<tavik::face_identity::verdict::DecisiveFace>
    : tavik::json::Record<tavik::face_identity::verdict::DecisiveFace, "DecisiveFace"> {
    using T = tavik::face_identity::verdict::DecisiveFace;
    static constexpr auto fields = std::tuple{
        field<"frame">(&T::frame),
        field<"reference">(&T::reference),
        field<"similarity">(&T::similarity),
        field<"crop">(&T::crop),
    };
};
template <>
struct tavik::json::Codec<tavik::face_identity::verdict::FaceIdentityReport>
    : tavik::json::Record<tavik::face_identity::verdict::FaceIdentityReport, "FaceIdentityReport"> {
    using T = tavik::face_identity::verdict::FaceIdentityReport;
    static constexpr auto fields = std::tuple{
        field<"verdict">(&T::verdict),
        field<"score">(&T::score),
        field<"lowest">(&T::lowest),
        field<"framesWithFace">(&T::frames_with_face),
        field<"frames">(&T::frames),
        field<"decisive">(&T::decisive),
        field<"referenceCrop">(&T::reference_crop),
        field<"timeSeconds">(&T::time_seconds),
    };
};
TAVIK_JSON_EXTERN(tavik::face_identity::verdict::FaceScore);
TAVIK_JSON_EXTERN(tavik::face_identity::verdict::DecisiveFace);
TAVIK_JSON_EXTERN(tavik::face_identity::verdict::FaceIdentityReport);
