#include "agent/tools/tools_previz_notes.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <fmt/format.h>
#include <numbers>
#include <numeric>
#include <string_view>

#include "html_composition/frames.hpp"
#include "previz_scene/grounding.hpp"
#include "previz_scene/piece_kind.hpp"
#include "previz_scene/scene_read.hpp"
#include "previz_shot/shot_page.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/value.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::agent_tools::tools_previz {

namespace {

using previz_scene::Actor;
using previz_scene::Gait;
using previz_scene::PieceKind;
using previz_scene::SetPiece;

// How fast a person runs, and the speed above which a mover counts as
// going fast, in metres a second.
constexpr double kNotesRunSpeed = 3.5;
constexpr double kNotesFastSpeed = 3.0;
// A run may pause this long before it reads as standing still.
constexpr double kNotesStandAllowed = 0.5;
// Turning faster than this (degrees a second) for longer than the time
// below reads as a whip, not an arc.
constexpr double kNotesWhipRate = 60.0;
constexpr double kNotesWhipTime = 0.6;
// Scenery this close to a chase's way gives a tracking camera something
// to pass.
constexpr double kNotesPassingDistance = 3.0;
constexpr double kNotesEmptyRun = 20.0;
// Longer than any way across a staged scene (its points lie within 1 km
// of the origin).
constexpr double kNotesLongestSegment = 3000.0;
// Keeps a zero time step from dividing by zero.
constexpr double kNotesTinyStep = 0.000001;

bool notes_on_foot(const Actor& actor) {
    return !actor.mount || actor.mount->on.has_value() || actor.mount->off.has_value();
}

bool notes_has_marks(const SetPiece& piece) { return piece.marks && !piece.marks->empty(); }

struct NotesPoint {
    double t = 0;
    double x = 0;
    double z = 0;
};

struct NotesRunner {
    std::string id;
    std::vector<NotesPoint> path;
};

// Vehicles keyed to move, then actors on foot who run at least once.
std::vector<NotesRunner> notes_runners(const Scene& scene) {
    std::vector<NotesRunner> out;
    for (const SetPiece& piece : scene.set) {
        if (!previz_scene::is_vehicle(piece.kind) || !notes_has_marks(piece)) continue;
        NotesRunner runner{piece.id, {}};
        for (const auto& mark : *piece.marks) runner.path.push_back({mark.t, mark.position[0], mark.position[2]});
        out.push_back(std::move(runner));
    }
    for (const Actor& actor : scene.actors) {
        if (!notes_on_foot(actor)) continue;
        if (std::ranges::none_of(actor.marks, [](const auto& m) { return m.gait == Gait::Run; })) continue;
        NotesRunner runner{actor.id, {}};
        for (const auto& mark : actor.marks) runner.path.push_back({mark.t, mark.position.xz[0], mark.position.xz[1]});
        out.push_back(std::move(runner));
    }
    return out;
}

double notes_ground(const NotesPoint& a, const NotesPoint& b) { return std::hypot(b.x - a.x, b.z - a.z); }

double notes_speed(const NotesPoint& a, const NotesPoint& b) {
    return notes_ground(a, b) / std::max(b.t - a.t, kNotesTinyStep);
}

bool notes_fast_at(const NotesRunner& runner, double t) {
    for (std::size_t i = 1; i < runner.path.size(); ++i) {
        const NotesPoint& a = runner.path[i - 1];
        const NotesPoint& b = runner.path[i];
        if (notes_speed(a, b) > kNotesFastSpeed && a.t <= t && t <= b.t) return true;
    }
    return false;
}

struct NotesStretch {
    double length = 0;
    double start = 0;
    double end = 0;
};

std::optional<NotesStretch> notes_longest_open(const std::vector<NotesRunner>& runners, std::size_t self,
                                               const std::vector<const SetPiece*>& scenery) {
    const auto passes = [&](const NotesPoint& p) {
        bool chased = false;
        for (std::size_t r = 0; r < runners.size() && !chased; ++r)
            chased = r != self && notes_fast_at(runners[r], p.t);
        if (!chased) return false;
        return std::ranges::none_of(
            scenery, [&](const SetPiece* s) { return s->footprint_distance(p.x, p.z) <= kNotesPassingDistance; });
    };
    const auto& path = runners[self].path;
    std::optional<NotesStretch> open;
    std::optional<NotesStretch> best;
    const auto keep = [&] {
        if (open && (!best || open->length > best->length)) best = open;
    };
    for (std::size_t i = 1; i < path.size(); ++i) {
        const NotesPoint& a = path[i - 1];
        const NotesPoint& b = path[i];
        if (notes_speed(a, b) <= kNotesFastSpeed) {
            open.reset();
            continue;
        }
        const double length = notes_ground(a, b);
        // Staged scenes keep within a kilometre of the origin; anything else
        // is no street to sample.
        if (!std::isfinite(length) || length > kNotesLongestSegment) {
            open.reset();
            continue;
        }
        const int steps = std::max(static_cast<int>(std::ceil(length)), 1);
        for (int k = 0; k < steps; ++k) {
            const double f = static_cast<double>(k) / steps;
            const NotesPoint p{a.t + (b.t - a.t) * f, a.x + (b.x - a.x) * f, a.z + (b.z - a.z) * f};
            if (!passes(p)) {
                open.reset();
                continue;
            }
            if (!open) {
                open = NotesStretch{0, p.t, p.t};
            } else {
                open->length += length / steps;
                open->end = p.t;
            }
            keep();
        }
    }
    return best;
}

// The heading change from a to b wrapped into [-pi, pi), as degrees.
double notes_turn_degrees(double a, double b) {
    constexpr double pi = std::numbers::pi;
    double d = std::fmod(b - a + pi, 2 * pi);
    if (d < 0) d += 2 * pi;
    return std::abs(d - pi) * 180.0 / pi;
}

bool notes_is_slope(const SetPiece& piece) { return piece.kind == PieceKind::Ramp || piece.kind == PieceKind::Hill; }

const std::string* notes_text(const nlohmann::json& issue, std::string_view key) {
    if (!issue.is_object()) return nullptr;
    const auto it = issue.find(key);
    return it != issue.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The page up to its first script line: what a shot draws lies before it,
// the runtime after it changes with builds, not with the scene.
std::string_view notes_before_script(std::string_view page) {
    const auto at = page.find("\n<script>");
    return at == std::string_view::npos ? page : page.substr(0, at);
}

}  // namespace

runtime::Task<SplitIssues> script_notes(std::vector<CameraCut> plan, std::filesystem::path scene_dir) {
    if (plan.empty()) co_return SplitIssues{};
    const std::filesystem::path file = scene_dir / ".shots" / "plan.html";
    // The page built from the scene as it is on disk, and whether the file
    // on disk already holds it: none when either cannot be done.
    struct PlanPage {
        std::string text;
        bool current = false;
    };
    auto build = [scene_dir, file, plan = std::move(plan)]() -> std::optional<PlanPage> {
        try {
            auto text = utils::read_text_file(scene_dir / "scene.json", previz_scene::kMaxSceneFileBytes);
            if (!text) return std::nullopt;
            auto page = previz_shot::plan_html(*text, plan);
            if (!page) return std::nullopt;
            auto existing = utils::read_text_file(file, previz_shot::kMaxPageBytes);
            const bool current = existing && *existing == *page;
            return PlanPage{std::move(*page), current};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    auto building = runtime::spawn_blocking(std::move(build));
    std::optional<PlanPage> page = co_await std::move(building);
    if (!page) co_return SplitIssues{};
    if (!page->current) {
        // Replaced whole (folders made as needed), so the engine never
        // loads a torn page.
        auto writing = utils::write_bytes_atomic(file, std::move(page->text));
        auto written = co_await std::move(writing);
        if (!written) co_return SplitIssues{};
    }
    std::optional<std::string> answer;
    try {
        auto audit = runtime::spawn_blocking([file] { return html_composition_frames::audit(file, 0.0); });
        auto got = co_await std::move(audit);
        answer = std::move(got);
    } catch (const std::exception&) {
        answer.reset();
    }
    if (!answer) co_return SplitIssues{};
    auto parsed = json::parse_value(*answer);
    if (!parsed || !parsed->is_array()) co_return SplitIssues{};
    const std::vector<nlohmann::json> issues(parsed->begin(), parsed->end());
    co_return split_script_issues(issues);
}

namespace checks {

std::vector<std::string> staging_notes(const Scene& scene) {
    std::vector<std::string> notes;
    for (const SetPiece& piece : scene.set) {
        if (!previz_scene::is_vehicle(piece.kind) || !piece.marks || piece.marks->size() < 2) continue;
        const bool ridden =
            std::ranges::any_of(scene.actors, [&](const Actor& a) { return a.mount && a.mount->piece == piece.id; });
        if (ridden) continue;
        notes.push_back(
            fmt::format("{} is keyed to drive with no one on it: seat a rider or driver on it (an actor with mount "
                        "{{piece: \"{}\"}}; with on and off times they walk up, get in and out on camera) and frame or "
                        "aim the cameras on them",
                        piece.id, piece.id));
    }
    if (scene.cameras.empty()) {
        notes.emplace_back(
            "This scene has no cameras yet; add one with scene_set_camera, then use its returned cameras[].id in "
            "scene_snapshot. There is no implicit master camera");
    }
    for (const Actor& actor : scene.actors) {
        if (!notes_on_foot(actor) || actor.marks.size() < 2) continue;
        for (std::size_t i = 1; i < actor.marks.size(); ++i) {
            const auto& mark = actor.marks[i];
            if (mark.gait != Gait::Run) continue;
            const auto& before = actor.marks[i - 1];
            const double d =
                std::hypot(mark.position.xz[0] - before.position.xz[0], mark.position.xz[1] - before.position.xz[1]);
            const double dt = mark.t - before.t;
            const double stand = dt - d / kNotesRunSpeed;
            if (!(d > 0 && stand > kNotesStandAllowed)) continue;
            notes.push_back(
                fmt::format("{} runs {:.1f} m from t {:.2f} to {:.2f} and stands {:.1f} s of it: a run covers {} m a "
                            "second, so put the next mark about {:.0f} m on, or at t {:.2f}",
                            actor.id, d, before.t, mark.t, stand, kNotesRunSpeed, dt * kNotesRunSpeed,
                            before.t + d / kNotesRunSpeed));
        }
    }
    for (auto* rule : {&spun_cameras, &open_runs, &grounding}) {
        auto more = (*rule)(scene);
        notes.insert(notes.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return notes;
}

std::vector<std::string> spun_cameras(const Scene& scene) {
    std::vector<std::string> notes;
    for (const Camera& camera : scene.cameras) {
        struct Aim {
            double t;
            double heading;
        };
        std::vector<Aim> aims;
        for (const auto& mark : camera.marks) {
            if (!mark.position || !mark.target) continue;
            const auto& p = *mark.position;
            const auto& q = *mark.target;
            aims.push_back({mark.t, std::atan2(q[0] - p[0], q[2] - p[2])});
        }
        double whipping = 0;
        double fastest = 0;
        for (std::size_t i = 1; i < aims.size(); ++i) {
            const double dt = aims[i].t - aims[i - 1].t;
            const double rate = notes_turn_degrees(aims[i - 1].heading, aims[i].heading) / std::max(dt, kNotesTinyStep);
            if (rate <= kNotesWhipRate) continue;
            whipping += dt;
            fastest = std::max(fastest, rate);
        }
        if (whipping <= kNotesWhipTime) continue;
        notes.push_back(fmt::format(
            "{} turns at up to {:.0f} degrees a second for {:.1f} s, which whips round: an arc that plays turns 20-45 "
            "degrees a second (give an orbit degrees 90-180, or a longer shot), and only a whip-pan turns faster",
            camera.code, fastest, whipping));
    }
    return notes;
}

std::vector<std::string> open_runs(const Scene& scene) {
    std::vector<const SetPiece*> scenery;
    for (const SetPiece& piece : scene.set) {
        if (notes_has_marks(piece) || notes_is_slope(piece) || piece.kind == PieceKind::Water) continue;
        scenery.push_back(&piece);
    }
    const std::vector<NotesRunner> runners = notes_runners(scene);
    std::vector<std::string> notes;
    for (std::size_t r = 0; r < runners.size(); ++r) {
        if (runners[r].path.size() < 2) continue;
        const auto stretch = notes_longest_open(runners, r, scenery);
        if (!stretch || stretch->length < kNotesEmptyRun) continue;
        notes.push_back(
            fmt::format("{} runs {:.0f} m from t {:.1f} to {:.1f} with nothing within {:.0f} m of its way: a tracking "
                        "camera passes nothing, so the pace reads slow and the street empty. Line its way a metre or "
                        "two off with what a camera goes by (stalls, a crowd at the edge, parked bikes, posts, signs, "
                        "string lights overhead), or run it down a narrower street",
                        runners[r].id, stretch->length, stretch->start, stretch->end, kNotesPassingDistance));
    }
    return notes;
}

std::vector<std::string> grounding(const Scene& scene) {
    std::vector<SetPiece> slopes;
    std::ranges::copy_if(scene.set, std::back_inserter(slopes), notes_is_slope);
    return previz_scene::grounding(scene.set, slopes);
}

std::vector<std::string> collision_notes(std::span<const nlohmann::json> issues) {
    constexpr std::size_t kShown = 6;
    std::vector<std::string> notes;
    for (const nlohmann::json& issue : issues) {
        if (notes.size() == kShown) break;
        const std::string* detail = notes_text(issue, "detail");
        if (detail == nullptr) continue;
        const std::string* kind_text = notes_text(issue, "kind");
        const std::string_view kind = kind_text != nullptr ? std::string_view(*kind_text) : "collision";
        if (kind == "far-apart" || kind == "hemmed-in") {
            notes.push_back(*detail);
        } else if (kind == "set-inside") {
            notes.push_back(*detail +
                            ": move one clear of the other (a chair at its table may tuck under it), unless the user "
                            "asked for them so");
        } else {
            notes.push_back(*detail +
                            ": move a mark, a route or the piece so they clear each other (a car's path round what is "
                            "parked, a walk round a car or a person, people side by side apart)");
        }
    }
    if (issues.size() > kShown) {
        notes.push_back(fmt::format("and {} more pass through each other or sit apart", issues.size() - kShown));
    }
    return notes;
}

std::vector<std::string> pace_notes(std::span<const nlohmann::json> issues) {
    constexpr std::size_t kShown = 6;
    std::vector<const nlohmann::json*> kept;
    for (const nlohmann::json& issue : issues) {
        if (notes_text(issue, "detail") != nullptr) kept.push_back(&issue);
    }
    std::vector<std::string> notes;
    for (std::size_t i = 0; i < kept.size() && i < kShown; ++i) notes.push_back(*notes_text(*kept[i], "detail"));
    if (kept.size() > kShown) {
        std::vector<std::string> codes;
        for (std::size_t i = kShown; i < kept.size(); ++i) {
            if (const std::string* code = notes_text(*kept[i], "text")) codes.push_back(*code);
        }
        std::string joined;
        for (const std::string& code : codes) joined += (joined.empty() ? "" : ", ") + code;
        notes.push_back(fmt::format("and {} more cuts read slow, whip or hold still: {}", codes.size(), joined));
    }
    return notes;
}

std::optional<std::string> thin_coverage(const Scene& scene) {
    const std::size_t count = scene.actors.size();
    // Groups of actors who play to each other, joined through any
    // number of looks.
    std::vector<std::size_t> root(count);
    std::iota(root.begin(), root.end(), std::size_t{0});
    const auto find = [&](std::size_t i) {
        while (root[i] != i) i = root[i] = root[root[i]];
        return i;
    };
    std::vector<bool> engaged(count, false);
    for (std::size_t a = 0; a < count; ++a) {
        for (const auto& mark : scene.actors[a].marks) {
            if (!mark.look || *mark.look == scene.actors[a].id) continue;
            for (std::size_t b = 0; b < count; ++b) {
                if (b == a || scene.actors[b].id != *mark.look) continue;
                engaged[a] = engaged[b] = true;
                root[find(a)] = find(b);
            }
        }
    }
    std::vector<std::string> framed;
    for (const Camera& camera : scene.cameras) {
        for (const auto& mark : camera.marks) {
            if (mark.aim) framed.push_back(*mark.aim);
            if (!mark.frame) continue;
            framed.push_back(mark.frame->subject);
            if (mark.frame->with) framed.push_back(*mark.frame->with);
            if (mark.frame->over) framed.push_back(*mark.frame->over);
        }
    }
    std::vector<bool> covered(count, framed.empty());
    if (!framed.empty()) {
        for (std::size_t a = 0; a < count; ++a) {
            if (std::ranges::find(framed, scene.actors[a].id) != framed.end()) covered[find(a)] = true;
        }
    }
    std::size_t people = 0;
    std::vector<std::size_t> groups;
    for (std::size_t a = 0; a < count; ++a) {
        if (!engaged[a] || !covered[find(a)]) continue;
        ++people;
        if (std::ranges::find(groups, find(a)) == groups.end()) groups.push_back(find(a));
    }
    std::size_t needed = 0;
    std::string coverage;
    std::string who;
    if (count == 1) {
        needed = 2;
        coverage = "a wider shot and a closer one";
        who = "one person";
    } else if (people == 2) {
        needed = 3;
        coverage = "a master that holds both and one angle on each";
        who = fmt::format("{} people", people);
    } else if (people > 2) {
        needed = groups.size() + people + 1;
        coverage = "a master, a shot per group that plays together and a close one on each";
        who = fmt::format("{} people", people);
    } else {
        return std::nullopt;
    }
    if (scene.cameras.size() >= needed) return std::nullopt;
    return fmt::format(
        "{} camera(s) cover {} who play to each other; cutting them takes at least {}: {}. Add them unless the user "
        "set the shots, or say why fewer",
        scene.cameras.size(), who, needed, coverage);
}

std::vector<std::string> placed_out_of_date(const std::filesystem::path& scene_dir,
                                            const std::filesystem::path& shots_dir, const Scene& scene,
                                            std::span<const std::string> placed_ids) {
    std::vector<std::string> names;
    if (placed_ids.empty()) return names;
    auto text = utils::read_text_file(scene_dir / "scene.json", previz_scene::kMaxSceneFileBytes);
    if (!text) return names;
    for (const Camera& camera : scene.cameras) {
        if (std::ranges::find(placed_ids, camera.id) == placed_ids.end()) continue;
        auto placed = utils::read_text_file(shots_dir / (camera.code + ".html"), previz_shot::kMaxPageBytes);
        if (!placed) continue;
        auto fresh = previz_shot::shot_html(*text, camera.id);
        if (!fresh) continue;
        if (notes_before_script(*placed) != notes_before_script(*fresh)) names.push_back(camera.code);
    }
    return names;
}

}  // namespace checks

}  // namespace tavik::commands::agent_tools::tools_previz
