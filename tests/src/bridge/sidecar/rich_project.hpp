#pragma once
// A project using everything the sidecar keeps, and the project its timeline
// text alone would give back: what the text cannot carry at its defaults,
// the main sequence (written at the top level) with a new id.

#include "project_fixture.hpp"

namespace tavik::bridge::sidecar::testing {

inline constexpr unsigned kMain = 1;
inline constexpr unsigned kOther = 2;
inline constexpr unsigned kMainAfterText = 999;

inline types::Transition transition(unsigned transition_id, types::TransitionType type) {
    types::Transition t;
    t.id = id(transition_id);
    t.transition_type = type;
    t.duration = secs(1, 2);
    return t;
}

inline types::ProjectState rich_project() {
    types::ProjectState p;
    p.project_info.name = "Feature";

    auto interview = media_item(100, "interview.mov");
    interview.clip_name = "Interview";
    interview.folder_id = id(300);
    interview.color.source.emplace();
    interview.media_info.pixel_aspect_ratio = 1.5;
    p.media_items.push_back(interview);
    p.media_items.push_back(media_item(101, "broll.mp4"));
    p.media_folders = {{id(300), "Footage", std::nullopt}, {id(301), "Day 1", id(300)}};

    auto& settings = p.project_settings;
    settings.scratch_disk_path = "/scratch";
    settings.proxy_profile = types::ProxyProfile::Balanced;
    settings.color.ocio_config_path = "/etc/ocio/config.ocio";
    settings.vfx_previews.emplace_back();
    settings.vfx_previews.back().id = id(400);

    auto main = sequence(kMain, "Main");
    main.markers = {types::Marker{id(500), 1, "a", "#ff0000"},
                    types::Marker{id(501), 4.5, "b", "#00ff00", "note", 2}};
    main.caption_documents = {types::caption::CaptionDocument::create("English"),
                              types::caption::CaptionDocument::create("French")};
    main.active_caption_document_id = main.caption_documents[1].id;

    auto video = track(10);
    video.color = "#336699";
    video.sync_locked = true;
    auto m = media_clip(20, 100, 0, 4);
    m.effects = {*types::VideoEffect::new_default("GaussianBlur")};
    m.audio_effects = {*types::AudioEffect::new_default("Gate")};
    m.transition_in = transition(600, types::TransitionType::Fade);
    m.transition_out = transition(601, types::TransitionType::Dissolve);
    m.label_color = "#ffcc00";
    m.group_id = id(700);
    m.color_ops.lift = types::ColorWheelValue{0.1, 0.2, 0.3};
    video.clips.emplace_back(m);
    auto next = media_clip(21, 101, 5, 7);  // after a gap: its own incoming transition
    next.transition_in = transition(602, types::TransitionType::Wipe);
    video.clips.emplace_back(next);
    types::clip::ColorMatteClip matte;
    matte.id = id(22);
    matte.track_id = video.id;
    matte.timeline_in = secs(6);
    matte.timeline_out = secs(7);
    matte.label_color = "#010203";
    video.clips.emplace_back(matte);
    types::clip::AdjustmentLayerClip adjust;
    adjust.id = id(23);
    adjust.track_id = video.id;
    adjust.timeline_in = secs(7);
    adjust.timeline_out = secs(8);
    adjust.color_ops.gain = types::ColorWheelValue{1, 0, 0};
    adjust.effects = {*types::VideoEffect::new_default("Sharpen")};
    video.clips.emplace_back(adjust);
    main.tracks.push_back(video);

    auto titles = track(11);
    titles.height = 90;
    types::clip::TextClip text;
    text.id = id(24);
    text.track_id = titles.id;
    text.timeline_in = secs(0);
    text.timeline_out = secs(3);
    text.content = "Title";
    text.font_family = "Inter";
    text.underline = true;
    text.line_height = 1.25f;
    text.letter_spacing = 2;
    text.font_weight = 600;
    text.stroke = types::clip::TextStroke{"#000000", 2, types::clip::StrokePosition::Outer};
    types::clip::ShapeLayer shape;
    shape.id = id(800);
    shape.name = "Box";
    text.layers.emplace_back(shape);
    text.responsive_pins.push_back({id(800), id(801), true});
    text.box_width = 640;
    text.box_height = 120;
    titles.clips.emplace_back(text);
    main.tracks.push_back(titles);

    auto subs = track(12, types::TrackType::Caption);
    types::clip::CaptionClip caption;
    caption.id = id(25);
    caption.track_id = subs.id;
    caption.timeline_in = secs(1);
    caption.timeline_out = secs(2);
    caption.content = "Hi";
    caption.text_runs.push_back({0, 2, "Inter", 40, "#FFFFFFFF", true});
    caption.wrap_style = types::clip::CaptionWrapStyle::NoWrap;
    caption.wrap_width_percent = 80;
    caption.vertical_anchor = 0.5f;
    subs.clips.emplace_back(caption);
    main.tracks.push_back(subs);

    auto other = sequence(kOther, "B-roll");
    other.field_order = types::FieldOrder::UpperFirst;
    other.pixel_aspect_ratio = 0.9f;
    other.master_volume = 0.5;
    other.audio_time_units = true;
    other.color.view = "film";
    auto sound = track(13, types::TrackType::Audio);
    sound.automation_mode = types::AutomationMode::Read;
    other.tracks.push_back(sound);

    p.sequences = {main, other};
    p.active_sequence_id = id(kOther);
    return p;
}

template <class T>
T& record_at(types::ProjectState& p, std::size_t sequence, std::size_t track, std::size_t clip) {
    return *p.sequences[sequence].tracks[track].clips[clip].get_if<T>();
}

// What reading the timeline text of rich_project() alone gives, by the
// documented defaults for everything the text leaves out.
inline types::ProjectState as_read_from_text(types::ProjectState p) {
    p.project_info.name = "Imported Project";
    p.media_folders.clear();
    for (auto& m : p.media_items) {
        m.clip_name.reset();
        m.folder_id.reset();
        m.color = {};
        m.media_info.pixel_aspect_ratio = 1;
    }
    p.project_settings = {};
    for (auto& s : p.sequences) {
        s.name = "Sequence";
        s.color = {};
        s.audio_time_units.reset();
        s.pixel_aspect_ratio = 1;
        s.field_order = types::FieldOrder::Progressive;
        s.master_volume = 1;
        s.markers.clear();
        s.caption_documents.clear();
        s.active_caption_document_id.reset();
        for (auto& t : s.tracks) {
            t.track_type = types::TrackType::Video;
            t.height = 60;
            t.height_override.reset();
            t.color.reset();
            t.automation_mode = types::AutomationMode::Off;
            t.sync_locked.reset();
        }
    }
    p.sequences[0].id = id(kMainAfterText);
    p.active_sequence_id = id(kMainAfterText);

    auto& m = record_at<types::clip::Clip>(p, 0, 0, 0);
    m.effects.clear();
    m.audio_effects.clear();
    m.transition_in.reset();
    m.transition_out->id = id(9999);  // the text carries no transition ids
    m.label_color.reset();
    m.group_id.reset();
    m.color_ops.lift.reset();
    auto& next = record_at<types::clip::Clip>(p, 0, 0, 1);
    next.transition_in.reset();
    record_at<types::clip::ColorMatteClip>(p, 0, 0, 2).label_color.reset();
    auto& adjust = record_at<types::clip::AdjustmentLayerClip>(p, 0, 0, 3);
    adjust.color_ops.gain.reset();
    adjust.effects.clear();
    auto& text = record_at<types::clip::TextClip>(p, 0, 1, 0);
    text.font_family = "Inter";
    text.underline = false;
    text.line_height = 1;
    text.letter_spacing = 0;
    text.font_weight.reset();
    text.stroke = types::clip::TextStroke{"#000000", 2, types::clip::StrokePosition::Center};
    text.layers.clear();
    text.responsive_pins.clear();
    text.box_width.reset();
    text.box_height.reset();
    auto& caption = record_at<types::clip::CaptionClip>(p, 0, 2, 0);
    caption.text_runs.clear();
    caption.wrap_style = types::clip::CaptionWrapStyle::EndOfLine;
    caption.wrap_width_percent.reset();
    caption.vertical_anchor = 1;
    return p;
}

}  // namespace tavik::bridge::sidecar::testing
