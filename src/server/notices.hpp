#pragma once
// What the server publishes for every copy of the desktop, signed in or
// not: the system notices and the current release notes. Both pass to the
// page unchanged: nothing is opened, sorted, filtered or remembered.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {

enum class SystemNoticeSeverity { Info, Warning, Critical };

struct SystemNoticeAction {
    std::string label;
    std::string url;  // text; never opened here
    friend bool operator==(const SystemNoticeAction&, const SystemNoticeAction&) = default;
};

struct SystemNotice {
    std::string id;
    std::string title;
    std::string body;
    SystemNoticeSeverity severity = SystemNoticeSeverity::Info;
    bool dismissible = false;
    std::string published_at;
    std::optional<SystemNoticeAction> action;
    friend bool operator==(const SystemNotice&, const SystemNotice&) = default;
};

struct SystemNoticesResponse {
    std::vector<SystemNotice> notices;
    friend bool operator==(const SystemNoticesResponse&, const SystemNoticesResponse&) = default;
};

struct DesktopReleaseNotes {
    std::string version;
    std::string notes;
    std::map<std::string, std::string> notes_by_locale;  // a repeated locale keeps the last value
    friend bool operator==(const DesktopReleaseNotes&, const DesktopReleaseNotes&) = default;
};

class TavikServerClient;

// GET /v0/app/notices?locale=…, without a bearer, once; 404 is no notices.
runtime::Task<std::expected<SystemNoticesResponse, ServerError>> list_system_notices(const TavikServerClient& client,
                                                                                    std::string locale);
// GET /v0/app/release-notes for this build's target and architecture,
// without a bearer, once; 404 is none.
runtime::Task<std::expected<std::optional<DesktopReleaseNotes>, ServerError>> current_release_notes(
    const TavikServerClient& client);
// The release-notes query of this build: "target=linux&arch=<arch>".
std::string release_notes_query();

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::SystemNoticeSeverity>
    : tavik::json::Enum<tavik::server::SystemNoticeSeverity, "SystemNoticeSeverity"> {
    using S = tavik::server::SystemNoticeSeverity;
    static constexpr auto variants =
        names<S>({{S::Info, "info"}, {S::Warning, "warning"}, {S::Critical, "critical"}});
};

template <>
struct tavik::json::Codec<tavik::server::SystemNoticeAction>
    : tavik::json::Record<tavik::server::SystemNoticeAction, "SystemNoticeAction"> {
    using A = tavik::server::SystemNoticeAction;
    static constexpr auto fields = std::tuple{field<"label">(&A::label), field<"url">(&A::url)};
};

template <>
struct tavik::json::Codec<tavik::server::SystemNotice>
    : tavik::json::Record<tavik::server::SystemNotice, "SystemNotice"> {
    using N = tavik::server::SystemNotice;
    static constexpr auto fields = std::tuple{
        field<"id">(&N::id),
        field<"title">(&N::title),
        field<"body">(&N::body),
        field<"severity">(&N::severity),
        field<"dismissible">(&N::dismissible),
        field<"published_at">(&N::published_at),
        field<"action">(&N::action),
    };
};

template <>
struct tavik::json::Codec<tavik::server::SystemNoticesResponse>
    : tavik::json::Record<tavik::server::SystemNoticesResponse, "SystemNoticesResponse"> {
    using R = tavik::server::SystemNoticesResponse;
    static constexpr auto fields = std::tuple{field<"notices">(&R::notices)};
};

template <>
struct tavik::json::Codec<tavik::server::DesktopReleaseNotes>
    : tavik::json::Record<tavik::server::DesktopReleaseNotes, "DesktopReleaseNotes"> {
    using D = tavik::server::DesktopReleaseNotes;
    static constexpr auto fields = std::tuple{
        field<"version">(&D::version),
        field<"notes">(&D::notes),
        field<"notesByLocale">(&D::notes_by_locale),
    };
};

// Compiled once, in notices.cpp.
TAVIK_JSON_EXTERN(tavik::server::SystemNoticeAction);
TAVIK_JSON_EXTERN(tavik::server::SystemNotice);
TAVIK_JSON_EXTERN(tavik::server::SystemNoticesResponse);
TAVIK_JSON_EXTERN(tavik::server::DesktopReleaseNotes);
