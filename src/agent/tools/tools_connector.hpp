#pragma once
// The agent's connector tools and the landing of their results. Only the
// Higgsfield model browser runs from the agent; every other connector tool
// is refused, because paid generations go through the generation card the
// user starts. A reply's links to finished media are downloaded (at most
// six, each through the public URL guard) into the project's chat-media
// folder and listed after the reply, so the model knows they are already in
// the chat.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/web_request.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::tools_connector {

inline constexpr std::size_t kMaxLandedLinks = 6;
inline constexpr std::size_t kMaxLandedBytes = 536'870'912;
inline constexpr std::chrono::seconds kLandingTimeout{300};
inline constexpr std::string_view kModelsExplore = "higgsfield_models_explore";
inline constexpr std::string_view kLandingNote = "[Tavik] Saved to the project: ";
inline constexpr std::string_view kShownToUser =
    "Already in the chat as result cards; the user drags them to the Media Bin, timeline or canvas.";

// How links are fetched: the guard's options (resolver and address check
// are parameters so tests can map stand-in names to loopback) with the
// landing's size bound and time limit.
struct LandingServices {
    web::RequestOptions request = default_request();
    static web::RequestOptions default_request();
};

// The links of a reply in order of discovery, without duplicates: JSON lines
// walked (members whose key names a thumbnail or preview skipped), other
// pieces split at white space; trailing punctuation dropped; thumbnails,
// previews and "_min." variants left out.
std::vector<std::string> candidate_urls(std::string_view text);

// The landed extension for a content type (parameters ignored), else for
// the link's ending; none when neither names a medium that lands.
std::optional<std::string> media_extension(std::optional<std::string_view> content_type, std::string_view link);

// "image", "video" or "audio" for a landed extension.
std::string_view media_kind(std::string_view extension);

// A landed file while it is written: a temporary file beside the target
// (created exclusively), linked in under `stem` + "." + `extension`, or,
// when that name is taken (a landing that started in the same second),
// `stem` + "-2", "-3" … only once complete, so a failed or abandoned
// landing never leaves a partial file nor replaces an earlier one. The
// temporary is removed when the object goes unfinished. Blocking.
class LandingFile {
public:
    static std::expected<LandingFile, std::string> open(const std::filesystem::path& folder, std::string stem,
                                                        std::string extension);
    LandingFile(LandingFile&& other) noexcept;
    LandingFile& operator=(LandingFile&& other) noexcept;
    LandingFile(const LandingFile&) = delete;
    LandingFile& operator=(const LandingFile&) = delete;
    ~LandingFile();

    // Appends; false once a write failed (the failure is kept).
    bool write(std::string_view bytes);
    // "write {}: {}" for the first failed write, if any.
    std::optional<std::string> write_failure() const;
    // Flushes and links in under the first free name; failures "write {}:
    // {}" (path, system error).
    std::expected<std::filesystem::path, std::string> finish();
    const std::filesystem::path& temporary() const { return temporary_; }

private:
    LandingFile() = default;
    void discard();

    std::filesystem::path folder_;
    std::string stem_;
    std::string extension_;
    std::filesystem::path temporary_;
    int fd_ = -1;
    int failure_ = 0;
};

// Writes `bytes` into `folder` as `stem` + "." + `extension`, or, when that
// name is taken (a landing that started in the same second), as
// `stem` + "-2", "-3" … The bytes go to a temporary file beside the target
// first and are linked in under the free name only once complete, so a
// failed write never leaves a partial file nor replaces an earlier one.
std::expected<std::filesystem::path, std::string> write_landed(const std::filesystem::path& folder,
                                                               const std::string& stem, const std::string& extension,
                                                               std::string_view bytes);

// The landing of a connector reply into the project at `root` (or the
// reason there is none, which is logged): the reply unchanged, or with the
// note listing the files that landed. `now` names the files.
runtime::Task<std::string> land_reply_at(std::expected<std::filesystem::path, std::string> root, std::string name,
                                         std::string reply, LandingServices services,
                                         std::chrono::system_clock::time_point now);

// The same for the open project of the window whose state is given (none:
// no project open), with the services `run_connector_tool` lands with.
runtime::Task<std::string> land_reply(std::shared_ptr<state::app::AppState> state, std::string name,
                                      std::string reply);

// The runner of every connector-prefixed tool.
runtime::Task<ToolOutcome> run_connector_tool(ToolCall call);

// The services `run_connector_tool` lands with (tests point them at a
// stand-in); reset by passing none.
void set_landing_services_for_tests(std::optional<LandingServices> services);

}  // namespace tavik::commands::agent_tools::tools_connector
