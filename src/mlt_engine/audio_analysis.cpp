#include "mlt_engine/audio_analysis.hpp"

#include <cmath>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "mlt_engine/diagnostics/classification.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/file_identity.hpp"

namespace tavik::mlt_engine::audio_analysis {

namespace tl = mlt::timeline;

std::string MltAudioAnalysisError::message() const {
    if (const auto* error = mlt()) return error->message();
    return source()->to_string();
}

mlt::MltError analysis_cancelled() { return mlt::mlt_error_kind::AudioAnalysisCancelled{}; }

mlt::MltError invalid_audio(std::string reason) { return mlt::mlt_error_kind::InvalidAudioFrame{std::move(reason)}; }

struct SourceAudioReader::State {
    tl::CompiledTimeline graph;
    tl::AudioReadCursor cursor;
};

SourceAudioReader::SourceAudioReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
SourceAudioReader::SourceAudioReader(SourceAudioReader&&) noexcept = default;
SourceAudioReader& SourceAudioReader::operator=(SourceAudioReader&&) noexcept = default;
SourceAudioReader::~SourceAudioReader() = default;

AnalysisResult<SourceAudioReader> SourceAudioReader::open(const mlt::MltRuntime& runtime,
                                                          const types::MediaItem& item) {
    auto contract = build_audio_analysis_timeline_spec(item);
    if (!contract) return std::unexpected<MltAudioAnalysisError>(std::in_place, contract.error());
    return open(runtime, *contract);
}

AnalysisResult<SourceAudioReader> SourceAudioReader::open(const mlt::MltRuntime& runtime,
                                                          const tl::TimelineSpec& contract) {
    auto compiled = tl::CompiledTimeline::compile(runtime, contract);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return SourceAudioReader(std::make_unique<State>(State{std::move(*compiled), {}}));
}

AnalysisResult<void> SourceAudioReader::render(const tl::AudioRenderOptions& options,
                                               const tl::AudioChunkCallback& callback) {
    tl::AudioRenderOptions exact = options;
    exact.exact = &state_->cursor;
    auto rendered = state_->graph.render_f32_audio_chunks(exact, callback);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    return {};
}

namespace {

// Analyses read one file's ranges in order over several calls (waveform
// spans, indexing windows). Reading a range exactly decodes the file from
// its start unless a reader goes on from the range before, so the last few
// readers are kept between calls: reading a file span by span decodes it
// once. A reader is reused only for the same graph of the file as it is now.
constexpr std::size_t kKeptReaders = 4;

struct KeptReader {
    const mlt::MltRuntime* runtime = nullptr;
    tl::TimelineSpec contract;
    std::string file_key;
    SourceAudioReader reader;
};

struct Kept {
    std::mutex lock;
    std::deque<KeptReader> readers;  // the most recently kept last
};

// Never destroyed: a graph closed after the MLT runtime at exit would crash.
Kept& kept() {
    static auto* const shared = new Kept();
    return *shared;
}

std::optional<SourceAudioReader> take_kept(const mlt::MltRuntime& runtime, const tl::TimelineSpec& contract,
                                           const std::string& file_key) {
    Kept& k = kept();
    std::lock_guard guard(k.lock);
    for (auto it = k.readers.begin(); it != k.readers.end(); ++it) {
        if (it->runtime == &runtime && it->file_key == file_key && it->contract == contract) {
            std::optional<SourceAudioReader> reader(std::move(it->reader));
            k.readers.erase(it);
            return reader;
        }
    }
    return std::nullopt;
}

void keep(const mlt::MltRuntime& runtime, tl::TimelineSpec contract, std::string file_key,
          SourceAudioReader reader) {
    Kept& k = kept();
    std::optional<KeptReader> dropped;
    {
        std::lock_guard guard(k.lock);
        k.readers.push_back(KeptReader{&runtime, std::move(contract), std::move(file_key), std::move(reader)});
        if (k.readers.size() > kKeptReaders) {
            dropped.emplace(std::move(k.readers.front()));
            k.readers.pop_front();
        }
    }
    // `dropped` closes its graph here, outside the lock.
}

}  // namespace

AnalysisResult<void> render_source_audio_chunks(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                                                const tl::AudioRenderOptions& options,
                                                const tl::AudioChunkCallback& callback) {
    auto contract = build_audio_analysis_timeline_spec(item);
    if (!contract) return std::unexpected<MltAudioAnalysisError>(std::in_place, contract.error());
    // A file that cannot be identified now is read, not kept.
    const auto file_key = utils::file_identity::file_key(item.file_path);
    std::optional<SourceAudioReader> reader;
    if (file_key) reader = take_kept(runtime, *contract, *file_key);
    if (!reader) {
        auto opened = SourceAudioReader::open(runtime, *contract);
        if (!opened) return std::unexpected(std::move(opened.error()));
        reader.emplace(std::move(*opened));
    }
    auto rendered = reader->render(options, callback);
    // A range that reaches the end has nothing to go on to, and a reader
    // that failed is not trusted again: their graphs close here.
    if (rendered && file_key && options.end_seconds < item.media_info.duration) {
        keep(runtime, std::move(*contract), *file_key, std::move(*reader));
    }
    return rendered;
}

AnalysisResult<std::optional<double>> analyze_source_sample_peak(const mlt::MltRuntime& runtime,
                                                                 const types::MediaItem& item,
                                                                 const tl::AudioRenderOptions& options) {
    double peak = 0.0;
    auto rendered = render_source_audio_chunks(
        runtime, item, options, [&peak](tl::AudioChunk chunk) -> std::expected<void, mlt::MltError> {
            for (const float sample : chunk.samples) {
                if (!std::isfinite(sample)) {
                    return std::unexpected(invalid_audio("audio peak analysis received a non-finite sample"));
                }
                peak = std::max(peak, static_cast<double>(std::fabs(sample)));
            }
            return {};
        });
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    if (peak > 0.0 && std::isfinite(peak)) return std::optional<double>(20.0 * std::log10(peak));
    return std::optional<double>();
}

void finish_audio_analysis_observation(MltOperationObservation& observation, const MltAudioAnalysisError* error) {
    if (error == nullptr || error->mlt() != nullptr) {
        diagnostics::classification::finish_mlt_observation(observation, error == nullptr ? nullptr : error->mlt());
        return;
    }
    const MltSourceSpecError& source = *error->source();
    const bool offline = std::holds_alternative<MltSourceSpecError::Offline>(source.kind);
    observation.record(MltOperationOutcome::error("sourceSpecFailed", source.to_string(), offline, false));
    observation.finish();
}

}  // namespace tavik::mlt_engine::audio_analysis
