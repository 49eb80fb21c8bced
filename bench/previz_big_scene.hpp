#pragma once
// A large previz scene (about 3 MB of file text): 2,000 keyed set pieces and
// 50 walking actors, as the previz benchmarks measure their paths on.

#include <string>
#include <utility>

#include "previz_scene/scene.hpp"

namespace tavik::bench {

inline constexpr int kBigScenePieces = 2000;
inline constexpr int kMarksPerPiece = 5;
inline constexpr int kActors = 50;
inline constexpr int kMarksPerActor = 12;

inline previz_scene::Scene big_scene() {
    previz_scene::Scene s;
    s.id = "3f9c0a7b12de";
    s.name = "Market";
    s.fps = 24;
    for (int i = 0; i < kBigScenePieces; ++i) {
        previz_scene::SetPiece p;
        p.id = "p" + std::to_string(i);
        p.name = "Crate " + std::to_string(i);
        p.position = {i * 0.25 - 250.0, 0.0, (i % 50) * 0.5};
        p.size = {0.6, 0.4 + (i % 7) * 0.1, 0.6};
        p.rotation_y = (i % 360) * 1.0;
        p.color = "#a08060";
        p.marks.emplace();
        for (int m = 0; m < kMarksPerPiece; ++m) {
            previz_scene::PieceMark mark;
            mark.t = m * 1.5;
            mark.position = {p.position[0] + m * 0.1, 0.0, p.position[2] - m * 0.05};
            mark.size = p.size;
            mark.rotation_y = p.rotation_y + m * 2.5;
            p.marks->push_back(mark);
        }
        s.set.push_back(std::move(p));
    }
    for (int i = 0; i < kActors; ++i) {
        previz_scene::Actor a;
        a.id = "a" + std::to_string(i);
        a.name = "Walker " + std::to_string(i);
        a.height = 1.6 + (i % 5) * 0.05;
        for (int m = 0; m < kMarksPerActor; ++m) {
            previz_scene::ActorMark mark;
            mark.t = m * 0.75;
            mark.position.xz = {i * 1.0 - 25.0, m * 0.4};
            mark.facing = m * 15.0;
            mark.gait = m % 2 == 0 ? previz_scene::Gait::Walk : previz_scene::Gait::Stand;
            a.marks.push_back(mark);
        }
        s.actors.push_back(std::move(a));
    }
    return s;
}

}  // namespace tavik::bench
