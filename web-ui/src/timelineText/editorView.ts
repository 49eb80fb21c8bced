// The CodeMirror editor of the text view: the language's colours, the
// findings' marks on their lines, and a way to move to a line.

import { defaultKeymap, history, historyKeymap, indentWithTab } from "@codemirror/commands";
import { bracketMatching, defaultHighlightStyle, indentOnInput, syntaxHighlighting } from "@codemirror/language";
import { Annotation, EditorState, RangeSetBuilder, StateEffect, StateField, Transaction, type Extension } from "@codemirror/state";
import { Decoration, EditorView, keymap, lineNumbers, highlightActiveLine, type DecorationSet } from "@codemirror/view";
import type { FindingLevel } from "./findings";
import { timelineTextLanguage } from "./grammar";

const setMarks = StateEffect.define<Map<number, FindingLevel>>();
// Marks a change that came from the project rather than from the user's typing.
const fromProject = Annotation.define<boolean>();

const marksField = StateField.define<DecorationSet>({
  create: () => Decoration.none,
  update(marks, tr) {
    let next = marks.map(tr.changes);
    for (const effect of tr.effects) {
      if (!effect.is(setMarks)) continue;
      const builder = new RangeSetBuilder<Decoration>();
      const lines = [...effect.value.entries()].filter(([n]) => n >= 1 && n <= tr.state.doc.lines).sort((a, b) => a[0] - b[0]);
      for (const [n, level] of lines) {
        const line = tr.state.doc.line(n);
        builder.add(line.from, line.from, Decoration.line({ class: `cm-finding cm-finding-${level}`, attributes: { "data-finding": level } }));
      }
      next = builder.finish();
    }
    return next;
  },
  provide: (f) => EditorView.decorations.from(f),
});

/** The nonce the page's served style element carries, so that the editor's styles pass the page's policy. */
function styleNonce(): string | null {
  const carrier = document.getElementById("style-nonce-carrier") as HTMLStyleElement | null;
  return carrier?.nonce || null;
}

export function createTextEditor(parent: HTMLElement, text: string, onChange: (text: string) => void): EditorView {
  const nonce = styleNonce();
  const extensions: Extension[] = [
    lineNumbers(),
    history(),
    highlightActiveLine(),
    indentOnInput(),
    bracketMatching(),
    syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
    timelineTextLanguage,
    marksField,
    keymap.of([...defaultKeymap, ...historyKeymap, indentWithTab]),
    EditorView.updateListener.of((update) => {
      if (update.docChanged && !update.transactions.some((t) => t.annotation(fromProject))) onChange(update.state.doc.toString());
    }),
    EditorView.contentAttributes.of({ "aria-label": "Timeline text", id: "timeline-text-content" }),
  ];
  if (nonce) extensions.push(EditorView.cspNonce.of(nonce));
  return new EditorView({ parent, state: EditorState.create({ doc: text, extensions }) });
}

/** Replaces the whole text (a fresh export) without the change counting as the user's edit to undo. */
export function replaceText(view: EditorView, text: string): void {
  if (view.state.doc.toString() === text) return;
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text }, annotations: [Transaction.addToHistory.of(false), fromProject.of(true)] });
}

export function showMarks(view: EditorView, marks: Map<number, FindingLevel>): void {
  view.dispatch({ effects: setMarks.of(marks) });
}

export function goToLine(view: EditorView, lineNumber: number): void {
  const n = Math.min(Math.max(1, lineNumber), view.state.doc.lines);
  const line = view.state.doc.line(n);
  view.dispatch({ selection: { anchor: line.from }, effects: EditorView.scrollIntoView(line.from, { y: "center" }) });
  view.focus();
}
