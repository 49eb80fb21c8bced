#include "effect_filters/compile_error.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "types/animation.hpp"
#include "types/debug_struct.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

using namespace compile_error_kind;

std::string num(double v) { return json::display_float(v); }
std::string id(const utils::Uuid& u) { return u.to_string(); }

std::string six_decimals(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    const int n = std::snprintf(nullptr, 0, "%.6f", v);
    std::string out(static_cast<std::size_t>(n), '\0');
    std::snprintf(out.data(), out.size() + 1, "%.6f", v);
    return out;
}

struct MessageOf {
    std::string operator()(const InvalidFrameRate& e) const { return "sequence frame rate is invalid: " + num(e.fps); }
    std::string operator()(const InvalidSampleRate& e) const {
        return "sequence sample rate is invalid: " + std::to_string(e.sample_rate);
    }
    std::string operator()(const InvalidMasterVolume& e) const {
        return "sequence master volume is invalid: " + num(e.master_volume);
    }
    std::string operator()(const EmptySequence& e) const {
        return "MLT migration does not yet support zero-duration sequence (" + e.sequence_name + ")";
    }
    std::string operator()(const InvalidTime& e) const {
        return e.field + " is outside Tavik's frame range: " + types::to_debug_string(e.value);
    }
    std::string operator()(const MissingSequence& e) const {
        return "nested clip " + id(e.clip_id) + " references missing sequence " + id(e.sequence_id);
    }
    std::string operator()(const NestedSequenceCycle& e) const {
        return "nested sequence cycle detected while compiling sequence " + id(e.sequence_id);
    }
    std::string operator()(const InvalidInputLut& e) const {
        return "input LUT " + e.path.string() + " is invalid: " + e.reason;
    }
    std::string operator()(const InvalidColorCurve& e) const {
        return "color curve is invalid (" + e.context + "): " + e.reason;
    }
    std::string operator()(const InvalidColorParameters& e) const {
        return "color parameters are invalid (" + e.context + "): " + e.reason;
    }
    std::string operator()(const InvalidParameter& e) const {
        return e.feature + " is invalid (" + e.context + "): " + e.reason;
    }
    std::string operator()(const TextRaster& e) const {
        return "text rasterization failed (" + e.context + "): " + e.reason;
    }
    std::string operator()(const TextCache& e) const {
        return "text raster cache failed (" + e.context + "): " + e.reason;
    }
    std::string operator()(const InvalidWarpStabilizer& e) const {
        return "Dozu Zivedideru parameters are invalid (" + e.context + "): " + e.reason;
    }
    std::string operator()(const WarpStabilizerAnalysisPending& e) const {
        return "Dozu Zivedideru analysis is pending for effect " + id(e.effect_id) + " on clip " + id(e.clip_id);
    }
    std::string operator()(const GraphicsEngineUnavailable& e) const {
        return "the graphic " + e.name + " needs the HTML engine, which is not running";
    }
    std::string operator()(const GraphicsFrame& e) const {
        return "could not render the graphic " + e.name + " at " + six_decimals(e.time_secs) + " s after " +
               std::to_string(e.attempts) + " attempt(s): " + e.reason;
    }
    std::string operator()(const GraphicsBake& e) const {
        return "could not render the graphic " + e.name + ": " + e.reason;
    }
    std::string operator()(const GraphicsBakeCancelled&) const {
        return "the export was cancelled while its graphics were prepared";
    }
    std::string operator()(const Unsupported& e) const {
        return "MLT migration does not yet support " + e.feature + " (" + e.context + ")";
    }
    std::string operator()(const Mlt& e) const { return e.error->message(); }
};

using types::debug_quoted;
using types::debug_uuid;
using types::DebugStruct;
std::string dbl(double v) { return types::to_debug_string(v); }

