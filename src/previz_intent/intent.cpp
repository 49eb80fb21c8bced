#include "previz_intent/intent.hpp"

#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "utils/json/value.hpp"
#include "utils/read_file.hpp"

TAVIK_JSON_INSTANTIATE(tavik::previz_intent::Judged);
TAVIK_JSON_INSTANTIATE(tavik::previz_intent::Claim);
TAVIK_JSON_INSTANTIATE(tavik::previz_intent::Relation);
TAVIK_JSON_INSTANTIATE(tavik::previz_intent::Intent);

namespace tavik::previz_intent {

namespace fs = std::filesystem;

namespace {

// An intent file is a few kilobytes of prose and relations.
constexpr std::uintmax_t kMaxIntentBytes = 16u << 20;

// Positions typed by hand and summed in binary are a hair off the decimal
// boundary they were meant to sit on ("exactly 1.5 m apart" is 1.5000000000000002
// after a subtraction); a boundary is kept within this much.
constexpr double kBoundarySlack = 1e-9;

constexpr double kFacingLimitDegrees = 45.0;
constexpr double kSittingReachMetres = 0.6;
constexpr double kNearDefaultMetres = 1.5;
constexpr double kApartDefaultMetres = 1.0;
constexpr double kRestingGapMetres = 0.02;

const previz_scene::Actor* actor_with(const previz_scene::Scene& scene, std::string_view id) {
    for (const auto& actor : scene.actors) {
        if (actor.id == id) return &actor;
    }
    return nullptr;
}

const previz_scene::SetPiece* piece_with(const previz_scene::Scene& scene, std::string_view id) {
    for (const auto& piece : scene.set) {
        if (piece.id == id) return &piece;
    }
    return nullptr;
}

// The latest mark at or before t (the later of equal times), else the
// first; none without marks.
const previz_scene::ActorMark* mark_in_effect(const previz_scene::Actor& actor, double t) {
    if (actor.marks.empty()) return nullptr;
    const previz_scene::ActorMark* found = nullptr;
    for (const auto& mark : actor.marks) {
        if (mark.t <= t && (found == nullptr || mark.t >= found->t)) found = &mark;
    }
    return found != nullptr ? found : &actor.marks.front();
}

// The mark in effect of the first actor with the id.
const previz_scene::ActorMark* actor_mark_at(const previz_scene::Scene& scene, std::string_view id, double t) {
    const previz_scene::Actor* actor = actor_with(scene, id);
    return actor != nullptr ? mark_in_effect(*actor, t) : nullptr;
}

Judgement verdict_of(bool passed, std::string reason) {
    return {passed ? Verdict::Passed : Verdict::Failed, std::move(reason)};
}

Judgement unknown_because(std::string reason) { return {Verdict::Unknown, std::move(reason)}; }

Judgement judge_faces(const previz_scene::Scene& scene, const Relation& r, double t) {
    const previz_scene::ActorMark* mark = actor_mark_at(scene, r.subject, t);
    const auto target = floor_point(scene, r.target, t);
    if (mark == nullptr || !target) {
        return unknown_because(fmt::format("{} is not a person, or {} stands nowhere", r.subject, r.target));
    }
    const double bearing =
        std::atan2((*target)[0] - mark->position.xz[0], (*target)[1] - mark->position.xz[1]) * 180.0 / M_PI;
    double turned = std::fmod(bearing - mark->facing + 540.0, 360.0);
    if (turned < 0) turned += 360.0;
    const double off = std::abs(turned - 180.0);
    if (off <= kFacingLimitDegrees + kBoundarySlack) {
        return verdict_of(true, fmt::format("{} turns {:.0f}° off {}", r.subject, off, r.target));
    }
    return verdict_of(false, fmt::format("{} turns {:.0f}° away from {}", r.subject, off, r.target));
}

Judgement judge_looks_at(const previz_scene::Scene& scene, const Relation& r, double t) {
    const previz_scene::ActorMark* mark = actor_mark_at(scene, r.subject, t);
    if (mark == nullptr) return unknown_because(fmt::format("{} is not a person", r.subject));
    if (mark->look && *mark->look == r.target) {
        return verdict_of(true, fmt::format("{} looks at {}", r.subject, r.target));
    }
    const std::string looked = mark->look ? *mark->look : std::string("nothing in particular");
    return verdict_of(false, fmt::format("{} looks at {}", r.subject, looked));
}

Judgement judge_sits_on(const previz_scene::Scene& scene, const Relation& r, double t) {
    const previz_scene::ActorMark* mark = actor_mark_at(scene, r.subject, t);
    const previz_scene::SetPiece* seat = piece_with(scene, r.target);
    if (mark == nullptr || seat == nullptr) {
        return unknown_because(fmt::format("{} is not a person, or {} is not a piece", r.subject, r.target));
    }
    const double d = seat->footprint_distance(mark->position.xz[0], mark->position.xz[1]);
    if (mark->pose != previz_scene::Pose::Sit) return verdict_of(false, fmt::format("{} stands", r.subject));
    if (d <= kSittingReachMetres + kBoundarySlack) {
        return verdict_of(true, fmt::format("{} sits {:.2f} m from {}", r.subject, d, r.target));
    }
    return verdict_of(false, fmt::format("{} sits {:.2f} m away from {}", r.subject, d, r.target));
}

Judgement judge_distance(const previz_scene::Scene& scene, const Relation& r, double t, bool near) {
    const auto a = floor_point(scene, r.subject, t);
    const auto b = floor_point(scene, r.target, t);
    if (!a || !b) return unknown_because(fmt::format("{} or {} stands nowhere", r.subject, r.target));
    const double d = std::hypot((*a)[0] - (*b)[0], (*a)[1] - (*b)[1]);
    const double limit = r.distance_m.value_or(near ? kNearDefaultMetres : kApartDefaultMetres);
    const bool passed = near ? d <= limit + kBoundarySlack : d >= limit - kBoundarySlack;
    return verdict_of(passed, fmt::format("{} and {} stand {:.2f} m apart, {} {:.2f} m", r.subject, r.target, d,
                                          near ? "within" : "at least", limit));
}

Judgement judge_on(const previz_scene::Scene& scene, const Relation& r) {
    const previz_scene::SetPiece* top = piece_with(scene, r.subject);
    const previz_scene::SetPiece* base = piece_with(scene, r.target);
    if (top == nullptr || base == nullptr) {
        return unknown_because(fmt::format("{} or {} is not a piece", r.subject, r.target));
    }
    const double f = base->footprint_distance(top->position[0], top->position[2]);
    if (f != 0.0) return verdict_of(false, fmt::format("{} is not over {}", r.subject, r.target));
    const double gap = top->position[1] - (base->position[1] + base->size[1]);
    if (std::abs(gap) <= kRestingGapMetres + kBoundarySlack) {
        return verdict_of(true, fmt::format("{} rests on {}", r.subject, r.target));
    }
    return verdict_of(false, fmt::format("{} is {:.2f} m off {}'s top", r.subject, gap, r.target));
}

// The claim's own words in double quotes, else the relation's id.
std::string note_label(const Intent& intent, const Relation& relation) {
    if (relation.claim) {
        for (const auto& claim : intent.claims) {
            if (claim.id == *relation.claim) return "\"" + claim.source.value_or(claim.text) + "\"";
        }
    }
    return relation.id;
}

}  // namespace

Result<std::optional<Intent>> read_intent(const fs::path& scene_folder) {
    auto text = utils::read_text_file(scene_folder / "intent.json", kMaxIntentBytes);
    if (!text) {
        if (text.error().not_found()) return std::optional<Intent>{};
        return std::unexpected(text.error().to_tavik_error());
    }
    auto intent = json::from_text<Intent>(*text);
    if (!intent) return std::unexpected(TavikError::edit_rejected("intent.json: " + intent.error().to_string()));
    return std::optional<Intent>(std::move(*intent));
}

bool in_scene(const previz_scene::Scene& scene, std::string_view id) {
    if (actor_with(scene, id) != nullptr || piece_with(scene, id) != nullptr) return true;
    for (const auto& camera : scene.cameras) {
        if (camera.id == id) return true;
    }
    for (const auto& light : scene.lights) {
        if (light.id == id) return true;
    }
    return false;
}

std::optional<std::array<double, 2>> floor_point(const previz_scene::Scene& scene, std::string_view id, double t) {
    if (const previz_scene::ActorMark* mark = actor_mark_at(scene, id, t)) return mark->position.xz;
    if (const previz_scene::SetPiece* piece = piece_with(scene, id)) {
        return std::array<double, 2>{piece->position[0], piece->position[2]};
    }
    return std::nullopt;
}

Judgement judge(const previz_scene::Scene& scene, const Relation& relation) {
    const double t = relation.at.value_or(0.0);
    for (const std::string* id : {&relation.subject, &relation.target}) {
        if (!in_scene(scene, *id)) return {Verdict::Failed, fmt::format("{} is no longer in the scene", *id)};
    }
    switch (relation.type) {
        case RelationKind::Faces:
            return judge_faces(scene, relation, t);
        case RelationKind::LooksAt:
            return judge_looks_at(scene, relation, t);
        case RelationKind::SitsOn:
            return judge_sits_on(scene, relation, t);
        case RelationKind::Near:
            return judge_distance(scene, relation, t, true);
        case RelationKind::Apart:
            return judge_distance(scene, relation, t, false);
        case RelationKind::On:
            return judge_on(scene, relation);
    }
    return unknown_because("unknown relation");
}

std::vector<std::string> broken_requirement_notes(const fs::path& scene_folder, const previz_scene::Scene& scene) {
    std::vector<std::string> notes;
    auto intent = read_intent(scene_folder);
    if (!intent || !*intent) return notes;
    for (const auto& relation : (*intent)->relations) {
        if (relation.priority != Priority::Hard) continue;
        const Judgement judgement = judge(scene, relation);
        if (judgement.verdict != Verdict::Failed) continue;
        notes.push_back(fmt::format(
            "the scene no longer keeps {} ({}): put it back, or ask the user before changing what they asked for",
            note_label(**intent, relation), judgement.reason));
    }
    return notes;
}

}  // namespace tavik::previz_intent
