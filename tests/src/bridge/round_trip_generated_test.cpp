// Generated projects through the timeline language and back: model → tree →
// text → tree → model with and without the sidecar, and through a split
// workspace written to disk and merged.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <string>

#include "bridge/project_from_ast.hpp"
#include "bridge/project_to_ast.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/read.hpp"
#include "bridge/workspace_merge.hpp"
#include "media/playability.hpp"
#include "generated_project.hpp"
#include "model_fixtures.hpp"
#include "support/scratch_dir.hpp"
#include "text_round_trip.hpp"
#include "utils/json/json.hpp"
#include "workspace_save.hpp"

namespace tavik::bridge {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;

constexpr unsigned kSeeds = 40;

// The legacy single-file form: the main sequence at the top level unless a
// clip nests it or its format is not the project's, else every sequence a
// block with the main one first.
std::string saved_text(const types::ProjectState& project) {
    auto file = project_to_ast_for_legacy_save(project);
    EXPECT_TRUE(file) << (file ? "" : file.error().display());
    return file ? taviklang::printer::print(*file) : std::string();
}

// The sidecar as the save writes it and the open reads it back.
sidecar::AppMeta saved_sidecar(const types::ProjectState& project) {
    sidecar::AppMeta meta = sidecar::extract_app_meta(project, std::nullopt);
    sidecar::attach_caption_documents_meta(meta, project);
    const auto text = sidecar::write_app_meta_pretty(meta);
    EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
    auto back = sidecar::read_app_meta_text(text.value_or("{}"));
    EXPECT_TRUE(back) << (back ? "" : back.error().to_string());
    return back.value_or(meta);
}

bool nests_the_main_sequence(const types::ProjectState& p) {
    for (const auto& s : p.sequences) {
        for (const auto& t : s.tracks) {
            for (const auto& c : t.clips) {
                const auto* nested = c.get_if<clip::NestedClip>();
                if (nested != nullptr && nested->sequence_ref == p.sequences[0].id) return true;
            }
        }
    }
    return false;
}

// A caption block read back names no ids for its file, layer, cues and
// styles: the reader makes new ones. Take the original's, by position, and
// the style settings a block never writes.
void adopt_caption_ids(types::Sequence& read, const types::Sequence& original) {
    if (read.caption_documents.size() != original.caption_documents.size()) return;
    for (std::size_t d = 0; d < read.caption_documents.size(); ++d) {
        auto& doc = read.caption_documents[d];
        const auto& want = original.caption_documents[d];
        std::map<utils::Uuid, utils::Uuid> styles;
        for (std::size_t i = 0; i < doc.styles.size() && i < want.styles.size(); ++i) {
            styles[doc.styles[i].id] = want.styles[i].id;
            auto& style = doc.styles[i];
            const auto& want_style = want.styles[i];
            style.id = want_style.id;
            style.font_family = want_style.font_family;
            style.secondary_color = want_style.secondary_color;
            style.scale_x = want_style.scale_x;
            style.scale_y = want_style.scale_y;
            style.angle = want_style.angle;
            style.border_style = want_style.border_style;
            style.margin_l = want_style.margin_l;
            style.margin_r = want_style.margin_r;
            style.margin_v = want_style.margin_v;
            style.encoding = want_style.encoding;
        }
        doc.active_file_id = want.active_file_id;
        for (std::size_t f = 0; f < doc.files.size() && f < want.files.size(); ++f) {
            doc.files[f].id = want.files[f].id;
            for (std::size_t l = 0; l < doc.files[f].layers.size() && l < want.files[f].layers.size(); ++l) {
                auto& layer = doc.files[f].layers[l];
                const auto& want_layer = want.files[f].layers[l];
                layer.id = want_layer.id;
                for (std::size_t c = 0; c < layer.cues.size() && c < want_layer.cues.size(); ++c) {
                    layer.cues[c].id = want_layer.cues[c].id;
                    if (layer.cues[c].style_id && styles.contains(*layer.cues[c].style_id)) {
                        layer.cues[c].style_id = styles.at(*layer.cues[c].style_id);
                    }
                }
            }
        }
    }
}

nlohmann::json as_json(const types::ProjectState& p) {
    const auto text = json::to_text(p);
    EXPECT_TRUE(text) << (text ? "" : text.error().to_string());
    return nlohmann::json::parse(text.value_or("{}"));
}

// The differences as JSON patch operations, for a readable failure.
std::string differences(const types::ProjectState& got, const types::ProjectState& want) {
    const auto patch = nlohmann::json::diff(as_json(want), as_json(got));
    return patch.empty() ? std::string() : patch.dump(2);
}

TEST(GeneratedProjectRoundTrip, WithTheSidecarEverythingComesBack) {
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const types::ProjectState original = ProjectGen(seed).project();
        const std::string text = saved_text(original);
        const sidecar::AppMeta meta = saved_sidecar(original);
        types::ProjectState back = import_text(text, &meta);
        ASSERT_EQ(back.sequences.size(), original.sequences.size()) << text;
        // Neither file carries the project's times: the open sets them.
        back.project_info.created_at = original.project_info.created_at;
        back.project_info.modified_at = original.project_info.modified_at;
        for (std::size_t i = 0; i < back.sequences.size(); ++i) {
            adopt_caption_ids(back.sequences[i], original.sequences[i]);
        }
        const std::string diff = differences(back, original);
        EXPECT_TRUE(diff.empty()) << diff << "\n" << text;
        if (!diff.empty()) break;
    }
}