struct DebugOf {
    std::string operator()(const InvalidFrameRate& e) const {
        return DebugStruct("InvalidFrameRate").field("fps", dbl(e.fps)).finish();
    }
    std::string operator()(const InvalidSampleRate& e) const {
        return DebugStruct("InvalidSampleRate").field("sample_rate", std::to_string(e.sample_rate)).finish();
    }
    std::string operator()(const InvalidMasterVolume& e) const {
        return DebugStruct("InvalidMasterVolume").field("master_volume", dbl(e.master_volume)).finish();
    }
    std::string operator()(const EmptySequence& e) const {
        return DebugStruct("EmptySequence")
            .field("sequence_id", debug_uuid(e.sequence_id))
            .field("sequence_name", debug_quoted(e.sequence_name))
            .finish();
    }
    std::string operator()(const InvalidTime& e) const {
        return DebugStruct("InvalidTime")
            .field("field", debug_quoted(e.field))
            .field("value", types::to_debug_string(e.value))
            .finish();
    }
    std::string operator()(const MissingSequence& e) const {
        return DebugStruct("MissingSequence")
            .field("clip_id", debug_uuid(e.clip_id))
            .field("sequence_id", debug_uuid(e.sequence_id))
            .finish();
    }
    std::string operator()(const NestedSequenceCycle& e) const {
        return DebugStruct("NestedSequenceCycle").field("sequence_id", debug_uuid(e.sequence_id)).finish();
    }
    std::string operator()(const InvalidInputLut& e) const {
        return DebugStruct("InvalidInputLut")
            .field("path", debug_quoted(e.path.string()))
            .field("reason", debug_quoted(e.reason))
            .finish();
    }
    static std::string context_reason(std::string_view name, const std::string& c, const std::string& r) {
        return DebugStruct(name).field("context", debug_quoted(c)).field("reason", debug_quoted(r)).finish();
    }
    std::string operator()(const InvalidColorCurve& e) const {
        return context_reason("InvalidColorCurve", e.context, e.reason);
    }
    std::string operator()(const InvalidColorParameters& e) const {
        return context_reason("InvalidColorParameters", e.context, e.reason);
    }
    std::string operator()(const InvalidParameter& e) const {
        return DebugStruct("InvalidParameter")
            .field("feature", debug_quoted(e.feature))
            .field("context", debug_quoted(e.context))
            .field("reason", debug_quoted(e.reason))
            .finish();
    }
    std::string operator()(const TextRaster& e) const { return context_reason("TextRaster", e.context, e.reason); }
    std::string operator()(const TextCache& e) const { return context_reason("TextCache", e.context, e.reason); }
    std::string operator()(const InvalidWarpStabilizer& e) const {
        return context_reason("InvalidWarpStabilizer", e.context, e.reason);
    }
    std::string operator()(const WarpStabilizerAnalysisPending& e) const {
        return DebugStruct("WarpStabilizerAnalysisPending")
            .field("clip_id", debug_uuid(e.clip_id))
            .field("effect_id", debug_uuid(e.effect_id))
            .field("request", warp_stabilizer::to_debug_string(e.request))
            .finish();
    }
    std::string operator()(const GraphicsEngineUnavailable& e) const {
        return DebugStruct("GraphicsEngineUnavailable").field("name", debug_quoted(e.name)).finish();
    }
    std::string operator()(const GraphicsFrame& e) const {
        return DebugStruct("GraphicsFrame")
            .field("name", debug_quoted(e.name))
            .field("time_secs", dbl(e.time_secs))
            .field("attempts", std::to_string(e.attempts))
            .field("reason", debug_quoted(e.reason))
            .finish();
    }
    std::string operator()(const GraphicsBake& e) const {
        return DebugStruct("GraphicsBake").field("name", debug_quoted(e.name)).field("reason", debug_quoted(e.reason)).finish();
    }
    std::string operator()(const GraphicsBakeCancelled&) const { return "GraphicsBakeCancelled"; }
    std::string operator()(const Unsupported& e) const {
        return DebugStruct("Unsupported")
            .field("feature", debug_quoted(e.feature))
            .field("context", debug_quoted(e.context))
            .finish();
    }
    std::string operator()(const Mlt& e) const { return "Mlt(" + e.error->debug() + ")"; }
};

constexpr std::string_view kNames[] = {
    "InvalidFrameRate",       "InvalidSampleRate",
    "InvalidMasterVolume",    "EmptySequence",
    "InvalidTime",            "MissingSequence",
    "NestedSequenceCycle",    "InvalidInputLut",
    "InvalidColorCurve",      "InvalidColorParameters",
    "InvalidParameter",       "TextRaster",
    "TextCache",              "InvalidWarpStabilizer",
    "WarpStabilizerAnalysisPending", "GraphicsEngineUnavailable",
    "GraphicsFrame",          "GraphicsBake",
    "GraphicsBakeCancelled",  "Unsupported",
    "Mlt",
};
static_assert(std::size(kNames) == std::variant_size_v<MltCompileError::Kind>);

}  // namespace

MltCompileError MltCompileError::mlt(mlt::MltError error) {
    return Mlt{std::make_shared<const mlt::MltError>(std::move(error))};
}

std::string MltCompileError::message() const { return std::visit(MessageOf{}, kind_); }
std::string MltCompileError::debug() const { return std::visit(DebugOf{}, kind_); }
std::string_view MltCompileError::kind_name() const { return kNames[kind_.index()]; }

MltCompileError unsupported_error(std::string_view feature, std::string_view context) {
    return Unsupported{std::string(feature), std::string(context)};
}

MltCompileError invalid_parameter(std::string_view feature, std::string_view context, std::string reason) {
    return InvalidParameter{std::string(feature), std::string(context), std::move(reason)};
}

CompileResult<void> require_range(std::string_view feature, std::string_view context, double value, double min,
                                  double max) {
    if (std::isfinite(value) && min <= value && value <= max) return {};
    return std::unexpected(unsupported_error(feature, context));
}

}  // namespace tavik::mlt_engine::compiler
