#include "result.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <vector>

#include "utils/base64.hpp"
#include "utils/json/value.hpp"

namespace tavik::cli {

namespace fs = std::filesystem;

namespace {

// Created 0700, or an existing real folder of this user that no one else
// can write to.
std::expected<void, std::string> private_folder(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        ::chmod(dir.c_str(), 0700);
    } else if (errno != EEXIST) {
        return std::unexpected("create folder " + dir.string() + ": " + std::strerror(errno));
    }
    struct stat info{};
    if (::lstat(dir.c_str(), &info) != 0) return std::unexpected(dir.string() + ": " + std::strerror(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(dir.string() + " is not a folder");
    if (info.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::unexpected(dir.string() + " is writable by other users");
    return {};
}

std::optional<fs::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value != '/') return std::nullopt;
    return fs::path(value);
}

nlohmann::json member_or_null(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nlohmann::json(nullptr) : *it;
}

bool member_is(const nlohmann::json& object, std::string_view key, std::string_view value) {
    const nlohmann::json member = member_or_null(object, key);
    return member.is_string() && member.get_ref<const std::string&>() == value;
}

std::string extension_for(const nlohmann::json& item) {
    const nlohmann::json type = member_or_null(item, "mimeType");
    if (type == "image/jpeg") return "jpg";
    if (type == "image/webp") return "webp";
    return "png";
}

std::int64_t epoch_millis() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return millis < 0 ? 0 : millis;
}

}  // namespace

std::string file_safe_tool_name(std::string_view tool) {
    std::string out;
    for (char c : tool) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') {
            out += c;
        }
    }
    return out;
}

std::expected<fs::path, std::string> out_dir() {
    if (const char* chosen = std::getenv("TAVIK_OUT_DIR"); chosen != nullptr) {
        std::error_code error;
        const fs::path dir(chosen);
        fs::create_directories(dir, error);
        if (error) return std::unexpected(error.message());
        return dir;
    }
    fs::path base;
    if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) {
        base = *runtime;
    } else {
        // No session runtime folder (a plain ssh login, a container): the
        // user's cache, which is theirs alone too.
        if (auto cache = absolute_env("XDG_CACHE_HOME")) {
            base = *cache;
        } else if (auto home = absolute_env("HOME")) {
            base = *home / ".cache";
        } else {
            return std::unexpected(std::string("no private folder: neither XDG_RUNTIME_DIR nor HOME is set"));
        }
        std::error_code error;
        fs::create_directories(base, error);
        if (error) return std::unexpected(error.message());
    }
    for (const fs::path& dir : {base / "tavik", base / "tavik" / "cli-out"}) {
        if (auto made = private_folder(dir); !made) return std::unexpected(made.error());
    }
    return base / "tavik" / "cli-out";
}

