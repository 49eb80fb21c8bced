#pragma once
// The application error: one variant per failure kind, each with a fixed
// English message and a fixed JSON form {code, details} that the page reads.
// The variant names reach the page verbatim and are part of its contract.

#include <expected>
#include <string>
#include <system_error>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace tavik {

namespace error_kind {
// Every field is owned text. Single-field tuple variants use `text`.
struct MediaProbe { std::string message; std::string stderr_text; };
struct MediaNotFound { std::string media_id; std::string path; };
struct UnsupportedCodec { std::string codec; std::string path; };
struct ProjectCorrupted { std::string message; };
struct ProjectFormatNoLongerSupported { std::string message; };
struct NotATavikProject { std::string path; };
struct AlreadyTavikProject { std::string path; };
struct ProjectLocationConflict {
    std::string kind; std::string project_id; std::string existing_path; std::string requested_path;
};
struct ProjectLocationMissing { std::string project_id; std::string last_known_path; };
struct ProjectIdentityMismatch { std::string expected; std::string found; };
struct ProjectRepository { std::string message; };
struct ProjectCopySourceUnavailable { std::string reason; };
struct ParentDirectoryNotFound { std::string path; };
struct DiskFull { std::string detail; };
struct CloudFileUnavailable { std::string path; };
struct EditRejected { std::string reason; };
struct AssetLossRefused { std::string reason; };
struct AgentToolRejected { std::string reason; };
struct Io { std::string text; };
struct Serialization { std::string text; };
struct PlaybackError { std::string message; };
struct InvalidExportSettings { std::string message; };
struct ExportCancelled {};
struct ProxyGenerationCancelled {};
struct Versioning { std::string message; };
struct CaptionImport { std::string kind; std::string message; };
struct Internal { std::string text; };
struct RenderAborted {};
}  // namespace error_kind

// The kinds of the variant below (error.cpp checks that the two agree),
// for what is declared once per kind.
#define TAVIK_ERROR_KINDS(X) \
    X(MediaProbe) \
    X(MediaNotFound) \
    X(UnsupportedCodec) \
    X(ProjectCorrupted) \
    X(ProjectFormatNoLongerSupported) \
    X(NotATavikProject) \
    X(AlreadyTavikProject) \
    X(ProjectLocationConflict) \
    X(ProjectLocationMissing) \
    X(ProjectIdentityMismatch) \
    X(ProjectRepository) \
    X(ProjectCopySourceUnavailable) \
    X(ParentDirectoryNotFound) \
    X(DiskFull) \
    X(CloudFileUnavailable) \
    X(EditRejected) \
    X(AssetLossRefused) \
    X(AgentToolRejected) \
    X(Io) \
    X(Serialization) \
    X(PlaybackError) \
    X(InvalidExportSettings) \
    X(ExportCancelled) \
    X(ProxyGenerationCancelled) \
    X(Versioning) \
    X(CaptionImport) \
    X(Internal) \
    X(RenderAborted)

// Copying, moving and destroying an error and making one of a kind are
// compiled once, in error.cpp: the variant of 28 kinds is costly to
// instantiate, and nearly every source passes errors around in Results.
class TavikError {
public:
    using Kind = std::variant<
        error_kind::MediaProbe, error_kind::MediaNotFound, error_kind::UnsupportedCodec,
        error_kind::ProjectCorrupted, error_kind::ProjectFormatNoLongerSupported,
        error_kind::NotATavikProject, error_kind::AlreadyTavikProject,
        error_kind::ProjectLocationConflict, error_kind::ProjectLocationMissing,
        error_kind::ProjectIdentityMismatch, error_kind::ProjectRepository,
        error_kind::ProjectCopySourceUnavailable, error_kind::ParentDirectoryNotFound,
        error_kind::DiskFull, error_kind::CloudFileUnavailable, error_kind::EditRejected,
        error_kind::AssetLossRefused, error_kind::AgentToolRejected, error_kind::Io,
        error_kind::Serialization, error_kind::PlaybackError, error_kind::InvalidExportSettings,
        error_kind::ExportCancelled, error_kind::ProxyGenerationCancelled, error_kind::Versioning,
        error_kind::CaptionImport, error_kind::Internal, error_kind::RenderAborted>;

    // Implicit by design: a function returning TavikError returns a kind.
#define TAVIK_ERROR_KIND_CONSTRUCTOR(K) TavikError(error_kind::K kind);  // NOLINT
    TAVIK_ERROR_KINDS(TAVIK_ERROR_KIND_CONSTRUCTOR)
#undef TAVIK_ERROR_KIND_CONSTRUCTOR

    TavikError(const TavikError& other);
    TavikError(TavikError&& other) noexcept;
    TavikError& operator=(const TavikError& other);
    TavikError& operator=(TavikError&& other) noexcept;
    ~TavikError();

    // Convenience constructors for the kinds raised most often.
    static TavikError io(std::string text) { return error_kind::Io{std::move(text)}; }
    static TavikError internal(std::string text) { return error_kind::Internal{std::move(text)}; }
    static TavikError serialization(std::string text) {
        return error_kind::Serialization{std::move(text)};
    }
    static TavikError edit_rejected(std::string reason) {
        return error_kind::EditRejected{std::move(reason)};
    }

    // An operating-system error: ENOSPC becomes DiskFull, anything else Io.
    // `display` is the error's display text (usually the context and the
    // OS message); when empty, the error code's own message is used.
    static TavikError from_io(const std::error_code& ec, std::string display = {});

    const Kind& kind() const { return kind_; }
    template <typename K>
    const K* as() const { return std::get_if<K>(&kind_); }

    // The variant name, which is also the JSON `code`.
    std::string_view code() const;
    // The fixed English message.
    std::string to_string() const;
    // The IPC rejection value {code, details}.
    nlohmann::json to_json() const;

    friend bool operator==(const TavikError&, const TavikError&);

private:
    Kind kind_;
};

bool operator==(const TavikError& a, const TavikError& b);

template <typename T>
using Result = std::expected<T, TavikError>;

// How a system error number reads in messages: "No such file or directory
// (os error 2)".
std::string os_error_text(int error_number);

}  // namespace tavik
