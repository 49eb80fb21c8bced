#include "agent/tools/python_runtime.hpp"

#include <system_error>

#include <nlohmann/json.hpp>

#include "media_embeddings/bootstrap.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::agent_tools::python_runtime {

namespace {

bool has_control_character(std::string_view text) {
    // Code points 0-31 and 127-159: the C0 set and DEL as bytes, the C1 set
    // as their two-byte UTF-8 forms (C2 80 to C2 9F).
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 32 || byte == 127) return true;
        if (byte == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;
        }
    }
    return false;
}

std::string quoted(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Result<std::filesystem::path> runtime_root() {
    auto data = utils::data_dir();
    if (!data) return std::unexpected(TavikError::internal(data.error().to_string()));
    return *data / "agent-python";
}

std::optional<std::string> check_packages(const std::vector<std::string>& packages) {
    if (packages.size() > kMaxPackages) return "at most " + std::to_string(kMaxPackages) + " packages per script";
    for (const std::string& item : packages) {
        const std::string_view trimmed = utils::trim_unicode_space(item);
        if (trimmed.empty() || trimmed.size() > kMaxPackageBytes || trimmed.front() == '-' ||
            has_control_character(trimmed)) {
            return "not a PyPI requirement: " + quoted(trimmed) +
                   ". packages takes one requirement per item (for example, \"scipy>=1.13\"); pip/uv options such "
                   "as --index-url are not supported here. For a custom wheel, use \"name @ "
                   "https://host/.../name-1.0-py3-none-any.whl\".";
        }
    }
    return std::nullopt;
}

std::vector<std::string> requirements(const std::vector<std::string>& packages) {
    std::vector<std::string> out;
    if (packages.empty()) {
        out = {"pillow==12.1.1", "numpy==2.4.2"};
    } else {
        out = {"pillow", "numpy"};
    }
    for (const std::string& item : packages) out.emplace_back(utils::trim_unicode_space(item));
    return out;
}

std::vector<std::string> arguments(const std::vector<std::string>& packages, const std::vector<std::string>& tail) {
    std::vector<std::string> out = {"--no-config", "run", "--managed-python", "--python", "3.12", "--no-project"};
    for (std::string& requirement : requirements(packages)) {
        out.emplace_back("--with");
        out.push_back(std::move(requirement));
    }
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

local_process::Prepared uv_run(const std::filesystem::path& uv, const std::filesystem::path& root,
                               const std::filesystem::path& folder, const std::vector<std::string>& packages,
                               const std::vector<std::string>& tail) {
    local_process::Prepared prepared;
    prepared.command.program = uv;
    prepared.command.arguments = arguments(packages, tail);
    auto env = local_process::child_env();
    const std::pair<std::string, std::string> set[] = {{"UV_CACHE_DIR", (root / "uv-cache").string()},
                                                       {"UV_PYTHON_INSTALL_DIR", (root / "python").string()},
                                                       {"PYTHONPATH", (root / "lib").string()},
                                                       {"PYTHONUTF8", "1"},
                                                       {"PYTHONUNBUFFERED", "1"}};
    std::erase_if(env, [&](const auto& pair) {
        return std::ranges::any_of(set, [&](const auto& mine) { return mine.first == pair.first; });
    });
    env.insert(env.end(), std::begin(set), std::end(set));
    prepared.command.environment = std::move(env);
    prepared.options.clean_environment = true;
    prepared.options.working_dir = folder;
    return prepared;
}

runtime::Task<std::expected<std::filesystem::path, std::string>> ensure_uv(std::filesystem::path root) {
    std::error_code ec;
    std::filesystem::path uv = ::tavik::media_embeddings::bootstrap::executable(root);
    if (std::filesystem::is_regular_file(uv, ec)) co_return uv;
    std::filesystem::create_directories(root, ec);
    if (ec) co_return std::unexpected(ec.message());
    auto installing = ::tavik::media_embeddings::bootstrap::install(root);
    auto installed = co_await std::move(installing);
    if (!installed) co_return std::unexpected(installed.error().display());
    co_return std::move(*installed);
}

runtime::Task<Result<void>> install_packages(local_process::Prepared command, std::vector<std::string> packages,
                                             ToolCtx ctx) {
    auto running = local_process::run_to_end(std::move(command), kInstallLimit, [ctx] { return ctx.is_cancelled(); });
    auto finished = co_await std::move(running);
    if (!finished) co_return std::unexpected(TavikError::from_io(std::error_code(finished.error(), std::system_category())));
    if (finished->exit_code == 0) co_return Result<void>();
    std::string detail;
    if (finished->timed_out) {
        detail = "took over " + std::to_string(kInstallLimit.count() / 60) + " minutes";
    } else if (finished->cancelled) {
        detail = "was cancelled";
    } else {
        detail = finished->stderr_capture.text();
    }
    co_return std::unexpected(TavikError(
        error_kind::AgentToolRejected{"could not install " + utils::join(packages, ", ") + ": " + detail}));
}

}  // namespace tavik::commands::agent_tools::python_runtime