std::expected<void, std::string> write_out_file(const fs::path& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
    for (std::size_t written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return std::unexpected(std::string(std::strerror(err)));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(std::string(std::strerror(errno)));
    return {};
}

nlohmann::json staged(std::string_view card) {
    const std::string id(card);
    return {{"ok", true},
            {"status", "waiting_for_approval"},
            {"card", id},
            {"about", "staged for the user's Accept; nothing has changed yet"},
            {"next", "tavik approve " + id + " applies it as the card's Accept would (tavik reject " + id +
                         " discards it)"}};
}

Printed tool_result(std::string_view tool, const nlohmann::json& result) {
    static const nlohmann::json kNoItems = nlohmann::json::array();
    const nlohmann::json content = member_or_null(result, "content");
    const nlohmann::json& items = content.is_array() ? content : kNoItems;

    nlohmann::json data = nullptr;
    std::vector<std::string> notes;
    bool have_data = false;
    for (const auto& item : items) {
        if (!member_is(item, "type", "text")) continue;
        const nlohmann::json text = member_or_null(item, "text");
        if (!text.is_string()) continue;
        if (!have_data) {
            have_data = true;
            auto parsed = json::from_text<nlohmann::json>(text.get_ref<const std::string&>());
            data = parsed ? std::move(*parsed) : text;
        } else {
            notes.push_back(text.get<std::string>());
        }
    }

    nlohmann::json saved = nlohmann::json::array();
    nlohmann::json picture_errors = nlohmann::json::array();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const nlohmann::json& item = items[i];
        if (!member_is(item, "type", "image")) continue;
        const auto failed = [&](std::string error) {
            picture_errors.push_back({{"content_index", i}, {"error", std::move(error)}});
        };
        const nlohmann::json encoded = member_or_null(item, "data");
        if (!encoded.is_string()) {
            failed("image without data");
            continue;
        }
        auto bytes = utils::base64_decode_strict(encoded.get_ref<const std::string&>());
        if (!bytes) {
            failed(bytes.error());
            continue;
        }
        auto dir = out_dir();
        if (!dir) {
            failed(dir.error());
            continue;
        }
        const fs::path file = *dir / (file_safe_tool_name(tool) + "-" + std::to_string(epoch_millis()) + "-" +
                                      std::to_string(i) + "." + extension_for(item));
        auto written = write_out_file(
            file, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (!written) {
            failed(written.error());
            continue;
        }
        saved.push_back(file.string());
    }

    Printed out;
    const nlohmann::json is_error = member_or_null(result, "isError");
    if (is_error == true) {
        if (data.is_object() && data.contains("error")) {
            out.object = data;
            out.object["ok"] = false;
        } else {
            out.object = {{"ok", false}, {"error", data}};
        }
        out.code = 1;
    } else if (!picture_errors.empty()) {
        out.object = {{"ok", false}, {"error", "could not save the tool's image output"}, {"result", data}};
        out.code = 1;
    } else if (member_is(data, "status", "awaiting_user")) {
        nlohmann::json card = member_or_null(data, "awaiting_node_ids");
        if (card.is_null()) card = nlohmann::json::array();
        out.object = {{"ok", true}, {"status", "waiting_for_approval"}, {"card", card},
                      {"about", member_or_null(data, "message")}};
        const nlohmann::json call_id = member_or_null(data, "awaiting_tool_call_id");
        if (call_id.is_string()) {
            const std::string id = call_id.get<std::string>();
            out.object["card"] = id;
            out.object["next"] = "wait for the existing approval, or answer it with tavik approve " + id +
                                 " or tavik reject " + id + " as directed by the user";
        } else if (member_or_null(data, "execution_approval_required") == true) {
            out.object["next"] =
                "show the user what each waiting node is built on; after approval, tavik approve <node> presses its Run";
        } else {
            out.object["status"] = "awaiting_prerequisite";
            out.object["next"] = out.object["about"];
        }
        out.object["result"] = data;
        out.code = 4;
    } else if (member_is(data, "status", "waiting_for_approval")) {
        const nlohmann::json card_value = member_or_null(data, "card");
        const std::string card = card_value.is_string() ? card_value.get<std::string>() : std::string();
        out.object = {{"ok", true},
                      {"status", "waiting_for_approval"},
                      {"card", card},
                      {"about", member_or_null(data, "message")},
                      {"next", "tavik approve " + card + "   (or: tavik reject " + card +
                                   "), then run the same " + std::string(tool) + " command again for its result"},
                      {"result", data}};
        out.code = 4;
    } else if (member_is(data, "awaiting", "user_accept") && member_or_null(data, "card").is_string()) {
        out.object = staged(data["card"].get_ref<const std::string&>());
        out.object["result"] = data;
        out.code = 4;
    } else {
        out.object = {{"ok", true}, {"result", data}};
        out.code = 0;
    }
    if (!notes.empty()) out.object["notes"] = notes;
    if (!picture_errors.empty()) {
        out.object["image_errors"] = picture_errors;
    } else if (!saved.empty()) {
        out.object["images"] = saved;
    }
    return out;
}

}  // namespace tavik::cli
