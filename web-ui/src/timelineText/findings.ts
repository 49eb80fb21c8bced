// The linter's findings in the timeline text: which clip a finding names
// ("Clip @asset: …"), where that clip's block stands in the text and which
// clips of the open sequence it is, so that a click on a finding selects
// its clip and the text marks its line.

import type { Sequence } from "../api/records";

export type FindingLevel = "error" | "warning" | "info";

export interface Finding {
  level: FindingLevel;
  message: string;
}

/** One `clip @asset { … }` block of the text. */
export interface ClipBlock {
  asset: string;
  /** The clip's id when the block carries one. */
  id: string | null;
  /** 1-based line of the block's header. */
  line: number;
  /** True for the document's own tracks (the active sequence), false inside a `sequence` block. */
  topLevel: boolean;
}

const LEVEL_ORDER: Record<FindingLevel, number> = { error: 0, warning: 1, info: 2 };

export function readFindings(answer: unknown): Finding[] {
  if (!Array.isArray(answer)) return [];
  return answer.flatMap((raw) => {
    const r = raw as { level?: unknown; message?: unknown };
    const level = r.level === "error" || r.level === "warning" || r.level === "info" ? r.level : null;
    return level && typeof r.message === "string" ? [{ level, message: r.message }] : [];
  });
}

/** Counts by level, for the view's headline. */
export function findingCounts(findings: readonly Finding[]): Record<FindingLevel, number> {
  const counts: Record<FindingLevel, number> = { error: 0, warning: 0, info: 0 };
  for (const f of findings) counts[f.level]++;
  return counts;
}

/** Errors first, then warnings, then notes; lint order kept within a level. */
export function byLevel(findings: readonly Finding[]): Finding[] {
  return findings.map((f, i) => ({ f, i })).sort((a, b) => LEVEL_ORDER[a.f.level] - LEVEL_ORDER[b.f.level] || a.i - b.i).map(({ f }) => f);
}

function unquote(quoted: string): string {
  return quoted.slice(1, -1).replace(/\\(.)/g, "$1");
}

const REF = String.raw`("(?:[^"\\]|\\.)*"|[^\s"{}:;,]+)`;
const FINDING_CLIP = new RegExp(`^Clip @${REF}:`);
const CLIP_HEADER = new RegExp(`^\\s*clip\\s+@${REF}\\s*\\{`);
const ID_LINE = /^\s*id\s*:?\s*"([^"]*)"/;

function refName(token: string): string {
  return token.startsWith('"') ? unquote(token) : token;
}

/** The asset reference of the clip a finding names, or null when it names none. */
export function findingAsset(message: string): string | null {
  const m = FINDING_CLIP.exec(message);
  return m ? refName(m[1]!) : null;
}

/** Braces opened and closed on one line, strings and comments left out. */
function braceDelta(line: string): number {
  let delta = 0;
  let inString = false;
  for (let i = 0; i < line.length; i++) {
    const c = line[i];
    if (inString) {
      if (c === "\\") i++;
      else if (c === '"') inString = false;
    } else if (c === '"') inString = true;
    else if (c === "/" && line[i + 1] === "/") break;
    else if (c === "{") delta++;
    else if (c === "}") delta--;
  }
  return delta;
}

/** Every clip block of the text, in order. */
export function clipBlocks(text: string): ClipBlock[] {
  const blocks: ClipBlock[] = [];
  const lines = text.split("\n");
  let depth = 0;
  // The depth at which a `sequence` block opened; clips below it are not the active sequence's.
  let sequenceDepth: number | null = null;
  let open: ClipBlock | null = null;
  let openDepth = 0;
  lines.forEach((line, index) => {
    const header = CLIP_HEADER.exec(line);
    if (depth === 0 && /^\s*sequence\b/.test(line)) sequenceDepth = 0;
    if (header) {
      open = { asset: refName(header[1]!), id: null, line: index + 1, topLevel: sequenceDepth === null };
      openDepth = depth + 1;
      blocks.push(open);
    } else if (open && depth === openDepth) {
      const id = ID_LINE.exec(line);
      if (id) (open as ClipBlock).id = id[1]!;
    }
    depth += braceDelta(line);
    if (open && depth < openDepth) open = null;
    if (sequenceDepth !== null && depth <= sequenceDepth && !/^\s*sequence\b/.test(line)) sequenceDepth = null;
  });
  return blocks;
}

export interface FindingPlace {
  /** The line of the first clip block the finding names; null when it names no clip in the text. */
  line: number | null;
  /** The clips of the open sequence it names, for the selection. */
  clipIds: string[];
}

/**
 * Where a finding stands: the clips with the named asset on the document's
 * own tracks (the active sequence, which is the one the lint examines) that
 * the open sequence holds.
 */
export function findingPlace(finding: Finding, blocks: readonly ClipBlock[], sequence: Sequence | null): FindingPlace {
  const asset = findingAsset(finding.message);
  if (asset === null) return { line: null, clipIds: [] };
  const named = blocks.filter((b) => b.asset === asset);
  const own = named.filter((b) => b.topLevel);
  const present = new Set(sequence?.tracks.flatMap((t) => t.clips.map((c) => c.id)) ?? []);
  const clipIds = own.flatMap((b) => (b.id && present.has(b.id) ? [b.id] : []));
  return { line: (own[0] ?? named[0])?.line ?? null, clipIds };
}

/** The finding lines of the text with the worst level on each, for the editor's marks. */
export function markedLines(findings: readonly Finding[], blocks: readonly ClipBlock[]): Map<number, FindingLevel> {
  const marks = new Map<number, FindingLevel>();
  for (const f of findings) {
    const { line } = findingPlace(f, blocks, null);
    if (line === null) continue;
    const was = marks.get(line);
    if (!was || LEVEL_ORDER[f.level] < LEVEL_ORDER[was]) marks.set(line, f.level);
  }
  return marks;
}

/** The 1-based line a parse error names ("… at line 12, column 4" or "12:4"), if any. */
export function parseErrorLine(message: string): number | null {
  const m = /line (\d+)/i.exec(message) ?? /\b(\d+):(\d+)\b/.exec(message);
  return m ? Number(m[1]) : null;
}
