#pragma once
// What a scene is meant to show, as its author wrote it down next to the
// scene in "intent.json": claims in words, and relations between things of
// the scene that can be checked against its geometry at one moment (that
// one actor faces another, that a cup rests on a table). The file is only
// read here, never written; a hard relation the scene no longer keeps
// becomes a note that tells the agent to put it back or to ask first.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "previz_scene/scene.hpp"
#include "utils/json/json.hpp"

namespace tavik::previz_intent {

enum class ClaimKind { Requirement, Inference, Assumption, Belief, Question };
enum class Verdict { Passed, Failed, Unknown };
enum class RelationKind { Faces, LooksAt, SitsOn, Near, Apart, On };
enum class Priority { Hard, Soft };

struct Judged {
    Verdict verdict = Verdict::Unknown;
    std::string reason;
    std::string scene;
    friend bool operator==(const Judged&, const Judged&) = default;
};

struct Claim {
    std::string id;
    ClaimKind kind = ClaimKind::Requirement;
    std::string text;
    std::vector<std::string> about;
    std::optional<std::string> source;  // quoted by notes in place of `text`
    std::optional<Judged> judged;
    friend bool operator==(const Claim&, const Claim&) = default;
};

struct Relation {
    std::string id;
    RelationKind type = RelationKind::Faces;
    std::string subject;
    std::string target;
    Priority priority = Priority::Hard;
    std::optional<std::string> claim;
    std::optional<double> at;          // scene seconds; 0 when absent
    std::optional<double> distance_m;  // near: 1.5, apart: 1.0 when absent
    friend bool operator==(const Relation&, const Relation&) = default;
};

struct Intent {
    std::uint32_t version = 0;
    std::vector<Claim> claims;
    std::vector<Relation> relations;
    friend bool operator==(const Intent&, const Intent&) = default;
};

struct Judgement {
    Verdict verdict = Verdict::Unknown;
    std::string reason;  // one sentence naming what was judged
    friend bool operator==(const Judgement&, const Judgement&) = default;
};

// None when the folder holds no "intent.json"; the I/O error for another
// read failure; EditRejected "intent.json: <reader's error>" for text that
// is not an Intent (an unknown key included).
Result<std::optional<Intent>> read_intent(const std::filesystem::path& scene_folder);

// Whether an actor, set piece, camera or light has the id.
bool in_scene(const previz_scene::Scene& scene, std::string_view id);

// (x, z) of the actor's mark in effect at `t` (when it has marks), else of
// the set piece with the id; none otherwise.
std::optional<std::array<double, 2>> floor_point(const previz_scene::Scene& scene, std::string_view id, double t);

// Never fails: what cannot be judged on this scene is Unknown.
Judgement judge(const previz_scene::Scene& scene, const Relation& relation);

// One note per hard relation of the folder's intent that the scene fails,
// in file order; none when the file is missing or does not read.
std::vector<std::string> broken_requirement_notes(const std::filesystem::path& scene_folder,
                                                  const previz_scene::Scene& scene);

}  // namespace tavik::previz_intent

template <>
struct tavik::json::Codec<tavik::previz_intent::ClaimKind>
    : tavik::json::Enum<tavik::previz_intent::ClaimKind, "ClaimKind"> {
    using E = tavik::previz_intent::ClaimKind;
    static constexpr auto variants = names<E>({{E::Requirement, "requirement"},
                                               {E::Inference, "inference"},
                                               {E::Assumption, "assumption"},
                                               {E::Belief, "belief"},
                                               {E::Question, "question"}});
};

template <>
struct tavik::json::Codec<tavik::previz_intent::Verdict>
    : tavik::json::Enum<tavik::previz_intent::Verdict, "Verdict"> {
    using E = tavik::previz_intent::Verdict;
    static constexpr auto variants =
        names<E>({{E::Passed, "passed"}, {E::Failed, "failed"}, {E::Unknown, "unknown"}});
};

template <>
struct tavik::json::Codec<tavik::previz_intent::RelationKind>
    : tavik::json::Enum<tavik::previz_intent::RelationKind, "RelationKind"> {
    using E = tavik::previz_intent::RelationKind;
    static constexpr auto variants = names<E>({{E::Faces, "faces"},
                                               {E::LooksAt, "looks_at"},
                                               {E::SitsOn, "sits_on"},
                                               {E::Near, "near"},
                                               {E::Apart, "apart"},
                                               {E::On, "on"}});
};

template <>
struct tavik::json::Codec<tavik::previz_intent::Priority>
    : tavik::json::Enum<tavik::previz_intent::Priority, "Priority"> {
    using E = tavik::previz_intent::Priority;
    static constexpr auto variants = names<E>({{E::Hard, "hard"}, {E::Soft, "soft"}});
};

template <>
struct tavik::json::Codec<tavik::previz_intent::Judged>
    : tavik::json::Record<tavik::previz_intent::Judged, "Judged", tavik::json::strict> {
    using M = tavik::previz_intent::Judged;
    static constexpr auto fields = std::tuple{
        field<"verdict">(&M::verdict),
        field<"reason">(&M::reason),
        field<"scene">(&M::scene),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_intent::Claim>
    : tavik::json::Record<tavik::previz_intent::Claim, "Claim", tavik::json::strict> {
    using M = tavik::previz_intent::Claim;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"kind">(&M::kind),
        field<"text">(&M::text),
        field<"about">(&M::about).with_default(),
        field<"source">(&M::source).skip_if_absent(),
        field<"judged">(&M::judged).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_intent::Relation>
    : tavik::json::Record<tavik::previz_intent::Relation, "Relation", tavik::json::strict> {
    using M = tavik::previz_intent::Relation;
    static constexpr auto fields = std::tuple{
        field<"id">(&M::id),
        field<"type">(&M::type),
        field<"subject">(&M::subject),
        field<"target">(&M::target),
        field<"priority">(&M::priority).with_default(),
        field<"claim">(&M::claim).skip_if_absent(),
        field<"at">(&M::at).skip_if_absent(),
        field<"distance_m">(&M::distance_m).skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::previz_intent::Intent>
    : tavik::json::Record<tavik::previz_intent::Intent, "Intent", tavik::json::strict> {
    using M = tavik::previz_intent::Intent;
    static constexpr auto fields = std::tuple{
        field<"version">(&M::version),
        field<"claims">(&M::claims).with_default(),
        field<"relations">(&M::relations).with_default(),
    };
};

TAVIK_JSON_EXTERN(tavik::previz_intent::Judged);
TAVIK_JSON_EXTERN(tavik::previz_intent::Claim);
TAVIK_JSON_EXTERN(tavik::previz_intent::Relation);
TAVIK_JSON_EXTERN(tavik::previz_intent::Intent);