TEST(GeneratedProjectRoundTrip, WithoutTheSidecarTheTextsDefaultsAppear) {
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const types::ProjectState original = ProjectGen(seed).project();
        const std::string text = saved_text(original);
        const types::ProjectState back = import_text(text, nullptr);

        EXPECT_EQ(back.project_info.name, "Imported Project");
        EXPECT_TRUE(back.media_folders.empty());
        ASSERT_EQ(back.media_items.size(), original.media_items.size());
        for (std::size_t m = 0; m < back.media_items.size(); ++m) {
            EXPECT_EQ(back.media_items[m].id, original.media_items[m].id);
            EXPECT_EQ(back.media_items[m].file_path, original.media_items[m].file_path);
            EXPECT_FALSE(back.media_items[m].clip_name);
        }
        ASSERT_EQ(back.sequences.size(), original.sequences.size()) << text;
        // Written at the top level, the main sequence has no id in the text;
        // it is a block when nested or when its rate is not the project's.
        const bool main_inline = !nests_the_main_sequence(original) &&
                                 original.sequences[0].fps == original.project_settings.default_fps;
        EXPECT_EQ(back.sequences[0].id != original.sequences[0].id, main_inline);
        EXPECT_EQ(back.active_sequence_id, back.sequences[0].id);
        for (std::size_t s = 0; s < back.sequences.size(); ++s) {
            const auto& got = back.sequences[s];
            const auto& want = original.sequences[s];
            if (s > 0 || !main_inline) {
                EXPECT_EQ(got.id, want.id);
            }
            EXPECT_EQ(got.name, s == 0 && main_inline ? "Main" : want.name);
            EXPECT_EQ(got.fps, want.fps);
            EXPECT_TRUE(got.markers.empty());
            EXPECT_EQ(got.master_volume, 1.0);
            EXPECT_EQ(got.pixel_aspect_ratio, 1.0f);
            EXPECT_EQ(got.field_order, types::FieldOrder::Progressive);
            // Only the main sequence's captions are written into the text.
            EXPECT_EQ(got.caption_documents.size(), s == 0 ? want.caption_documents.size() : 0u);
            ASSERT_EQ(got.tracks.size(), want.tracks.size());
            for (std::size_t t = 0; t < got.tracks.size(); ++t) {
                const auto& gt = got.tracks[t];
                const auto& wt = want.tracks[t];
                EXPECT_EQ(gt.id, wt.id);
                EXPECT_EQ(gt.name, wt.name);
                EXPECT_EQ(gt.track_type, wt.track_type);
                EXPECT_EQ(gt.height, 60);
                EXPECT_FALSE(gt.color || gt.sync_locked || gt.height_override);
                EXPECT_EQ(gt.automation_mode, types::AutomationMode::Off);
                EXPECT_EQ(std::tie(gt.is_muted, gt.is_solo, gt.is_locked, gt.is_visible),
                          std::tie(wt.is_muted, wt.is_solo, wt.is_locked, wt.is_visible));
                EXPECT_EQ(gt.volume, wt.volume);
                EXPECT_EQ(gt.pan, wt.pan);
                ASSERT_EQ(gt.clips.size(), wt.clips.size());
                for (std::size_t c = 0; c < gt.clips.size(); ++c) {
                    const auto& gc = gt.clips[c];
                    const auto& wc = wt.clips[c];
                    EXPECT_EQ(gc.kind(), wc.kind());
                    EXPECT_EQ(gc.id(), wc.id());
                    EXPECT_EQ(gc.timeline_in(), wc.timeline_in());
                    EXPECT_EQ(gc.timeline_out(), wc.timeline_out());
                    if (const auto* m = gc.get_if<clip::Clip>()) {
                        EXPECT_FALSE(m->label_color || m->group_id || m->transition_in);
                        EXPECT_EQ(m->source_in, wc.get_if<clip::Clip>()->source_in);
                        EXPECT_FALSE(m->color_ops.lift || m->color_ops.gain);
                    }
                    if (const auto* title = gc.get_if<clip::TextClip>()) {
                        EXPECT_EQ(title->content, wc.get_if<clip::TextClip>()->content);
                        EXPECT_EQ(title->font_family, "Arial");
                    }
                    if (const auto* caption = gc.get_if<clip::CaptionClip>()) {
                        EXPECT_EQ(caption->content, wc.get_if<clip::CaptionClip>()->content);
                        EXPECT_EQ(caption->font_family, "Arial");
                        EXPECT_EQ(caption->wrap_style, clip::CaptionWrapStyle::EndOfLine);
                        EXPECT_FALSE(caption->motion || caption->wrap_width_percent);
                        EXPECT_TRUE(caption->extra_strokes.empty());
                    }
                }
            }
        }
    }
}

