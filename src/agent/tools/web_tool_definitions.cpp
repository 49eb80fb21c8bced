#include "agent/tools/web_tool_definitions.hpp"

#include <string>
#include <string_view>

namespace tavik::commands::agent_tools::web {

namespace {

// The picture-board site a visual search starts from, and a bookmarking
// service the model may look at besides; both by their domains.
constexpr std::string_view kPictureBoardDomain = "pinterest.com";
constexpr std::string_view kBookmarkingService = "Are.na";

std::string search_description() {
    std::string text = R"txt(Search the public web. When the user asks for references, examples, inspiration, or what something looks like, search instead of describing from memory and ask for 20 results: each result reaches the user as a card with the page's picture, title and link. Keep commentary brief; a curated shortlist should link specific works with concise reasons. Returns bounded titles, URLs, and snippets. )txt";
    text += R"txt(For visual references, start with a focused )txt";
    text += "site:";
    text += kPictureBoardDomain;
    text += R"txt( search and explore several other relevant sources (photographers' portfolios, Behance, Dribbble, )txt";
    text += kBookmarkingService;
    text += R"txt(, editorial/film or motion-design sites, as appropriate). Search by aesthetic direction (color palette, lighting, framing, texture), beyond literal subject or pose matches. When the user wants stronger aesthetics, derive two or three distinct visual directions from their brief and references, rather than adding 'beautiful' or 'cinematic' to the same query. Search each direction with concrete visual terms and prioritize authored editorial projects, photographer or director portfolios and curated work pages. Judge candidates by coherent art direction, controlled color and light, deliberate composition/negative space, texture and relevance to the brief; a prestigious source or a matching title is not visual evidence. Unless the user needs stock assets, deprioritize generic stock, tourist snapshots, conventional wedding poses, watermarked previews and unrelated commercial results in the recommendations. Open original work pages and verify the work title and creator before labeling a link or still; correct mismatches rather than retaining contradictory headings. For pixel inspection, use Tavik's MCP web_fetch on an original image URL and inspect the returned image frames before describing visible qualities. Fetching page text or receiving a saved file path alone is not pixel inspection. Mark candidates 'not visually inspected' when image frames were unavailable or only titles, snippets or page text were available. Recommend four to eight specific works across the directions, deduplicated by work/creator, with original links and a brief, evidence-based reason for each. If too few good candidates are verified, say so and broaden the direction/source search rather than padding the shortlist with weak matches. Do not treat the raw search cards as a curated selection. Keep location references separately from aesthetic references filmed elsewhere, explicitly labeling which location/season constraints a style reference does not satisfy. Follow the user's taste feedback; do not assume a single fashionable style is universally better. For video projects, include playable works from Vimeo, filmmakers' portfolios, Directors Notes, Motionographer or official music-video/fashion-film channels. Prefer specific work/watch URLs over channel or collection pages. Label stills versus videos and explain the visual choices worth borrowing from each selected work. Do not infer camera movement or editing rhythm from a thumbnail. Discard unrelated matches. On rejection ('별로'), change the visual direction and source mix while keeping concrete constraints such as location and season. Compare earlier result URLs; avoid repeating rejected links and search again if overlap stays high. Briefly explain what changed. Report the route actually used: engine search pointing to Pinterest is not a direct Pinterest search. Name the returned engine (OpenAI for native Codex search), and describe images as inspected only when actually opened.)txt";
    text += " ";
    text += R"txt(With source youtube_shorts or tiktok it returns the videos YouTube Shorts or TikTok finds for the query, most viewed first, each with its view count and upload date: what a short-form genre's viewers watch now. Search the genre and format the way its viewers would ("콩트", "상황극", "skit", "pov"), not only the subject, in the language and region of the piece's viewers; import_media a result's url to watch it.)txt";
    return text;
}

nlohmann::json search_schema() {
    nlohmann::json properties = nlohmann::json::object();
    properties["query"] = {{"type", "string"}};
    properties["limit"] = {{"type", "integer"}, {"minimum", 1}, {"maximum", 20}};
    properties["source"] = {{"type", "string"}, {"enum", {"web", "youtube_shorts", "tiktok"}}};
    properties["region"] = {{"type", "string"}, {"description", R"txt(youtube_shorts: the viewers' country code (KR, US, JP…); a Korean query defaults to KR, any other to US.)txt"}};
    properties["period"] = {{"type", "string"},
                            {"enum", {"today", "week", "month", "year"}},
                            {"description", R"txt(youtube_shorts, tiktok: only videos uploaded this recently.)txt"}};
    return {{"type", "object"}, {"required", {"query"}}, {"additionalProperties", false}, {"properties", properties}};
}

nlohmann::json fetch_schema() {
    nlohmann::json properties = nlohmann::json::object();
    properties["url"] = {{"type", "string"}, {"format", "uri"}};
    return {{"type", "object"}, {"required", {"url"}}, {"additionalProperties", false}, {"properties", properties}};
}

}  // namespace

std::vector<mcp_connector::ConnectorTool> tool_definitions() {
    return {
        mcp_connector::ConnectorTool{"web_search", search_description(), search_schema()},
        mcp_connector::ConnectorTool{"web_fetch", R"txt(Fetch one public HTTP(S) page as bounded plain text, with the URLs (and alt text) of the pictures on it. Fetching a picture's URL saves the picture into the project and returns its path, size and source URL, with image frames for visual inspection when available. A saved path alone is not evidence of pixel inspection. Use create_node kind media-source with that file_path to reference it. Set place_on_canvas=true when the user wants it on the Studio canvas; personal and Team Workspaces take their own copy then.)txt", fetch_schema()},
    };
}

}  // namespace tavik::commands::agent_tools::web
