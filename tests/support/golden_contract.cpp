#include "support/golden_contract.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "support/timeline_spec_dump.hpp"
#include "types/clip/item.hpp"
#include "types/track.hpp"
#include "utils/json/json.hpp"

namespace tavik::test {
namespace {

using nlohmann::json;

template <class T>
json written(const T& value) {
    auto text = tavik::json::to_text(value);
    if (!text) throw std::runtime_error("cannot write a default record: " + text.error().to_string());
    return json::parse(*text);
}

types::clip::ClipItem default_clip(const std::string& type) {
    const types::AnimatableValue<double> one = types::Static<double>{1.0};
    if (type == "colormatte") {
        types::clip::ColorMatteClip c;
        c.opacity = one;
        c.color = "#000000";
        return c;
    }
    if (type == "adjustment") {
        types::clip::AdjustmentLayerClip c;
        c.opacity = one;
        return c;
    }
    if (type == "nested") {
        types::clip::NestedClip c;
        c.opacity = one;
        return c;
    }
    if (type == "text") return types::clip::TextClip{};
    if (type == "caption") return types::clip::CaptionClip{};
    types::clip::Clip c;
    c.speed = one;
    c.opacity = one;
    c.audio_volume = one;
    return c;
}

json over_default(json defaults, const json& given) {
    defaults.merge_patch(given);
    return defaults;
}

json sequence_json(const json& given) {
    types::Sequence s;
    s.name = "Sequence";
    s.width = 1920;
    s.height = 1080;
    s.fps = 30.0;
    s.sample_rate = 48000;
    json out = over_default(written(s), given);
    out["tracks"] = json::array();
    for (const auto& track : given.value("tracks", json::array())) {
        types::Track t;
        t.name = "Track";
        json tj = over_default(written(t), track);
        tj["clips"] = json::array();
        for (const auto& clip : track.value("clips", json::array())) {
            const std::string type = clip.value("type", "media");
            json cj = over_default(written(default_clip(type)), clip);
            cj["type"] = type;
            tj["clips"].push_back(std::move(cj));
        }
        out["tracks"].push_back(std::move(tj));
    }
    return out;
}

template <class T>
std::expected<T, std::string> read_as(const json& j, const std::string& what) {
    auto r = tavik::json::from_text<T>(j.dump());
    if (!r) return std::unexpected(what + ": " + r.error().to_string());
    return std::move(*r);
}

std::expected<mlt_engine::compiler::MltCompileOptions, std::string> read_options(const json& j) {
    mlt_engine::compiler::MltCompileOptions o;
    o.use_proxies = j.value("use_proxies", o.use_proxies);
    o.captions = j.value("captions", o.captions);
    o.effects = j.value("effects", o.effects);
    o.audio_only = j.value("audio_only", o.audio_only);
    o.preview_divisor = j.value("preview_divisor", o.preview_divisor);
    const std::string policy = j.value("short_audio", std::string("Reject"));
    if (policy == "Reject") {
        o.short_audio = mlt_engine::compiler::ShortAudioPolicy::Reject;
    } else if (policy == "PadWithSilence") {
        o.short_audio = mlt_engine::compiler::ShortAudioPolicy::PadWithSilence;
    } else if (policy == "TolerateOneFrame") {
        o.short_audio = mlt_engine::compiler::ShortAudioPolicy::TolerateOneFrame;
    } else {
        return std::unexpected("unknown short_audio policy " + policy);
    }
    return o;
}

}  // namespace

std::filesystem::path golden_data_dir() { return std::filesystem::path(TAVIK_TEST_DATA_DIR) / "mlt_compiler"; }

std::expected<GoldenCase, std::string> read_golden_case(const std::filesystem::path& json_file) {
    std::ifstream in(json_file);
    if (!in) return std::unexpected("cannot open " + json_file.string());
    std::stringstream text;
    text << in.rdbuf();
    GoldenCase out;
    out.name = json_file.stem().string();
    try {
        const json root = json::parse(text.str());
        auto options = read_options(root.value("options", json::object()));
        if (!options) return std::unexpected(options.error());
        out.options = *options;
        for (const auto& s : root.at("sequences")) {
            auto seq = read_as<types::Sequence>(sequence_json(s), "sequence");
            if (!seq) return std::unexpected(seq.error());
            out.sequences.push_back(std::move(*seq));
        }
        for (const auto& m : root.value("media_items", json::array())) {
            types::MediaItem item;
            item.file_name = "media";
            auto media = read_as<types::MediaItem>(over_default(written(item), m), "media item");
            if (!media) return std::unexpected(media.error());
            out.media_items.push_back(std::move(*media));
        }
    } catch (const std::exception& e) {
        return std::unexpected(json_file.string() + ": " + e.what());
    }
    if (out.sequences.empty()) return std::unexpected("a case needs at least one sequence");
    return out;
}

std::vector<std::filesystem::path> golden_case_files(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string golden_outcome(const mlt_engine::compiler::CompileResult<mlt::timeline::TimelineSpec>& result) {
    if (!result) return "error: " + result.error().message() + "\n";
    return dump_timeline_spec(*result);
}

::testing::AssertionResult matches_golden_file(const std::filesystem::path& expected_file, const std::string& actual) {
    if (std::getenv("TAVIK_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(expected_file, std::ios::binary) << actual;
        return ::testing::AssertionSuccess() << "rewrote " << expected_file;
    }
    std::ifstream in(expected_file, std::ios::binary);
    if (!in) return ::testing::AssertionFailure() << "missing " << expected_file << "; actual:\n" << actual;
    std::stringstream expected;
    expected << in.rdbuf();
    if (expected.str() == actual) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << expected_file << " differs.\nexpected:\n"
                                         << expected.str() << "actual:\n"
                                         << actual;
}

}  // namespace tavik::test
