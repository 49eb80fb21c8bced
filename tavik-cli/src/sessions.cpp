#include "sessions.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "http.hpp"
#include "result.hpp"
#include "utils/json/value.hpp"

namespace tavik::cli {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNewSessionHint = "tavik open <project> starts a new one";
constexpr std::streamsize kMaxRegistryBytes = 16 * 1024 * 1024;

std::optional<std::string> string_member(const nlohmann::json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

Sessions Sessions::parse(std::string_view text) {
    auto tree = json::from_text<nlohmann::json>(text);
    if (!tree || !tree->is_object()) return {};
    Sessions out;
    if (auto current = tree->find("current"); current != tree->end()) {
        if (current->is_string()) {
            out.current = current->get<std::string>();
        } else if (!current->is_null()) {
            return {};
        }
    }
    auto entries = tree->find("sessions");
    if (entries == tree->end() || !entries->is_object()) return {};
    for (const auto& [id, entry] : entries->items()) {
        if (!entry.is_object()) return {};
        auto url = string_member(entry, "mcp_url");
        auto project = string_member(entry, "project_id");
        if (!url || !project) return {};
        out.sessions.emplace(id, Saved{std::move(*url), std::move(*project)});
    }
    return out;
}

Sessions Sessions::load(const fs::path& data_dir) {
    std::ifstream in(data_dir / std::string(kSessionsFileName), std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    // A registry is a few entries; anything far larger is not one.
    char buffer[65536];
    std::streamsize total = 0;
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        total += in.gcount();
        if (total > kMaxRegistryBytes) return {};
        text.write(buffer, in.gcount());
    }
    if (in.bad()) return {};
    return parse(text.str());
}

Outcome<std::pair<std::string, Saved>> Sessions::pick(const std::optional<std::string>& session_id) const {
    const std::optional<std::string>& id = session_id ? session_id : current;
    if (!id) {
        return std::unexpected(Failure::usage(
            "no open session", "tavik open <project-id|folder>   (or: tavik new \"<name>\")"));
    }
    auto it = sessions.find(*id);
    if (it == sessions.end()) {
        return std::unexpected(
            Failure::usage("no session " + *id + " on this machine", "tavik status lists the open sessions"));
    }
    return std::pair{*id, it->second};
}

void Sessions::remember(const std::string& session_id, Saved saved) {
    sessions.insert_or_assign(session_id, std::move(saved));
    current = session_id;
}

void Sessions::forget(const std::string& session_id) {
    sessions.erase(session_id);
    if (current == session_id) current.reset();
}

std::string Sessions::text() const {
    // nlohmann's objects keep keys sorted, which is the file's own order:
    // current before sessions, mcp_url before project_id, ids ascending.
    nlohmann::json tree = nlohmann::json::object();
    tree["current"] = current ? nlohmann::json(*current) : nlohmann::json(nullptr);
    tree["sessions"] = nlohmann::json::object();
    for (const auto& [id, saved] : sessions) {
        tree["sessions"][id] = {{"mcp_url", saved.mcp_url}, {"project_id", saved.project_id}};
    }
    return tree.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Outcome<void> Sessions::save(const fs::path& data_dir) const {
    const auto failed = [](int err) { return std::unexpected(Failure::local("cannot save sessions: " + std::string(std::strerror(err)))); };
    const std::string body = text();
    const fs::path target = data_dir / std::string(kSessionsFileName);
    // A name of this run's own, so that two runs saving at once do not write
    // into one temporary file; the last rename wins whole.
    const fs::path partial = data_dir / (std::string(kSessionsFileName) + "." + std::to_string(::getpid()) + ".partial");
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return failed(errno);
    if (::fchmod(fd, 0600) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(partial.c_str());
        return failed(err);
    }
    for (std::size_t written = 0; written < body.size();) {
        const ssize_t n = ::write(fd, body.data() + written, body.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            ::unlink(partial.c_str());
            return failed(err);
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(partial.c_str());
        return failed(err);
    }
    if (::rename(partial.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(partial.c_str());
        return failed(err);
    }
    return {};
}

namespace session {

Outcome<nlohmann::json> mcp(const Saved& saved, std::string_view method, const nlohmann::json& params) {
    auto target = loopback_target(saved.mcp_url);
    if (!target) return std::unexpected(Failure::local("session URL is not local: " + saved.mcp_url));
    nlohmann::json request = {{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}};
    auto answer = post_json(target->port, target->path, std::nullopt, request);
    if (!answer) {
        return std::unexpected(
            Failure::unreachable("the session did not answer: " + answer.error(), std::string(kNewSessionHint)));
    }
    if (answer->status == 404) return std::unexpected(Failure::usage("this session has ended", std::string(kNewSessionHint)));
    // The session's server refuses with an empty body (a foreign origin, a
    // wrong method, an unreadable request); reading that as a null result
    // would report a call that never ran as a success.
    if (answer->status != 200) {
        return std::unexpected(Failure::unreachable("the session answered HTTP " + std::to_string(answer->status),
                                                    std::string(kNewSessionHint)));
    }
    if (answer->body.is_object()) {
        if (auto error = answer->body.find("error"); error != answer->body.end()) {
            return std::unexpected(Failure::from_wire(*error));
        }
        if (auto result = answer->body.find("result"); result != answer->body.end()) return *result;
    }
    return nlohmann::json(nullptr);
}

}  // namespace session

Outcome<std::vector<nlohmann::json>> list(const Saved& saved) {
    auto result = session::mcp(saved, "tools/list", nlohmann::json::object());
    if (!result) return std::unexpected(std::move(result).error());
    std::vector<nlohmann::json> tools;
    if (!result->is_object()) return tools;
    auto found = result->find("tools");
    if (found == result->end() || !found->is_array()) return tools;
    for (nlohmann::json tool : *found) {
        // The client never demands an export's settings; the server still
        // receives them when given.
        if (tool.is_object() && tool.value("name", nlohmann::json()) == "export_sequence") {
            auto schema = tool.find("inputSchema");
            if (schema != tool.end() && schema->is_object()) {
                auto required = schema->find("required");
                if (required != schema->end() && required->is_array()) {
                    nlohmann::json kept = nlohmann::json::array();
                    for (const auto& name : *required) {
                        if (name != "settings") kept.push_back(name);
                    }
                    *required = std::move(kept);
                }
            }
        }
        tools.push_back(std::move(tool));
    }
    return tools;
}

Outcome<Printed> call_tool(const fs::path& data_dir, std::string_view tool, const nlohmann::json& arguments,
                           const std::optional<std::string>& session_id) {
    auto picked = Sessions::load(data_dir).pick(session_id);
    if (!picked) return std::unexpected(std::move(picked).error());
    auto result = session::mcp(picked->second, "tools/call", {{"name", tool}, {"arguments", arguments}});
    if (!result) return std::unexpected(std::move(result).error());
    return tool_result(tool, *result);
}

}  // namespace tavik::cli
