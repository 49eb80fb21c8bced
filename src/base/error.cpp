#include "error.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/log.hpp"

namespace tavik {

namespace {

using namespace error_kind;
using nlohmann::json;

template <class... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

struct Described {
    std::string_view code;
    std::string message;
    json details;
};

// One place that knows, for every variant, its name, its message and its
// JSON details, so the three can never drift apart.
Described describe(const TavikError::Kind& kind, bool with_details) {
    auto obj = [&](std::initializer_list<std::pair<const char*, const std::string*>> fields) {
        json o = json::object();
        if (with_details) {
            for (const auto& [key, value] : fields) {
                o[key] = *value;
            }
        }
        return o;
    };
    return std::visit(
        Overloaded{
            [&](const MediaProbe& e) {
                json d = e.stderr_text.empty() ? json(e.message)
                                               : json(e.message + "\n" + e.stderr_text);
                return Described{"MediaProbe", fmt::format("Media probe failed: {}", e.message), d};
            },
            [&](const MediaNotFound& e) {
                return Described{"MediaNotFound", fmt::format("Media not found: {}", e.path),
                                 obj({{"media_id", &e.media_id}, {"path", &e.path}})};
            },
            [&](const UnsupportedCodec& e) {
                return Described{"UnsupportedCodec",
                                 fmt::format("Unsupported codec: {} in {}", e.codec, e.path),
                                 obj({{"codec", &e.codec}, {"path", &e.path}})};
            },
            [&](const ProjectCorrupted& e) {
                return Described{"ProjectCorrupted", fmt::format("Project corrupted: {}", e.message),
                                 e.message};
            },
            [&](const ProjectFormatNoLongerSupported& e) {
                return Described{"ProjectFormatNoLongerSupported",
                                 fmt::format("Project format no longer supported: {}", e.message),
                                 e.message};
            },
            [&](const NotATavikProject& e) {
                return Described{"NotATavikProject",
                                 fmt::format("Folder is not a Tavik project: {}", e.path), e.path};
            },
            [&](const AlreadyTavikProject& e) {
                return Described{"AlreadyTavikProject",
                                 fmt::format("Folder is already a Tavik project: {}", e.path), e.path};
            },
            [&](const ProjectLocationConflict& e) {
                return Described{"ProjectLocationConflict",
                                 fmt::format("Project location conflict ({}) for {}", e.kind,
                                             e.project_id),
                                 obj({{"kind", &e.kind},
                                      {"project_id", &e.project_id},
                                      {"existing_path", &e.existing_path},
                                      {"requested_path", &e.requested_path}})};
            },
            [&](const ProjectLocationMissing& e) {
                return Described{"ProjectLocationMissing",
                                 fmt::format("Project location missing for {}: {}", e.project_id,
                                             e.last_known_path),
                                 obj({{"project_id", &e.project_id},
                                      {"last_known_path", &e.last_known_path}})};
            },
            [&](const ProjectIdentityMismatch& e) {
                return Described{"ProjectIdentityMismatch",
                                 fmt::format("Project identity mismatch: expected {}, found {}",
                                             e.expected, e.found),
                                 obj({{"expected", &e.expected}, {"found", &e.found}})};
            },
            [&](const ProjectRepository& e) {
                return Described{"ProjectRepository",
                                 fmt::format("Project repository error: {}", e.message), e.message};
            },
            [&](const ProjectCopySourceUnavailable& e) {
                return Described{"ProjectCopySourceUnavailable",
                                 fmt::format("Project copy source unavailable: {}", e.reason),
                                 obj({{"reason", &e.reason}})};
            },
            [&](const ParentDirectoryNotFound& e) {
                return Described{"ParentDirectoryNotFound",
                                 fmt::format("Parent directory not found: {}", e.path), e.path};
            },
            [&](const DiskFull& e) {
                return Described{"DiskFull", fmt::format("Disk full: {}", e.detail), e.detail};
            },
            [&](const CloudFileUnavailable& e) {
                return Described{"CloudFileUnavailable",
                                 fmt::format("Cloud file not downloaded: {}", e.path), e.path};
            },
            [&](const EditRejected& e) {
                return Described{"EditRejected", fmt::format("Edit rejected: {}", e.reason), e.reason};
            },
            [&](const AssetLossRefused& e) {
                return Described{"AssetLossRefused",
                                 fmt::format("Save refused to avoid asset loss: {}", e.reason),
                                 e.reason};
            },
            [&](const AgentToolRejected& e) {
                return Described{"AgentToolRejected", fmt::format("Agent tool rejected: {}", e.reason),
                                 e.reason};
            },
            [&](const Io& e) {
                return Described{"Io", fmt::format("IO error: {}", e.text), e.text};
            },
            [&](const Serialization& e) {
                return Described{"Serialization", fmt::format("Serialization error: {}", e.text),
                                 e.text};
            },
            [&](const PlaybackError& e) {
                return Described{"PlaybackError", fmt::format("Playback error: {}", e.message),
                                 e.message};
            },
            [&](const InvalidExportSettings& e) {
                return Described{"InvalidExportSettings",
                                 fmt::format("Invalid export settings: {}", e.message), e.message};
            },
            [&](const ExportCancelled&) {
                return Described{"ExportCancelled", "Export cancelled", nullptr};
            },
            [&](const ProxyGenerationCancelled&) {
                return Described{"ProxyGenerationCancelled", "Proxy generation cancelled", nullptr};
            },
            [&](const Versioning& e) {
                return Described{"Versioning", fmt::format("Versioning error: {}", e.message),
                                 e.message};
            },
            [&](const CaptionImport& e) {
                return Described{"CaptionImport",
                                 fmt::format("Caption import failed ({}): {}", e.kind, e.message),
                                 obj({{"kind", &e.kind}, {"message", &e.message}})};
            },
            [&](const Internal& e) {
                return Described{"Internal", fmt::format("Internal error: {}", e.text), e.text};
            },
            [&](const RenderAborted&) {
                return Described{"RenderAborted", "MLT frame render was temporarily preempted",
                                 nullptr};
            },
        },
        kind);
}

}  // namespace

#define TAVIK_ERROR_KIND_CONSTRUCTOR(K) \
    TavikError::TavikError(error_kind::K kind) : kind_(std::in_place_type<error_kind::K>, std::move(kind)) {}
TAVIK_ERROR_KINDS(TAVIK_ERROR_KIND_CONSTRUCTOR)
#undef TAVIK_ERROR_KIND_CONSTRUCTOR

namespace {
constexpr std::size_t kind_count() {
    std::size_t n = 0;
#define TAVIK_ERROR_KIND_COUNT(K) ++n;
    TAVIK_ERROR_KINDS(TAVIK_ERROR_KIND_COUNT)
#undef TAVIK_ERROR_KIND_COUNT
    return n;
}
static_assert(kind_count() == std::variant_size_v<TavikError::Kind>,
              "TAVIK_ERROR_KINDS lists every kind of the variant");
}  // namespace

TavikError::TavikError(const TavikError& other) = default;
TavikError::TavikError(TavikError&& other) noexcept = default;
TavikError& TavikError::operator=(const TavikError& other) = default;
TavikError& TavikError::operator=(TavikError&& other) noexcept = default;
TavikError::~TavikError() = default;

TavikError TavikError::from_io(const std::error_code& ec, std::string display) {
    if (display.empty()) {
        display = ec.message();
    }
    if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
        if (ec.value() == ENOSPC) {
            return DiskFull{std::move(display)};
        }
    }
    return Io{std::move(display)};
}

std::string_view TavikError::code() const { return describe(kind_, false).code; }

std::string TavikError::to_string() const { return describe(kind_, false).message; }

nlohmann::json TavikError::to_json() const {
    Described d = describe(kind_, true);
    if (const auto* probe = std::get_if<MediaProbe>(&kind_); probe && !probe->stderr_text.empty()) {
        log::warn("tavik_app_lib::error", "media probe failed",
                  {{"detail", d.details.get<std::string>()}});
    }
    return nlohmann::json{{"code", d.code}, {"details", std::move(d.details)}};
}

bool operator==(const TavikError& a, const TavikError& b) {
    return a.kind_.index() == b.kind_.index() &&
           describe(a.kind_, true).details == describe(b.kind_, true).details;
}

std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace tavik
