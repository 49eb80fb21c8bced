#pragma once
// Small project-model records for the bridge's tests: ids that print the
// same every run, clips at their neutral settings (speed, opacity and volume
// 1, which a default-constructed record does not have), and the reader as
// the judge of printed text.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/clip/item.hpp"
#include "types/media.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "types/track.hpp"
#include "utils/uuid.hpp"

namespace tavik::bridge::fixtures {

namespace clip = types::clip;
using types::Time;

// 00000000-0000-4000-8000-00000000000n
inline utils::Uuid uid(unsigned n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012u", n);
    return *utils::Uuid::parse(text);
}

inline types::MediaItem media(unsigned id, std::string file_name, double fps = 25, double seconds = 10) {
    types::MediaItem item;
    item.id = uid(id);
    item.file_path = "/media/" + file_name;
    item.file_name = std::move(file_name);
    item.media_info.duration = seconds;
    item.media_info.width = 1920;
    item.media_info.height = 1080;
    item.media_info.fps = fps;
    item.media_info.codec_video = "h264";
    return item;
}

inline clip::Clip media_clip(unsigned id, const types::MediaItem& source, Time in, Time out) {
    clip::Clip c;
    c.id = uid(id);
    c.media_ref = source.id;
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = Time{0, 1};
    c.source_out = out - in;
    c.speed = types::Static<double>{1};
    c.opacity = types::Static<double>{1};
    c.audio_volume = types::Static<double>{1};
    return c;
}

inline clip::TextClip text_clip(unsigned id, std::string content, Time in, Time out) {
    clip::TextClip c;
    c.id = uid(id);
    c.content = std::move(content);
    c.timeline_in = in;
    c.timeline_out = out;
    c.font_family = "Inter";
    c.font_size = 40;
    c.font_color = "#ffffff";
    c.position = types::Static<types::Position>{{types::DimensionValue::percent(50), types::DimensionValue::percent(50)}};
    c.opacity = types::Static<double>{1};
    c.scale = types::Static<types::Scale>{{types::DimensionValue::percent(100), types::DimensionValue::percent(100)}};
    c.rotation = types::Static<double>{0};
    return c;
}

inline types::Track track(unsigned id, std::string name, std::vector<clip::ClipItem> clips = {}) {
    types::Track t;
    t.id = uid(id);
    t.name = std::move(name);
    t.clips = std::move(clips);
    t.height = 60;
    return t;
}

inline types::Sequence sequence(unsigned id, std::string name, double fps, std::vector<types::Track> tracks = {}) {
    types::Sequence s;
    s.id = uid(id);
    s.name = std::move(name);
    s.fps = fps;
    s.width = 1920;
    s.height = 1080;
    s.tracks = std::move(tracks);
    return s;
}

// Spans come only from reading; trees built from the model have none.
inline void clear_spans(std::vector<taviklang::ast::MaskNode>& masks) {
    for (auto& mask : masks) mask.span.reset();
}
inline void clear_spans(std::optional<taviklang::ast::ColorOps>& color) {
    if (color) clear_spans(color->masks);
}
inline void clear_spans(taviklang::ast::TextNode& text) { text.span.reset(); }
inline void clear_spans(taviklang::ast::ShapeNode& shape) { shape.span.reset(); }
inline void clear_spans(taviklang::ast::TrackBlock& t) {
    namespace ast = taviklang::ast;
    t.span.reset();
    for (ast::TrackItem& item : t.items) {
        std::visit(
            [](auto& node) {
                using Node = std::decay_t<decltype(node)>;
                if constexpr (std::is_same_v<Node, ast::ClipNode>) {
                    if (node.transition) node.transition->span.reset();
                    clear_spans(node.masks);
                    clear_spans(node.color);
                }
                if constexpr (std::is_same_v<Node, ast::GraphicsGroup>) {
                    for (auto& member : node.items) std::visit([](auto& m) { clear_spans(m); }, member);
                }
                node.span.reset();
            },
            item.item);
    }
}
inline void clear_spans(taviklang::ast::TavikFile& f) {
    if (f.project) f.project->span.reset();
    for (auto& a : f.assets) a.span.reset();
    for (auto& t : f.tracks) clear_spans(t);
    for (auto& c : f.captions) c.span.reset();
    for (auto& s : f.sequences) {
        s.span.reset();
        for (auto& t : s.tracks) clear_spans(t);
    }
}

// The text read back by the reader, without spans; a parse error fails the test.
inline taviklang::ast::TavikFile read_back(const std::string& text) {
    auto file = taviklang::parser::parse(text);
    EXPECT_TRUE(file) << (file ? std::string() : file.error().to_string()) << "\n" << text;
    if (!file) return {};
    clear_spans(*file);
    return std::move(*file);
}

}  // namespace tavik::bridge::fixtures
