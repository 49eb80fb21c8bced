#pragma once
// The one error value of the MLT binding and the graph builder: thirty kinds,
// each with fixed fields and a fixed English message. Errors are created,
// moved to the caller and displayed; they are neither compared nor copied
// into records.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tavik::mlt {

// The dynamic loader's error for one open or lookup, kept as its own text.
struct LoaderError {
    std::string message;
};

namespace mlt_error_kind {
struct AudioOutput { std::string message; };
struct AlreadyInitialized {};
struct LibraryNotFound { std::string attempts; };
struct LibraryLoad { std::filesystem::path path; LoaderError source; };
struct WarpAnalysisLibraryNotFound { std::string attempts; };
struct WarpAnalysisMissingSymbol { std::string symbol; LoaderError source; };
struct MissingSymbol { std::string symbol; LoaderError source; };
struct InvalidPath { std::filesystem::path path; };
struct InvalidString { std::string_view field; };
struct FactoryInitialization {};
struct InvalidVersionString {};
struct UnsupportedVersion { std::string actual; std::string minimum; };
struct MissingServices { std::string services; };
struct InvalidTimeline { std::string reason; };
struct InvalidWarpAnalysisInput { std::string reason; };
struct WarpAnalysisOperation { std::string_view operation; std::int32_t code; };
struct WarpAnalysisCancelled {};
struct ServiceCreation { std::string_view kind; std::string service; std::string resource; };
struct Operation { std::string_view operation; std::int32_t code; };
struct FrameOutOfRange { std::uint32_t requested; std::uint32_t duration; };
struct InvalidVideoFrame { std::string reason; };
struct InvalidAudioFrame { std::string reason; };
struct MediaProbe { std::filesystem::path path; std::string reason; };
struct PresentationIndexTimedOut { std::filesystem::path path; std::uint64_t timeout_ms; };
struct PixelFormatAlphaUnavailable { std::string reason; };
struct AudioAnalysisCancelled {};
struct ExportTimeout { std::uint64_t seconds; };
struct ExportCancelled {};
struct RenderAborted {};
struct InvalidExportOutput { std::filesystem::path path; std::string reason; };
}  // namespace mlt_error_kind

class MltError {
public:
    // Declaration order is the kinds' numbering (0 AudioOutput … 29 InvalidExportOutput).
    using Kind = std::variant<
        mlt_error_kind::AudioOutput, mlt_error_kind::AlreadyInitialized,
        mlt_error_kind::LibraryNotFound, mlt_error_kind::LibraryLoad,
        mlt_error_kind::WarpAnalysisLibraryNotFound, mlt_error_kind::WarpAnalysisMissingSymbol,
        mlt_error_kind::MissingSymbol, mlt_error_kind::InvalidPath, mlt_error_kind::InvalidString,
        mlt_error_kind::FactoryInitialization, mlt_error_kind::InvalidVersionString,
        mlt_error_kind::UnsupportedVersion, mlt_error_kind::MissingServices,
        mlt_error_kind::InvalidTimeline, mlt_error_kind::InvalidWarpAnalysisInput,
        mlt_error_kind::WarpAnalysisOperation, mlt_error_kind::WarpAnalysisCancelled,
        mlt_error_kind::ServiceCreation, mlt_error_kind::Operation,
        mlt_error_kind::FrameOutOfRange, mlt_error_kind::InvalidVideoFrame,
        mlt_error_kind::InvalidAudioFrame, mlt_error_kind::MediaProbe,
        mlt_error_kind::PresentationIndexTimedOut, mlt_error_kind::PixelFormatAlphaUnavailable,
        mlt_error_kind::AudioAnalysisCancelled, mlt_error_kind::ExportTimeout,
        mlt_error_kind::ExportCancelled, mlt_error_kind::RenderAborted,
        mlt_error_kind::InvalidExportOutput>;

    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    MltError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

    MltError(MltError&&) noexcept = default;
    MltError& operator=(MltError&&) noexcept = default;
    MltError(const MltError&) = delete;
    MltError& operator=(const MltError&) = delete;

    // Constructors for the kinds raised most often.
    static MltError invalid_timeline(std::string reason) {
        return mlt_error_kind::InvalidTimeline{std::move(reason)};
    }
    static MltError operation(std::string_view operation, std::int32_t code) {
        return mlt_error_kind::Operation{operation, code};
    }
    static MltError service_creation(std::string_view kind, std::string service,
                                     std::string resource) {
        return mlt_error_kind::ServiceCreation{kind, std::move(service), std::move(resource)};
    }
    static MltError render_aborted() { return mlt_error_kind::RenderAborted{}; }

    const Kind& kind() const { return kind_; }
    template <typename K> bool is() const { return std::holds_alternative<K>(kind_); }
    template <typename K> const K* as() const { return std::get_if<K>(&kind_); }

    // The fixed English message of the kind with its fields filled in.
    std::string message() const;
    // The loader error behind LibraryLoad, WarpAnalysisMissingSymbol and
    // MissingSymbol; every other kind has none.
    const LoaderError* cause() const;
    // The debugging form: the kind's name and its fields by name.
    std::string debug() const;
    // The kind's name as written above ("LibraryLoad", "RenderAborted" …).
    std::string_view kind_name() const;

private:
    Kind kind_;
};

// Same text as message(): the error's display form.
inline std::string to_string(const MltError& error) { return error.message(); }

// An InvalidTimeline refusal, for a function returning std::expected.
inline std::unexpected<MltError> invalid_timeline(std::string_view reason) {
    return std::unexpected(MltError::invalid_timeline(std::string(reason)));
}

}  // namespace tavik::mlt
