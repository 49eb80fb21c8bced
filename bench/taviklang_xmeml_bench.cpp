// Final Cut Pro 7 XML of a 10,000-clip sequence: the exporter, which appends
// its text to one buffer, against pugixml building the same document as a
// tree and saving it; the importer against pugixml parsing the same text
// alone (the importer parses with it, then walks the tree).

#include <string>

#include <benchmark/benchmark.h>
#include <pugixml.hpp>

#include "ratio_report.hpp"
#include "taviklang/interchange/xmeml/export.hpp"
#include "taviklang/interchange/xmeml/import.hpp"

namespace {

namespace ast = taviklang::ast;
namespace xmeml = taviklang::interchange::xmeml;

constexpr int kClips = 10'000;

ast::TavikFile document() {
    ast::TavikFile file;
    file.project = ast::ProjectBlock{.width = 1920, .height = 1080, .fps = 25};
    for (int a = 0; a < 50; ++a) {
        file.assets.push_back(ast::AssetBlock{.name = "media_" + std::to_string(a),
                                              .file = "/media/shot " + std::to_string(a) + ".mov",
                                              .duration = ast::Duration::from_rational(60, 1),
                                              .fps = 25});
    }
    ast::TrackBlock track;
    track.name = "V1";
    for (int i = 0; i < kClips; ++i) {
        ast::ClipNode clip;
        clip.asset = "media_" + std::to_string(i % 50);
        clip.in = ast::Duration::from_rational(1, 1);
        clip.out = ast::Duration::from_rational(6, 1);
        clip.opacity = ast::AnimatableValue<double>::fixed(0.8);
        if (i % 10 == 0) {
            clip.transition = ast::TransitionNode{.transition_type = ast::TransitionType::Dissolve,
                                                  .duration = ast::Duration::from_rational(1, 2),
                                                  .align = ast::TransitionAlign::Center};
        }
        track.items.push_back(ast::TrackItem{std::move(clip)});
    }
    file.tracks.push_back(std::move(track));
    return file;
}

const ast::TavikFile& tree() {
    static const ast::TavikFile file = document();
    return file;
}

const std::string& text() {
    static const std::string xml = xmeml::export_xmeml(tree(), "Bench")->xml;
    return xml;
}

const pugi::xml_document& parsed() {
    static const pugi::xml_document doc = [] {
        pugi::xml_document d;
        d.load_buffer(text().data(), text().size());
        return d;
    }();
    return doc;
}

// The same elements, attributes and texts, appended node by node.
void copy_into(pugi::xml_node to, pugi::xml_node from) {
    for (pugi::xml_node c = from.first_child(); c; c = c.next_sibling()) {
        if (c.type() == pugi::node_pcdata) {
            to.append_child(pugi::node_pcdata).set_value(c.value());
            continue;
        }
        if (c.type() != pugi::node_element) continue;
        pugi::xml_node e = to.append_child(c.name());
        for (pugi::xml_attribute a = c.first_attribute(); a; a = a.next_attribute()) {
            e.append_attribute(a.name()).set_value(a.value());
        }
        copy_into(e, c);
    }
}

struct StringWriter : pugi::xml_writer {
    std::string out;
    void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

void export_xmeml(benchmark::State& state) {
    for (auto _ : state) {
        auto out = xmeml::export_xmeml(tree(), "Bench");
        benchmark::DoNotOptimize(out->xml.data());
    }
}

void pugixml_build_and_save(benchmark::State& state) {
    const pugi::xml_document& source = parsed();
    for (auto _ : state) {
        pugi::xml_document doc;
        pugi::xml_node decl = doc.append_child(pugi::node_declaration);
        decl.append_attribute("version").set_value("1.0");
        decl.append_attribute("encoding").set_value("UTF-8");
        doc.append_child(pugi::node_doctype).set_value("xmeml");
        copy_into(doc, source);
        StringWriter writer;
        doc.save(writer, "\t", pugi::format_default, pugi::encoding_utf8);
        benchmark::DoNotOptimize(writer.out.data());
    }
}

void import_xmeml(benchmark::State& state) {
    for (auto _ : state) {
        auto out = xmeml::import_xmeml(text());
        benchmark::DoNotOptimize(out->sequences.data());
    }
}

void pugixml_parse(benchmark::State& state) {
    for (auto _ : state) {
        pugi::xml_document doc;
        benchmark::DoNotOptimize(doc.load_buffer(text().data(), text().size()));
    }
}

BENCHMARK(export_xmeml)->Unit(benchmark::kMillisecond);
BENCHMARK(pugixml_build_and_save)->Unit(benchmark::kMillisecond);
BENCHMARK(import_xmeml)->Unit(benchmark::kMillisecond);
BENCHMARK(pugixml_parse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"export_xmeml", "pugixml_build_and_save", "export_xmeml / pugixml tree build + save, 10k clips"},
         {"import_xmeml", "pugixml_parse", "import_xmeml / pugixml parse, 10k clips"}},
        [] { std::printf("document: %zu bytes\n", text().size()); });
}
