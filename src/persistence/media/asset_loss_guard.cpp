#include "persistence/media/asset_loss_guard.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "taviklang/parser/parse.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::asset_loss_guard {

namespace fs = std::filesystem;
using taviklang::ast::AssetBlock;
using taviklang::ast::TavikFile;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::asset_loss_guard";

struct Registry {
    std::mutex mutex;
    std::set<utils::Uuid> ids;
};

Registry& registry() {
    // Never destroyed: a save may still be finishing while statics go away.
    static auto* instance = new Registry;
    return *instance;
}

// The identity under which blocks are compared: the id when there is one,
// else the name clips refer to it by.
const std::string& asset_key(const AssetBlock& block) { return block.id ? *block.id : block.name; }

std::optional<std::string> read_utf8(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad() || utils::lossy_utf8(text) != text) return std::nullopt;
    return text;
}

}  // namespace

void authorize_asset_removal(const utils::Uuid& media_id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.ids.insert(media_id);
}

void consume_asset_removals(std::span<const utils::Uuid> ids) {
    if (ids.empty()) return;
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const utils::Uuid& id : ids) r.ids.erase(id);
}

bool is_removal_authorized(const utils::Uuid& media_id) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    return r.ids.contains(media_id);
}

std::pair<std::vector<AssetBlock>, std::vector<utils::Uuid>> classify_drops(const TavikFile& on_disk,
                                                                            const TavikFile& to_write) {
    std::unordered_set<std::string_view> kept;
    kept.reserve(to_write.assets.size());
    for (const AssetBlock& block : to_write.assets) kept.insert(asset_key(block));
    std::vector<const AssetBlock*> dropped;
    for (const AssetBlock& block : on_disk.assets) {
        if (!kept.contains(asset_key(block))) dropped.push_back(&block);
    }
    std::pair<std::vector<AssetBlock>, std::vector<utils::Uuid>> out;
    if (dropped.empty()) return out;

    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    for (const AssetBlock* block : dropped) {
        // Parsed, not compared as text: an id in capitals still matches.
        const auto id = utils::Uuid::parse(asset_key(*block));
        if (id && r.ids.contains(*id)) {
            out.second.push_back(*id);
        } else {
            out.first.push_back(*block);
        }
    }
    return out;
}

void rename_recovered_collisions(const TavikFile& to_write, std::vector<AssetBlock>& recovered) {
    std::unordered_set<std::string> taken;
    for (const AssetBlock& block : to_write.assets) taken.insert(block.name);
    for (AssetBlock& block : recovered) {
        if (taken.contains(block.name)) {
            for (unsigned n = 2;; ++n) {
                std::string candidate = block.name + "_" + std::to_string(n);
                if (!taken.contains(candidate)) {
                    block.name = std::move(candidate);
                    break;
                }
            }
        }
        taken.insert(block.name);
    }
}

runtime::Task<AssetLossReconciliation> reconcile_asset_loss(fs::path path, const TavikFile& to_write) {
    auto read = [path] { return read_utf8(path); };
    auto text = co_await runtime::spawn_blocking(std::move(read));
    AssetLossReconciliation out;
    if (!text) co_return out;
    auto on_disk = taviklang::parser::parse(*text);
    if (!on_disk) co_return out;

    auto [recovered, authorized] = classify_drops(*on_disk, to_write);
    if (!recovered.empty()) {
        std::string keys;
        for (const AssetBlock& block : recovered) {
            if (!keys.empty()) keys += ", ";
            keys += asset_key(block);
        }
        log::error(kLogTarget, "media list diverged from disk: carrying the forgotten assets into the write",
                   {{"path", path.string()},
                    {"disk_assets", std::to_string(on_disk->assets.size())},
                    {"rendered_assets", std::to_string(to_write.assets.size())},
                    {"recovered", keys}});
        rename_recovered_collisions(to_write, recovered);
    }
    out.authorized = std::move(authorized);
    out.recovered = std::move(recovered);
    co_return out;
}

}  // namespace tavik::commands::project::asset_loss_guard
