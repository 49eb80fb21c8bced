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

    template <typename K>
        requires std::is_constructible_v<Kind, K&&>
    TavikError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: implicit by design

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
