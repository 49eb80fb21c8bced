#include <fcntl.h>

#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/file_edit.hpp"
#include "agent/tools/sandbox.hpp"
#include "agent/tools/tavik_timecodes.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/workspace_path.hpp"
#include "utils/beneath.hpp"

namespace tavik::commands::agent_tools::file_edit {

namespace {

namespace fs = std::filesystem;

TavikError guarded_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

struct GuardedWrite {
    fs::path root;
    fs::path resolved;
    std::string rel;
    std::string bytes;
    std::optional<std::string> expected_sha256;
};

// Reading the current digest and replacing the file both go through the
// sandbox folder's descriptor.
Result<void> write_confined(const GuardedWrite& write) {
    auto folder = sandbox::SandboxFolder::open(write.root);
    if (!folder) return std::unexpected(folder.error());
    const fs::path relative = sandbox::plain_relative(write.rel);
    if (write.expected_sha256) {
        auto current = utils::beneath::read_file(folder->fd(), relative, sandbox::kMaxFileBytes * 64);
        std::string digest;
        if (current) {
            digest = tools::sha256_hex(*current);
        } else if (current.error() == ENOENT) {
            digest = "missing";
        } else if (sandbox::is_escape_errno(current.error())) {
            return std::unexpected(sandbox::escapes(write.rel));
        } else {
            return std::unexpected(TavikError::io("write_tavik_file read " + write.resolved.string() + ": " +
                                                  os_error_text(current.error())));
        }
        if (digest != *write.expected_sha256) {
            return std::unexpected(guarded_rejected("file changed since it was read; reread and propose the edit again"));
        }
    }
    auto replaced = utils::beneath::replace_file(folder->fd(), relative, write.bytes, true);
    if (!replaced) {
        if (sandbox::is_escape_errno(replaced.error())) return std::unexpected(sandbox::escapes(write.rel));
        return std::unexpected(TavikError::io("agent write: " + write.resolved.string() + ": " +
                                              os_error_text(replaced.error())));
    }
    return {};
}

}  // namespace

runtime::Task<Result<std::string>> write_guarded(state::app::AppState& state, std::string path, std::string contents,
                                                 std::optional<std::string> expected_sha256, bool staged_apply) {
    (void)staged_apply;
    auto finding = workspace_path::workspace_root(state);
    auto root = co_await std::move(finding);
    if (!root) co_return std::unexpected(root.error());
    auto resolved = sandbox::canonicalize_tavik_path(*root, path);
    if (!resolved) co_return std::unexpected(resolved.error());
    std::string bytes = path.ends_with(".tavik") ? tavik_timecodes::timecodes_as_frames(std::move(contents))
                                                 : std::move(contents);
    if (auto syntax = tools::validate_tavik_syntax(path, bytes); !syntax) co_return std::unexpected(syntax.error());
    if (auto size = sandbox::check_file_size(bytes.size()); !size) co_return std::unexpected(size.error());

    const std::string digest = tools::sha256_hex(bytes);
    const std::size_t length = bytes.size();
    GuardedWrite write{*root, *resolved, path, std::move(bytes), std::move(expected_sha256)};
    auto work = [write = std::move(write)]() { return write_confined(write); };
    auto running = runtime::spawn_blocking(std::move(work));
    Result<void> written = co_await std::move(running);
    if (!written) co_return std::unexpected(written.error());
    auto stamping = tools::stamp_self_write(state, *resolved);
    co_await std::move(stamping);

    nlohmann::json answer = nlohmann::json::object();
    answer["bytes"] = length;
    answer["ok"] = true;
    answer["path"] = path;
    answer["sha256"] = digest;
    co_return answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavik::commands::agent_tools::file_edit
