#include "app_handlers/assets.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

#include "platform/app_config.hpp"
#include "app_handlers/csp.hpp"
#include "app_handlers/mime.hpp"
#include "utils/hash.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::app_handlers {
namespace {

constexpr std::string_view kAssetsLogTarget = "tavik_app_lib::app_handlers::assets";
constexpr std::size_t kWorkingBuffer = 4096;

// "%XX" becomes its byte; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = utils::hex_digit_value(text[i + 1]);
            const int lo = utils::hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string_view as_text(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Replaces every placeholder with its own fresh nonce; returns the nonce
// sources to add to the policy.
std::vector<std::string> fill_nonces(std::string& page, std::string_view placeholder) {
    std::vector<std::string> sources;
    for (std::size_t at = page.find(placeholder); at != std::string::npos;) {
        const std::string nonce = make_csp_nonce();
        page.replace(at, placeholder.size(), nonce);
        sources.push_back("'nonce-" + nonce + "'");
        at = page.find(placeholder, at + nonce.size());
    }
    return sources;
}

// Fills the page's nonces and builds its policy from the base policy.
std::string prepare_page(std::string& page, const std::vector<CspHash>& hashes,
                         std::string_view policy_text) {
    auto policy = ContentSecurityPolicy::parse(policy_text);
    for (const CspHashKind kind : {CspHashKind::Script, CspHashKind::Style}) {
        const bool script = kind == CspHashKind::Script;
        std::vector<std::string> sources =
            fill_nonces(page, script ? kScriptNoncePlaceholder : kStyleNoncePlaceholder);
        for (const CspHash& hash : hashes) {
            if (hash.kind == kind) {
                sources.emplace_back(hash.source);
            }
        }
        policy.add_sources(script ? "script-src" : "style-src", sources);
    }
    return policy.to_string();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::string_view compressed) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> result;
    result.reserve(compressed.size());
    std::array<std::uint8_t, kWorkingBuffer> input{};
    std::array<std::uint8_t, kWorkingBuffer> output{};
    std::size_t consumed = 0;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = input.data();
    BrotliDecoderResult status = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    while (true) {
        if (status == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            if (consumed == compressed.size()) {
                break;  // truncated stream
            }
            available_in = std::min(kWorkingBuffer, compressed.size() - consumed);
            std::copy_n(compressed.data() + consumed, available_in, input.begin());
            consumed += available_in;
            next_in = input.data();
        }
        std::size_t available_out = output.size();
        std::uint8_t* next_out = output.data();
        status = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        result.insert(result.end(), output.data(), next_out);
        if (status == BROTLI_DECODER_RESULT_SUCCESS || status == BROTLI_DECODER_RESULT_ERROR) {
            break;
        }
    }
    // Bytes after the end of the stream mean the entry is not what was stored.
    const bool complete = status == BROTLI_DECODER_RESULT_SUCCESS && available_in == 0 &&
                          consumed == compressed.size();
    BrotliDecoderDestroyInstance(state);
    if (!complete) {
        return std::nullopt;
    }
    return result;
}

const AssetEntry* EmbeddedAssets::find(std::string_view key) const {
    const auto entries = table_->entries;
    const auto it = std::ranges::lower_bound(entries, key, {}, &AssetEntry::key);
    return it != entries.end() && it->key == key ? &*it : nullptr;
}

std::optional<std::vector<std::uint8_t>> EmbeddedAssets::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (entry == nullptr) {
        return std::nullopt;
    }
    auto bytes = brotli_decompress(entry->compressed);
    if (!bytes) {
        log::warn(kAssetsLogTarget, "embedded file does not decompress", {{"key", std::string(key)}});
    }
    return bytes;
}

std::vector<CspHash> EmbeddedAssets::csp_hashes(std::string_view page_key) const {
    std::vector<CspHash> hashes;
    for (const std::string_view source : table_->script_hashes) {
        hashes.push_back({CspHashKind::Script, source});
    }
    const auto page = std::ranges::find(table_->page_hashes, page_key, &PageHashes::page);
    if (page != table_->page_hashes.end()) {
        hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
    }
    return hashes;
}

std::optional<ServedAsset> serve_asset(const EmbeddedAssets& assets, std::string_view request_path,
                                       std::string_view policy) {
    if (request_path.ends_with('/')) {
        request_path.remove_suffix(1);
    }
    std::string path = utils::lossy_utf8(percent_decode(request_path));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }

    // The page's own routes are no files: they fall back to the page.
    const std::array<std::string, 4> candidates{
        "/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    for (const std::string& key : candidates) {
        auto bytes = assets.get(key);
        if (!bytes) {
            continue;
        }
        ServedAsset served;
        served.key = key;
        if (key.ends_with(".html")) {
            std::string page = utils::lossy_utf8(as_text(*bytes));
            served.content_security_policy = prepare_page(page, assets.csp_hashes(key), policy);
            bytes->assign(page.begin(), page.end());
        }
        // The resolved file decides the type: a route answered with the
        // page is HTML, whatever its requested name looked like.
        served.mime_type = std::string(mime_type_for(*bytes, key));
        served.bytes = *std::move(bytes);
        return served;
    }
    log::error(kAssetsLogTarget, "the embedded page cannot be served", {{"path", path}});
    return std::nullopt;
}

std::optional<ServedAsset> serve_asset(std::string_view request_path) {
    static const EmbeddedAssets assets(embedded_asset_table());
    return serve_asset(assets, request_path, app_config().security.csp);
}

}  // namespace tavik::app_handlers