TEST(GeneratedProjectRoundTrip, SecondExportOfAnImportIsTheSameText) {
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const std::string first = saved_text(ProjectGen(seed).project());
        const std::string second = saved_text(import_text(first, nullptr));
        EXPECT_EQ(saved_text(import_text(second, nullptr)), second);
    }
}

// Saved as a split workspace and opened again, the project comes back but
// for what the open sets afresh; a save of what was opened writes the same
// bytes.
TEST(GeneratedProjectRoundTrip, SplitWorkspaceOpensAsTheProjectAndSavesTheSameBytes) {
    test::ScratchDir scratch{"generated-workspace"};
    const fs::path root = fs::canonical(scratch.path()) / "Film";
    for (unsigned seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        fs::remove_all(root);
        const types::ProjectState original = ProjectGen(seed).project();
        const auto first = save_texts(original, root);
        write_all(first);
        auto opened = workspace_to_project(root);
        ASSERT_TRUE(opened) << opened.error().display();

        types::ProjectState expected = original;
        expected.project_info.file_path = (root / ".tavik" / "project.tavik").string();
        // The workspace sidecar keeps no clip names: each item is named
        // after its file again.
        for (types::MediaItem& item : expected.media_items) item.clip_name = item.file_name;
        expected.project_info.created_at = opened->project_info.created_at;
        expected.project_info.modified_at = opened->project_info.modified_at;
        const std::string diff = differences(*opened, expected);
        EXPECT_TRUE(diff.empty()) << diff;

        const auto second = save_texts(*opened, root);
        EXPECT_EQ(second, first);
        if (!diff.empty() || second != first) break;
    }
}

}  // namespace
}  // namespace tavik::bridge
