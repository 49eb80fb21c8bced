// Prints the start tags parse5 finds in an HTML file, with byte offsets, as
// one JSON array: [{name, start, end, attrs: [[name, raw value or null]]}].
// Usage: node parse5_start_tags.mjs <web-ui folder> <html file>
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [webUi, file] = process.argv.slice(2);
const { parse } = await import(pathToFileURL(join(webUi, 'node_modules/parse5/dist/index.js')).href);
const bytes = readFileSync(file);
const text = bytes.toString('utf8');

// parse5 counts UTF-16 code units; the scanner counts UTF-8 bytes.
const byteAt = (unit) => Buffer.byteLength(text.slice(0, unit), 'utf8');

const tags = [];
const walk = (node) => {
  const loc = node.sourceCodeLocation && node.sourceCodeLocation.startTag;
  if (node.tagName && loc) {
    const attrs = (node.attrs || []).map((a) => {
      const at = node.sourceCodeLocation.attrs[a.prefix ? `${a.prefix}:${a.name}` : a.name];
      const raw = text.slice(at.startOffset, at.endOffset);
      const eq = raw.indexOf('=');
      if (eq < 0) return [a.name, null];
      let value = raw.slice(eq + 1).replace(/^[\t\n\f\r ]+/, '');
      if (value.startsWith('"') || value.startsWith("'")) value = value.slice(1, -1);
      return [a.name, value];
    });
    tags.push({ name: node.tagName, start: byteAt(loc.startOffset), end: byteAt(loc.endOffset), attrs });
  }
  for (const child of node.childNodes || []) walk(child);
  if (node.content) walk(node.content);
};
walk(parse(text, { sourceCodeLocationInfo: true }));
tags.sort((a, b) => a.start - b.start);
process.stdout.write(JSON.stringify(tags));
