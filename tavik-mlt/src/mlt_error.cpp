#include "tavik-mlt/mlt_error.hpp"

#include <string>
#include <type_traits>

namespace tavik::mlt {
namespace {
// The kinds' names are in scope inside `error_texts` only: a using-directive
// in the unnamed namespace itself would reach every source a unity batch
// compiles after this one, where names such as MediaProbe mean other things.
namespace error_texts {

using namespace mlt_error_kind;

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + '"';
}

std::string display(const std::filesystem::path& path) { return path.string(); }

template <typename K> constexpr std::string_view name_of();
#define TAVIK_MLT_KIND_NAME(K) \
    template <> constexpr std::string_view name_of<K>() { return #K; }
TAVIK_MLT_KIND_NAME(AudioOutput)
TAVIK_MLT_KIND_NAME(AlreadyInitialized)
TAVIK_MLT_KIND_NAME(LibraryNotFound)
TAVIK_MLT_KIND_NAME(LibraryLoad)
TAVIK_MLT_KIND_NAME(WarpAnalysisLibraryNotFound)
TAVIK_MLT_KIND_NAME(WarpAnalysisMissingSymbol)
TAVIK_MLT_KIND_NAME(MissingSymbol)
TAVIK_MLT_KIND_NAME(InvalidPath)
TAVIK_MLT_KIND_NAME(InvalidString)
TAVIK_MLT_KIND_NAME(FactoryInitialization)
TAVIK_MLT_KIND_NAME(InvalidVersionString)
TAVIK_MLT_KIND_NAME(UnsupportedVersion)
TAVIK_MLT_KIND_NAME(MissingServices)
TAVIK_MLT_KIND_NAME(InvalidTimeline)
TAVIK_MLT_KIND_NAME(InvalidWarpAnalysisInput)
TAVIK_MLT_KIND_NAME(WarpAnalysisOperation)
TAVIK_MLT_KIND_NAME(WarpAnalysisCancelled)
TAVIK_MLT_KIND_NAME(ServiceCreation)
TAVIK_MLT_KIND_NAME(Operation)
TAVIK_MLT_KIND_NAME(FrameOutOfRange)
TAVIK_MLT_KIND_NAME(InvalidVideoFrame)
TAVIK_MLT_KIND_NAME(InvalidAudioFrame)
TAVIK_MLT_KIND_NAME(MediaProbe)
TAVIK_MLT_KIND_NAME(PresentationIndexTimedOut)
TAVIK_MLT_KIND_NAME(PixelFormatAlphaUnavailable)
TAVIK_MLT_KIND_NAME(AudioAnalysisCancelled)
TAVIK_MLT_KIND_NAME(ExportTimeout)
TAVIK_MLT_KIND_NAME(ExportCancelled)
TAVIK_MLT_KIND_NAME(RenderAborted)
TAVIK_MLT_KIND_NAME(InvalidExportOutput)
#undef TAVIK_MLT_KIND_NAME

struct MessageOf {
    std::string operator()(const AudioOutput& e) const {
        return "audio output coordinator: " + e.message;
    }
    std::string operator()(const AlreadyInitialized&) const {
        return "MLT runtime has already been initialized in this process";
    }
    std::string operator()(const LibraryNotFound& e) const {
        return "no MLT library candidate could be loaded: " + e.attempts;
    }
    std::string operator()(const LibraryLoad& e) const {
        return "failed to load MLT library at " + display(e.path) + ": " + e.source.message;
    }
    std::string operator()(const WarpAnalysisLibraryNotFound& e) const {
        return "no Tavik MLT analysis module could be loaded: " + e.attempts;
    }
    std::string operator()(const WarpAnalysisMissingSymbol& e) const {
        return "Tavik MLT analysis module is missing required symbol " + e.symbol + ": " +
               e.source.message;
    }
    std::string operator()(const MissingSymbol& e) const {
        return "MLT library is missing required symbol " + e.symbol + ": " + e.source.message;
    }
    std::string operator()(const InvalidPath& e) const {
        return "path contains a NUL byte and cannot be passed to MLT: " + display(e.path);
    }
    std::string operator()(const InvalidString& e) const {
        return std::string(e.field) + " contains a NUL byte and cannot be passed to MLT";
    }
    std::string operator()(const FactoryInitialization&) const {
        return "MLT factory initialization failed";
    }
    std::string operator()(const InvalidVersionString&) const {
        return "MLT returned an invalid version string";
    }
    std::string operator()(const UnsupportedVersion& e) const {
        return "MLT " + e.actual + " is unsupported; Tavik requires at least " + e.minimum +
               " within major version 7";
    }
    std::string operator()(const MissingServices& e) const {
        return "MLT is missing required editor services: " + e.services;
    }
    std::string operator()(const InvalidTimeline& e) const { return "invalid timeline: " + e.reason; }
    std::string operator()(const InvalidWarpAnalysisInput& e) const {
        return "invalid Dozu Zivedideru analysis input: " + e.reason;
    }
    std::string operator()(const WarpAnalysisOperation& e) const {
        return "Dozu Zivedideru analysis operation `" + std::string(e.operation) +
               "` failed with code " + std::to_string(e.code);
    }
    std::string operator()(const WarpAnalysisCancelled&) const {
        return "Dozu Zivedideru analysis was cancelled";
    }
    std::string operator()(const ServiceCreation& e) const {
        return "MLT could not create " + std::string(e.kind) + " service `" + e.service +
               "` for " + e.resource;
    }
    std::string operator()(const Operation& e) const {
        return "MLT operation `" + std::string(e.operation) + "` failed with code " +
               std::to_string(e.code);
    }
    std::string operator()(const FrameOutOfRange& e) const {
        return "frame " + std::to_string(e.requested) +
               " is outside the compiled timeline duration " + std::to_string(e.duration);
    }
    std::string operator()(const InvalidVideoFrame& e) const {
        return "MLT returned an invalid video frame: " + e.reason;
    }
    std::string operator()(const InvalidAudioFrame& e) const {
        return "MLT returned an invalid audio frame: " + e.reason;
    }
    std::string operator()(const MediaProbe& e) const {
        return "MLT could not probe media at " + display(e.path) + ": " + e.reason;
    }
    std::string operator()(const PresentationIndexTimedOut& e) const {
        return "MLT presentation timestamp scan of " + display(e.path) + " exceeded " +
               std::to_string(e.timeout_ms) + " ms";
    }
    std::string operator()(const PixelFormatAlphaUnavailable& e) const {
        return "Tavik MLT module cannot probe pixel-format alpha: " + e.reason;
    }
    std::string operator()(const AudioAnalysisCancelled&) const {
        return "MLT audio analysis was cancelled";
    }
    std::string operator()(const ExportTimeout& e) const {
        return "MLT export timed out after " + std::to_string(e.seconds) + " seconds";
    }
    std::string operator()(const ExportCancelled&) const { return "MLT export was cancelled"; }
    std::string operator()(const RenderAborted&) const {
        return "MLT frame render was aborted by its caller";
    }
    std::string operator()(const InvalidExportOutput& e) const {
        return "MLT export did not produce a valid file at " + display(e.path) + ": " + e.reason;
    }
};

// Field lists of the debugging form, "name: value" joined by ", ".
std::string field(std::string_view name, const std::string& value) {
    return std::string(name) + ": " + value;
}
std::string loader(const LoaderError& e) { return "LoaderError(" + debug_quoted(e.message) + ")"; }

struct FieldsOf {
    std::string operator()(const AudioOutput& e) const { return field("message", debug_quoted(e.message)); }
    std::string operator()(const LibraryNotFound& e) const {
        return field("attempts", debug_quoted(e.attempts));
    }
    std::string operator()(const LibraryLoad& e) const {
        return field("path", debug_quoted(display(e.path))) + ", " + field("source", loader(e.source));
    }
    std::string operator()(const WarpAnalysisLibraryNotFound& e) const {
        return field("attempts", debug_quoted(e.attempts));
    }
    std::string operator()(const WarpAnalysisMissingSymbol& e) const {
        return field("symbol", debug_quoted(e.symbol)) + ", " + field("source", loader(e.source));
    }
    std::string operator()(const MissingSymbol& e) const {
        return field("symbol", debug_quoted(e.symbol)) + ", " + field("source", loader(e.source));
    }
    std::string operator()(const InvalidString& e) const { return field("field", debug_quoted(e.field)); }
    std::string operator()(const UnsupportedVersion& e) const {
        return field("actual", debug_quoted(e.actual)) + ", " + field("minimum", debug_quoted(e.minimum));
    }
    std::string operator()(const MissingServices& e) const {
        return field("services", debug_quoted(e.services));
    }
    std::string operator()(const InvalidTimeline& e) const { return field("reason", debug_quoted(e.reason)); }
    std::string operator()(const InvalidWarpAnalysisInput& e) const {
        return field("reason", debug_quoted(e.reason));
    }
    std::string operator()(const WarpAnalysisOperation& e) const {
        return field("operation", debug_quoted(e.operation)) + ", " + field("code", std::to_string(e.code));
    }
    std::string operator()(const ServiceCreation& e) const {
        return field("kind", debug_quoted(e.kind)) + ", " + field("service", debug_quoted(e.service)) + ", " +
               field("resource", debug_quoted(e.resource));
    }
    std::string operator()(const Operation& e) const {
        return field("operation", debug_quoted(e.operation)) + ", " + field("code", std::to_string(e.code));
    }
    std::string operator()(const FrameOutOfRange& e) const {
        return field("requested", std::to_string(e.requested)) + ", " +
               field("duration", std::to_string(e.duration));
    }
    std::string operator()(const InvalidVideoFrame& e) const { return field("reason", debug_quoted(e.reason)); }
    std::string operator()(const InvalidAudioFrame& e) const { return field("reason", debug_quoted(e.reason)); }
    std::string operator()(const MediaProbe& e) const {
        return field("path", debug_quoted(display(e.path))) + ", " + field("reason", debug_quoted(e.reason));
    }
    std::string operator()(const PresentationIndexTimedOut& e) const {
        return field("path", debug_quoted(display(e.path))) + ", " +
               field("timeout_ms", std::to_string(e.timeout_ms));
    }
    std::string operator()(const PixelFormatAlphaUnavailable& e) const {
        return field("reason", debug_quoted(e.reason));
    }
    std::string operator()(const ExportTimeout& e) const {
        return field("seconds", std::to_string(e.seconds));
    }
    std::string operator()(const InvalidExportOutput& e) const {
        return field("path", debug_quoted(display(e.path))) + ", " + field("reason", debug_quoted(e.reason));
    }
    // Kinds without fields, and InvalidPath whose single field is unnamed.
    template <typename K> std::string operator()(const K&) const { return {}; }
};

}  // namespace error_texts
}  // namespace

std::string MltError::message() const { return std::visit(error_texts::MessageOf{}, kind_); }

const LoaderError* MltError::cause() const {
    if (const auto* e = as<mlt_error_kind::LibraryLoad>()) return &e->source;
    if (const auto* e = as<mlt_error_kind::WarpAnalysisMissingSymbol>()) return &e->source;
    if (const auto* e = as<mlt_error_kind::MissingSymbol>()) return &e->source;
    return nullptr;
}

std::string_view MltError::kind_name() const {
    return std::visit([](const auto& k) { return error_texts::name_of<std::decay_t<decltype(k)>>(); }, kind_);
}

std::string MltError::debug() const {
    if (const auto* e = as<mlt_error_kind::InvalidPath>()) {
        return "InvalidPath(" + error_texts::debug_quoted(error_texts::display(e->path)) + ")";
    }
    const std::string fields = std::visit(error_texts::FieldsOf{}, kind_);
    if (fields.empty()) return std::string(kind_name());
    return std::string(kind_name()) + " { " + fields + " }";
}

}  // namespace tavik::mlt
