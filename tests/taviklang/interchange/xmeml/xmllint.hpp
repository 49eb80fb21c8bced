#pragma once
// Whether xmllint reads a document we wrote as well-formed XML, the check
// both the XMEML writer's and reader's tests make of what they write.

#include <fstream>
#include <optional>
#include <string>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace taviklang::interchange::xmeml {

inline bool xmllint_accepts(const std::string& xml) {
    tavik::test::ScratchDir dir("xmeml-lint");
    const std::string path = (dir.path() / "out.xml").string();
    std::ofstream(path, std::ios::binary) << xml;
    return tavik::test::shell_output("xmllint --noout " + tavik::test::shell_quote(path) + " && echo ok") ==
           std::optional<std::string>("ok\n");
}

}  // namespace taviklang::interchange::xmeml
