#include "media_embeddings/speech.hpp"

#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "media_embeddings/shipped.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::media_embeddings::speech::Transcript);

namespace tavik::media_embeddings::speech {

namespace {

constexpr std::size_t kReceiptLimit = 16384;

// The number of Unicode scalar values, or nothing when not UTF-8; also
// whether the first and last are white space.
struct TextShape {
    std::size_t characters = 0;
    bool edge_space = false;
};
std::optional<TextShape> shape(std::string_view text) {
    TextShape out;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    UChar32 c = 0;
    while (i < length) {
        const bool first = i == 0;
        U8_NEXT(s, i, length, c);
        if (c < 0) return std::nullopt;
        if ((first || i == length) && u_isUWhiteSpace(c)) out.edge_space = true;
        ++out.characters;
    }
    return out;
}

std::optional<std::uint64_t> non_negative(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
    return std::nullopt;
}

bool asset_matches(const std::filesystem::path& dir, const std::string& name, const nlohmann::json& expectation,
                   const nlohmann::json& receipt_files) {
    struct stat st {};
    if (::stat((dir / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (!expectation.is_object() || !expectation.contains("bytes")) return false;
    if (non_negative(expectation["bytes"]) != size) return false;
    auto entry = receipt_files.find(name);
    if (entry == receipt_files.end() || !entry->is_object()) return false;
    if (!entry->contains("bytes") || non_negative((*entry)["bytes"]) != size) return false;
    if (!entry->contains("mtime_ns")) return false;
    const auto seconds = static_cast<std::uint64_t>(st.st_mtim.tv_sec);
    if (st.st_mtim.tv_sec < 0 || seconds > (UINT64_MAX - 999999999ull) / 1000000000ull) return false;
    const std::uint64_t mtime = seconds * 1000000000ull + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
    return non_negative((*entry)["mtime_ns"]) == mtime;
}

}  // namespace

bool Transcript::valid() const {
    if (contract != SPEECH_CONTRACT || verified) return false;
    auto s = shape(text);
    if (!s || s->characters == 0 || s->characters > 2048 || s->edge_space) return false;
    if (language.size() < 2 || language.size() > 3) return false;
    for (char c : language) {
        if (c < 'a' || c > 'z') return false;
    }
    const double m = maximum_contiguous_speech_seconds;
    return std::isfinite(m) && m >= 0.25 && m <= 30;
}

bool ready(const std::filesystem::path& folder) {
    const auto dir = folder / "weights" / "speech";
    std::ifstream in(dir / "ready.json", std::ios::binary);
    if (!in) return false;
    std::string text(kReceiptLimit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (in.bad()) return false;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kReceiptLimit) return false;
    const auto receipt = nlohmann::json::parse(text, nullptr, false);
    const auto manifest = nlohmann::json::parse(shipped::worker_speech_manifest(), nullptr, false);
    if (receipt.is_discarded() || manifest.is_discarded()) return false;
    if (!receipt.is_object() || !manifest.is_object()) return false;
    const auto is_true = [](const nlohmann::json& o, const char* k) {
        return o.contains(k) && o[k].is_boolean() && o[k].get<bool>();
    };
    const auto is_contract = [](const nlohmann::json& o) {
        return o.contains("contract") && o["contract"].is_string() &&
               o["contract"].get<std::string>() == SPEECH_CONTRACT;
    };
    if (!is_true(receipt, "ready") || !is_contract(receipt) || !is_contract(manifest)) return false;
    if (!receipt.contains("files") || !receipt["files"].is_object()) return false;
    if (!manifest.contains("files") || !manifest["files"].is_object() || !manifest.contains("vad")) return false;
    const auto& receipt_files = receipt["files"];
    const auto& manifest_files = manifest["files"];
    if (receipt_files.size() != manifest_files.size() + 1) return false;
    for (const auto& [name, expectation] : manifest_files.items()) {
        if (!asset_matches(dir, "whisper/" + name, expectation, receipt_files)) return false;
    }
    return asset_matches(dir, "silero-vad.jit", manifest["vad"], receipt_files);
}

}  // namespace tavik::media_embeddings::speech
