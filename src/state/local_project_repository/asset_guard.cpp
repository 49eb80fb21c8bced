#include "state/local_project_repository/asset_guard.hpp"

#include <vector>

#include <nlohmann/json.hpp>

#include "utils/hash.hpp"

namespace tavik::state::local_project_repository::asset_guard {

namespace {

constexpr std::string_view media_ref_key = "media_ref";

void collect(const nlohmann::json& value, bool is_reference, AssetIdSet& out) {
    if (value.is_string()) {
        if (is_reference) out.insert(value.get_ref<const std::string&>());
    } else if (value.is_object()) {
        for (const auto& [key, member] : value.items()) collect(member, key == media_ref_key, out);
    } else if (value.is_array()) {
        for (const auto& element : value) collect(element, false, out);
    }
}

void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// A single pass over the text with the grammar of JSON; strings are
// unescaped only where their value matters (keys and references).
class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    bool document(AssetIdSet& out) {
        skip_space();
        if (!value(false, 0, out)) return false;
        skip_space();
        return pos_ == text_.size();
    }

private:
    bool at_end() const { return pos_ >= text_.size(); }
    char peek() const { return text_[pos_]; }

    void skip_space() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool hex4(std::uint32_t& out) {
        if (text_.size() - pos_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = utils::hex_digit_value(text_[pos_++]);
            if (digit < 0) return false;
            out = out * 16 + static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // At the opening quotation mark; `out` gets the unescaped text when given.
    bool string(std::string* out) {
        ++pos_;
        for (;;) {
            if (at_end()) return false;
            const auto c = static_cast<unsigned char>(text_[pos_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') {
                if (out != nullptr) *out += static_cast<char>(c);
                continue;
            }
            if (at_end()) return false;
            const char e = text_[pos_++];
            char plain = 0;
            switch (e) {
                case '"': plain = '"'; break;
                case '\\': plain = '\\'; break;
                case '/': plain = '/'; break;
                case 'b': plain = '\b'; break;
                case 'f': plain = '\f'; break;
                case 'n': plain = '\n'; break;
                case 'r': plain = '\r'; break;
                case 't': plain = '\t'; break;
                case 'u': {
                    std::uint32_t cp = 0;
                    if (!hex4(cp)) return false;
                    // A surrogate stands only in a pair, as a parser reads it.
                    if (cp >= 0xdc00 && cp < 0xe000) return false;
                    if (cp >= 0xd800 && cp < 0xdc00) {
                        if (text_.substr(pos_, 2) != "\\u") return false;
                        pos_ += 2;
                        std::uint32_t low = 0;
                        if (!hex4(low) || low < 0xdc00 || low >= 0xe000) return false;
                        cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                    }
                    if (out != nullptr) append_utf8(*out, cp);
                    continue;
                }
                default: return false;
            }
            if (out != nullptr) *out += plain;
        }
    }

    bool digits() {
        const auto start = pos_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    bool number() {
        if (peek() == '-') ++pos_;
        if (at_end()) return false;
        if (peek() == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digits()) return false;
        }
        return true;
    }

    bool value(bool is_reference, int depth, AssetIdSet& out) {
        if (at_end()) return false;
        switch (peek()) {
            case '"': {
                if (!is_reference) return string(nullptr);
                std::string id;
                if (!string(&id)) return false;
                out.insert(std::move(id));
                return true;
            }
            case '{': return object(depth + 1, out);
            case '[': return array(depth + 1, out);
            case 't': return literal("true");
            case 'f': return literal("false");
            case 'n': return literal("null");
            default: return number();
        }
    }

    bool object(int depth, AssetIdSet& out) {
        if (depth > max_reference_depth) return false;
        ++pos_;
        skip_space();
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_space();
            if (at_end() || peek() != '"') return false;
            std::string key;
            if (!string(&key)) return false;
            skip_space();
            if (at_end() || peek() != ':') return false;
            ++pos_;
            skip_space();
            if (!value(key == media_ref_key, depth, out)) return false;
            skip_space();
            if (at_end()) return false;
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            if (peek() != ',') return false;
            ++pos_;
        }
    }

    bool array(int depth, AssetIdSet& out) {
        if (depth > max_reference_depth) return false;
        ++pos_;
        skip_space();
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            skip_space();
            if (!value(false, depth, out)) return false;
            skip_space();
            if (at_end()) return false;
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            if (peek() != ',') return false;
            ++pos_;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

AssetIdSet referenced_asset_ids(const nlohmann::json& state) {
    AssetIdSet out;
    collect(state, false, out);
    return out;
}

AssetIdSet referenced_asset_ids_in_json(std::string_view text) {
    AssetIdSet out;
    if (!Scanner(text).document(out)) return {};
    return out;
}

sqlite::Result<std::int64_t> delete_assets_except(const sqlite::Connection& c, std::string_view project_id,
                                                  const AssetIdSet& keep) {
    std::vector<std::string> stored;
    {
        auto stmt = c.prepare("SELECT id FROM assets WHERE project_id = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(project_id); !b) return std::unexpected(b.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return std::unexpected(row.error());
            if (!*row) break;
            stored.push_back(stmt->text(0));
        }
    }
    std::int64_t deleted = 0;
    for (const auto& id : stored) {
        if (keep.contains(id)) continue;
        if (auto r = c.execute("DELETE FROM asset_locations WHERE asset_id = ?1 AND project_id = ?2", id, project_id);
            !r) {
            return std::unexpected(r.error());
        }
        if (auto r = c.execute("DELETE FROM assets WHERE id = ?1 AND project_id = ?2", id, project_id); !r) {
            return std::unexpected(r.error());
        }
        deleted += c.changes();
    }
    return deleted;
}

}  // namespace tavik::state::local_project_repository::asset_guard
