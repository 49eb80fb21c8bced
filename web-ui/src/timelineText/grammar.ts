// A small grammar of the timeline language for the text view's colours:
// block words, `@` references, strings, times and numbers, comments.

import { StreamLanguage, type StreamParser } from "@codemirror/language";

const BLOCK_WORDS = new Set([
  "project", "asset", "track", "clip", "sequence", "caption", "captions", "marker", "gap", "group", "text", "shape",
  "effect", "mask", "color", "audio", "transition", "freeze", "crop", "scale", "position", "anchor", "matte",
  "chroma_key", "lens_correction", "stabilize", "style", "graphics", "include", "apply", "keyframes",
]);
const ATOMS = new Set(["true", "false", "none", "video", "audio", "image", "subtitle"]);

interface TextState {
  inBlockComment: boolean;
}

export const timelineTextParser: StreamParser<TextState> = {
  name: "tavik",
  startState: () => ({ inBlockComment: false }),
  token(stream, state) {
    if (state.inBlockComment) {
      if (stream.skipTo("*/")) {
        stream.match("*/");
        state.inBlockComment = false;
      } else stream.skipToEnd();
      return "comment";
    }
    if (stream.eatSpace()) return null;
    if (stream.match("//")) {
      stream.skipToEnd();
      return "comment";
    }
    if (stream.match("/*")) {
      state.inBlockComment = true;
      return "comment";
    }
    if (stream.match(/^"(?:[^"\\]|\\.)*"?/)) return "string";
    if (stream.match(/^@("(?:[^"\\]|\\.)*"|[\w.-]+)/)) return "variableName.special";
    if (stream.match(/^-?\d+(?:\.\d+)?(?:ms|s|f|%|px)?\b/)) return "number";
    if (stream.match(/^#[0-9a-fA-F]{3,8}\b/)) return "number";
    const word = stream.match(/^[A-Za-z_][\w-]*/);
    if (word) {
      const w = (word as RegExpMatchArray)[0];
      if (stream.peek() === ":") return "propertyName";
      if (BLOCK_WORDS.has(w)) return "keyword";
      if (ATOMS.has(w)) return "atom";
      return "variableName";
    }
    if (stream.match(/^[{}[\]]/)) return "bracket";
    stream.next();
    return null;
  },
  languageData: { commentTokens: { line: "//", block: { open: "/*", close: "*/" } } },
};

export const timelineTextLanguage = StreamLanguage.define(timelineTextParser);
