#include "face_identity/verdict.hpp"

#include <algorithm>
#include <cmath>
#include <compare>

#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::face_identity::verdict::FaceScore);
TAVIK_JSON_INSTANTIATE(tavik::face_identity::verdict::DecisiveFace);
TAVIK_JSON_INSTANTIATE(tavik::face_identity::verdict::FaceIdentityReport);

namespace tavik::face_identity::verdict {

namespace {

struct Best {
    std::size_t frame;
    const FaceScore* face;
    float similarity;
};

// IEEE total order: a positive NaN ranks above every number.
bool below(float a, float b) { return std::strong_order(a, b) < 0; }

// Distances compared by magnitude, a NaN distance ranking largest.
bool closer(float candidate, float current) {
    if (std::isnan(candidate)) return false;
    if (std::isnan(current)) return true;
    return candidate < current;
}

}  // namespace

FaceIdentityReport judge(std::size_t reference_faces, const std::vector<std::vector<FaceScore>>& frames) {
    FaceIdentityReport report;
    report.frames = frames.size();
    std::vector<Best> best;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!frames[i].empty()) ++report.frames_with_face;
        const FaceScore* top = nullptr;
        for (const auto& face : frames[i]) {
            // On equal values the later face wins.
            if (face.similarity && (top == nullptr || !below(*face.similarity, *top->similarity))) top = &face;
        }
        if (top != nullptr) best.push_back({i, top, *top->similarity});
    }
    if (reference_faces == 0) {
        report.verdict = Verdict::NoReference;
        return report;
    }
    if (best.empty()) {
        report.verdict = Verdict::NoFace;
        return report;
    }
    std::vector<float> sorted;
    for (const auto& b : best) sorted.push_back(b.similarity);
    std::stable_sort(sorted.begin(), sorted.end(), below);
    const std::size_t n = sorted.size();
    const float score = n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) * 0.5f;
    const Best* decisive = &best.front();
    for (const auto& b : best) {
        if (closer(std::fabs(b.similarity - score), std::fabs(decisive->similarity - score))) decisive = &b;
    }
    report.score = score;
    report.lowest = sorted.front();
    report.verdict = score >= kSame ? Verdict::Same : score < kDrifted ? Verdict::Different : Verdict::Drifted;
    report.decisive = DecisiveFace{decisive->frame, decisive->face->reference, decisive->similarity, decisive->face->crop};
    return report;
}

}  // namespace tavik::face_identity::verdict
