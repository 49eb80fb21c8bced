#pragma once
// The identifiers of the local project model: each one UUID and nothing
// else, kept apart by type so that a document id cannot be passed where a
// project id is meant. Written as 36 lower-case hyphenated characters; read
// from any of the UUID text forms.

#include <compare>
#include <cstddef>
#include <expected>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::types::project_model {

template <class Tag>
class Id {
public:
    constexpr Id() = default;  // the nil UUID
    constexpr explicit Id(const utils::Uuid& uuid) : uuid_(uuid) {}

    static Id random() { return Id(utils::Uuid::v4()); }
    // Hyphenated, bare 32 digits, braced or URN, either case; on failure
    // the UUID parser's reason ("invalid group count: expected 5, found 2").
    static std::expected<Id, std::string> parse(std::string_view text) {
        if (auto uuid = utils::Uuid::parse(text)) return Id(*uuid);
        return std::unexpected(json::detail::uuid_parse_error(text));
    }

    const utils::Uuid& uuid() const { return uuid_; }
    // The text form: display, messages, stored columns and JSON alike.
    std::string to_string() const { return uuid_.to_string(); }

    friend auto operator<=>(const Id&, const Id&) = default;

private:
    utils::Uuid uuid_;
};

struct ProjectIdTag {};
struct DocumentIdTag {};
struct AssetIdTag {};
struct RevisionIdTag {};

using ProjectId = Id<ProjectIdTag>;    // a project of the local catalogue
using DocumentId = Id<DocumentIdTag>;  // one document of a project
using AssetId = Id<AssetIdTag>;        // one asset of a project
using RevisionId = Id<RevisionIdTag>;  // one committed revision of a document

template <class Tag>
std::ostream& operator<<(std::ostream& os, const Id<Tag>& id) {
    return os << id.to_string();
}

}  // namespace tavik::types::project_model

template <class Tag>
struct std::hash<tavik::types::project_model::Id<Tag>> {
    std::size_t operator()(const tavik::types::project_model::Id<Tag>& id) const noexcept {
        return std::hash<tavik::utils::Uuid>{}(id.uuid());
    }
};

// A JSON string in the text form; anything but a string is refused with the
// expectation "a formatted UUID string".
template <class Tag>
struct tavik::json::Codec<tavik::types::project_model::Id<Tag>> {
    using I = tavik::types::project_model::Id<Tag>;
    template <class R>
    static bool read(R& r, I& out) {
        utils::Uuid uuid;
        if (!Codec<utils::Uuid>::read(r, uuid)) return false;
        out = I(uuid);
        return true;
    }
    template <class W>
    static bool write(W& w, const I& id) {
        return Codec<utils::Uuid>::write(w, id.uuid());
    }
};
