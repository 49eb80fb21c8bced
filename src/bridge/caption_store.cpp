#include "bridge/caption_store.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <system_error>

#include "bridge/file_text.hpp"
#include "utils/log.hpp"

namespace tavik::bridge {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCaptionStoreLogTarget = "tavik_app_lib::bridge::caption_store";
constexpr std::string_view kPrefix = "cap-";

fs::path captions_folder(const fs::path& dir) { return dir / "captions"; }

std::string file_name_for(const utils::Uuid& id) { return std::string(kPrefix) + id.to_string() + ".json"; }

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

}  // namespace

bool is_caption_file(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with(kPrefix) && path.extension().string() == ".json";
}

fs::path caption_file_path(const fs::path& dir, const utils::Uuid& id) {
    return captions_folder(dir) / file_name_for(id);
}

std::optional<utils::Uuid> caption_document_id(const fs::path& path) {
    if (!is_caption_file(path)) return std::nullopt;
    const std::string stem = path.stem().string();
    return utils::Uuid::parse(std::string_view(stem).substr(kPrefix.size()));
}

BridgeResult<std::vector<CaptionFileContents>> render_caption_files(const types::ProjectState& project,
                                                                    const fs::path& dir) {
    std::vector<CaptionFileContents> files;
    for (const types::Sequence& sequence : project.sequences) {
        for (std::size_t i = 0; i < sequence.caption_documents.size(); ++i) {
            const types::caption::CaptionDocument& document = sequence.caption_documents[i];
            CaptionEnvelope envelope;
            envelope.sequence_id = sequence.id;
            envelope.position = static_cast<std::uint32_t>(std::min<std::size_t>(i, UINT32_MAX));
            envelope.document = document;
            auto text = json::to_pretty_text(envelope);
            if (!text) {
                return std::unexpected(BridgeError::parse("serialize caption doc " + document.id.to_string() +
                                                          ": " + text.error().to_string()));
            }
            *text += '\n';
            files.emplace_back(caption_file_path(dir, document.id), std::move(*text));
        }
    }
    return files;
}

BridgeResult<void> load_caption_documents(types::ProjectState& project, const fs::path& dir) {
    const fs::path folder = captions_folder(dir);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return {};

    for (types::Sequence& sequence : project.sequences) {
        sequence.caption_documents.clear();
        sequence.active_caption_document_id.reset();
    }

    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(BridgeError::io("read " + folder.string() + ": " + ec.message()));

    std::vector<CaptionEnvelope> envelopes;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        if (!is_caption_file(path)) continue;

        // Only the name the save gives a document counts: "cap-<ID>.json",
        // "cap-<id> copy.json" and other spellings of an id are copies that
        // would otherwise load the same document twice.
        const std::optional<utils::Uuid> named = caption_document_id(path);
        if (!named || path.filename().string() != file_name_for(*named)) {
            log::warn(kCaptionStoreLogTarget, "caption file is not named after a document id — skipped",
                      {{"path", path.string()}});
            continue;
        }

        auto text = read_file_text(path);
        if (!text) return std::unexpected(BridgeError::io("read " + path.string() + ": " + text.error()));
        auto envelope = json::from_text<CaptionEnvelope>(*text);
        if (!envelope) {
            return std::unexpected(
                BridgeError::parse("caption file " + path.string() + ": " + envelope.error().to_string()));
        }
        if (envelope->format != kCaptionEnvelopeFormat) {
            return std::unexpected(BridgeError::parse("caption file " + path.string() + ": unknown format " +
                                                      in_quotes(envelope->format) + " (expected " +
                                                      in_quotes(kCaptionEnvelopeFormat) + ")"));
        }
        if (envelope->version > kCaptionEnvelopeVersion) {
            return std::unexpected(BridgeError::parse(
                "caption file " + path.string() + ": version " + std::to_string(envelope->version) +
                " is newer than supported " + std::to_string(kCaptionEnvelopeVersion) +
                " — open with a newer Tavik"));
        }
        if (envelope->document.id != *named) {
            log::warn(kCaptionStoreLogTarget,
                      "caption file for document " + envelope->document.id.to_string() + " is named after " +
                          named->to_string() + " — skipped",
                      {{"path", path.string()}});
            continue;
        }
        envelopes.push_back(std::move(*envelope));
    }
    if (ec) return std::unexpected(BridgeError::io(ec.message()));

    std::stable_sort(envelopes.begin(), envelopes.end(), [](const CaptionEnvelope& a, const CaptionEnvelope& b) {
        if (a.position != b.position) return a.position < b.position;
        return a.document.id.bytes() < b.document.id.bytes();
    });

    for (CaptionEnvelope& envelope : envelopes) {
        const auto sequence =
            std::find_if(project.sequences.begin(), project.sequences.end(),
                         [&](const types::Sequence& s) { return s.id == envelope.sequence_id; });
        if (sequence == project.sequences.end()) {
            log::warn(kCaptionStoreLogTarget, "caption file for document " + envelope.document.id.to_string() +
                                      " references unknown sequence " + envelope.sequence_id.to_string() +
                                      " — dropped");
            continue;
        }
        sequence->caption_documents.push_back(std::move(envelope.document));
    }
    return {};
}

void ensure_sequence_active_caption(types::Sequence& sequence) {
    const auto& documents = sequence.caption_documents;
    if (documents.empty()) {
        sequence.active_caption_document_id.reset();
        return;
    }
    const auto& active = sequence.active_caption_document_id;
    const bool valid = active && std::any_of(documents.begin(), documents.end(),
                                             [&](const auto& d) { return d.id == *active; });
    if (!valid) sequence.active_caption_document_id = documents.front().id;
}

void ensure_active_caption_defaults(types::ProjectState& project) {
    for (types::Sequence& sequence : project.sequences) ensure_sequence_active_caption(sequence);
}

}  // namespace tavik::bridge

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::bridge::CaptionEnvelope);
