#pragma once
// The one error of the sequence compiler: 21 kinds, each with fixed fields
// and a fixed English text that the page, the sequence editor and exports
// show as it is. Every compile step returns CompileResult<T>; the first error
// ends the compile.
//
//   return unsupported<TrackSpecs>("color matte crop", clip_id_text);
//   if (auto r = require_range("clip speed", ctx, speed, 0.01, 20); !r) return std::unexpected(r.error());

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "types/time.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::compiler {

// Field names and order are those of the debug form. `feature` and `field`
// texts are fixed per raising site; they are kept as owned strings so that a
// caller can never leave one dangling.
namespace compile_error_kind {
struct InvalidFrameRate { double fps = 0.0; };
struct InvalidSampleRate { std::uint32_t sample_rate = 0; };
struct InvalidMasterVolume { double master_volume = 0.0; };
struct EmptySequence { utils::Uuid sequence_id; std::string sequence_name; };
struct InvalidTime { std::string field; types::Time value; };
struct MissingSequence { utils::Uuid clip_id; utils::Uuid sequence_id; };
struct NestedSequenceCycle { utils::Uuid sequence_id; };
struct InvalidInputLut { std::filesystem::path path; std::string reason; };
struct InvalidColorCurve { std::string context; std::string reason; };
struct InvalidColorParameters { std::string context; std::string reason; };
struct InvalidParameter { std::string feature; std::string context; std::string reason; };
struct TextRaster { std::string context; std::string reason; };
struct TextCache { std::string context; std::string reason; };
struct InvalidWarpStabilizer { std::string context; std::string reason; };
struct WarpStabilizerAnalysisPending {
    utils::Uuid clip_id;
    utils::Uuid effect_id;
    warp_stabilizer::WarpStabilizerAnalysisRequest request;
};
struct GraphicsEngineUnavailable { std::string name; };
struct GraphicsFrame { std::string name; double time_secs = 0.0; std::uint32_t attempts = 0; std::string reason; };
struct GraphicsBake { std::string name; std::string reason; };
struct GraphicsBakeCancelled {};
struct Unsupported { std::string feature; std::string context; };
// The graph builder's error, shared so that compile errors stay copyable
// (MltError itself is move-only).
struct Mlt { std::shared_ptr<const mlt::MltError> error; };
}  // namespace compile_error_kind

class MltCompileError {
public:
    // Declaration order is the kinds' numbering (0 InvalidFrameRate … 20 Mlt).
    using Kind = std::variant<
        compile_error_kind::InvalidFrameRate, compile_error_kind::InvalidSampleRate,
        compile_error_kind::InvalidMasterVolume, compile_error_kind::EmptySequence,
        compile_error_kind::InvalidTime, compile_error_kind::MissingSequence,
        compile_error_kind::NestedSequenceCycle, compile_error_kind::InvalidInputLut,
        compile_error_kind::InvalidColorCurve, compile_error_kind::InvalidColorParameters,
        compile_error_kind::InvalidParameter, compile_error_kind::TextRaster,
        compile_error_kind::TextCache, compile_error_kind::InvalidWarpStabilizer,
        compile_error_kind::WarpStabilizerAnalysisPending,
        compile_error_kind::GraphicsEngineUnavailable, compile_error_kind::GraphicsFrame,
        compile_error_kind::GraphicsBake, compile_error_kind::GraphicsBakeCancelled,
        compile_error_kind::Unsupported, compile_error_kind::Mlt>;

    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    MltCompileError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

    // Wraps a graph-builder error; the text stays the wrapped error's own.
    static MltCompileError mlt(mlt::MltError error);
    static MltCompileError invalid_time(std::string_view field, types::Time value) {
        return compile_error_kind::InvalidTime{std::string(field), value};
    }
    // The same as unsupported_error below, for callers that build the error itself.
    static MltCompileError unsupported(std::string_view feature, std::string_view context) {
        return compile_error_kind::Unsupported{std::string(feature), std::string(context)};
    }

    const Kind& kind() const { return kind_; }
    std::size_t index() const { return kind_.index(); }
    template <typename K> bool is() const { return std::holds_alternative<K>(kind_); }
    template <typename K> const K* as() const { return std::get_if<K>(&kind_); }

    // The display text.
    std::string message() const;
    // The debug form: the kind's name and its fields by name.
    std::string debug() const;
    // "InvalidFrameRate" … "Mlt".
    std::string_view kind_name() const;

private:
    Kind kind_;
};

inline std::string to_string(const MltCompileError& error) { return error.message(); }

template <class T>
using CompileResult = std::expected<T, MltCompileError>;

// The Unsupported error itself, and the same as a failed result of any type.
MltCompileError unsupported_error(std::string_view feature, std::string_view context);
template <class T>
CompileResult<T> unsupported(std::string_view feature, std::string_view context) {
    return std::unexpected(unsupported_error(feature, context));
}

MltCompileError invalid_parameter(std::string_view feature, std::string_view context, std::string reason);

// Succeeds when `value` is finite and min <= value <= max; otherwise
// Unsupported {feature, context}. NaN and infinities always fail.
CompileResult<void> require_range(std::string_view feature, std::string_view context, double value,
                                  double min, double max);

}  // namespace tavik::mlt_engine::compiler
