// The first text road: qpdf reads and edits the document's objects, poppler
// extracts the text of the result.

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-page.h>
// qpdf 11 asks its users to declare how far they moved off PointerHolder.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "media/document_text.hpp"
#include "media/document_text_poppler.hpp"
#include "media/pdf_pages_poppler.hpp"

namespace tavik::commands::media::document_text::pdf_text_extract {

namespace {

// The entry under `key`, references followed; none when it is missing or a
// reference leads nowhere.
std::optional<QPDFObjectHandle> resolved(QPDFObjectHandle dictionary, const std::string& key) {
    if (!dictionary.isDictionary() || !dictionary.hasKey(key)) return std::nullopt;
    QPDFObjectHandle value = dictionary.getKey(key);
    if (value.isNull()) return std::nullopt;
    return value;
}

bool is_name(std::optional<QPDFObjectHandle> value, std::string_view name) {
    return value && value->isName() && value->getName() == name;
}

bool is_string(std::optional<QPDFObjectHandle> value, std::string_view text) {
    return value && value->isString() && value->getStringValue() == text;
}

// A Type0 font over the Korea1 collection (Supplement 0 to 2) that has no
// Unicode map of its own.
bool needs_korea1_map(QPDFObjectHandle font) {
    if (!font.isDictionary() || font.hasKey("/ToUnicode")) return false;
    if (!is_name(resolved(font, "/Subtype"), "/Type0")) return false;
    auto encoding = resolved(font, "/Encoding");
    if (!is_name(encoding, "/Identity-H") && !is_name(encoding, "/Identity-V")) return false;
    auto descendants = resolved(font, "/DescendantFonts");
    if (!descendants || !descendants->isArray() || descendants->getArrayNItems() < 1) return false;
    QPDFObjectHandle first = descendants->getArrayItem(0);
    if (!first.isDictionary()) return false;
    auto info = resolved(first, "/CIDSystemInfo");
    if (!info || !info->isDictionary()) return false;
    if (!is_string(resolved(*info, "/Registry"), "Adobe") || !is_string(resolved(*info, "/Ordering"), "Korea1")) {
        return false;
    }
    auto supplement = resolved(*info, "/Supplement");
    if (!supplement || !supplement->isInteger()) return false;
    const long long value = supplement->getIntValue();
    return value >= 0 && value <= 2;
}

}  // namespace

std::expected<Prepared, std::string> prepare(std::span<const std::uint8_t> bytes) {
    try {
        QPDF document;
        document.setSuppressWarnings(true);
        document.processMemoryFile("document", reinterpret_cast<const char*>(bytes.data()), bytes.size(), "");
        std::vector<QPDFObjectHandle> fonts;
        for (QPDFObjectHandle& object : document.getAllObjects()) {
            if (needs_korea1_map(object)) fonts.push_back(object);
        }
        Prepared prepared;
        if (fonts.empty() && !document.isEncrypted()) {
            prepared.bytes.assign(bytes.begin(), bytes.end());
            return prepared;
        }
        if (!fonts.empty()) {
            QPDFObjectHandle map = QPDFObjectHandle::newStream(&document, std::string(korea1_ucs2_cmap()));
            for (QPDFObjectHandle& font : fonts) {
                font.replaceKey("/ToUnicode", map);
                ++prepared.mapped_fonts;
            }
        }
        QPDFWriter writer(document);
        writer.setOutputMemory();
        writer.setPreserveEncryption(false);
        writer.setCompressStreams(false);
        writer.setDecodeLevel(qpdf_dl_none);
        writer.write();
        const std::shared_ptr<Buffer> written = writer.getBufferSharedPointer();
        const auto* start = reinterpret_cast<const char*>(written->getBuffer());
        prepared.bytes.assign(start, start + written->getSize());
        return prepared;
    } catch (const QPDFExc& error) {
        return std::unexpected(std::string(error.what()));
    } catch (const std::runtime_error& error) {
        return std::unexpected(std::string(error.what()));
    }
}

std::expected<std::vector<std::string>, std::string> extract_pages(std::span<const std::uint8_t> bytes) {
    auto prepared = prepare(bytes);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    quiet_poppler();
    std::unique_ptr<poppler::document> document(
        poppler::document::load_from_raw_data(prepared->bytes.data(), static_cast<int>(prepared->bytes.size())));
    if (!document || document->is_locked()) return std::unexpected(std::string("the text extractor cannot read the document"));
    return document_page_texts(*document, true);
}

}  // namespace tavik::commands::media::document_text::pdf_text_extract
