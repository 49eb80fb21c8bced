// One headless Chromium per test file, and pages set up the way the engine
// sets them up: width x (height + 8) CSS pixels, the runtime injected after
// load with its placeholders replaced.
import { createRequire } from 'node:module';
import { readFileSync } from 'node:fs';
import { fileURLToPath, pathToFileURL } from 'node:url';
import path from 'node:path';
import { decodePng } from './png.mjs';

export const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
export const FIXTURES = path.join(REPO, 'tests/page_scripts/fixtures');

const require = createRequire(path.join(REPO, 'web-ui/package.json'));
const { chromium } = require('playwright-core');

const RUNTIME = readFileSync(path.join(REPO, 'tavik-html-engine/page_runtime.js'), 'utf8');

export const STRIP_ROWS = 8;

export function runtimeScript(height) {
  return RUNTIME.replaceAll('__TAVIK_HEIGHT__', String(height))
    .replaceAll('__TAVIK_CELL__', '8')
    .replaceAll('__TAVIK_BITS__', '24')
    .replaceAll('__TAVIK_MACOS__', 'false');
}

export function pageScript(name) {
  return readFileSync(path.join(REPO, 'src/html_engine', name), 'utf8');
}

export function fixtureUrl(name) {
  return pathToFileURL(path.join(FIXTURES, name)).href;
}

export async function launch() {
  // Chromium's own sandbox cannot run as root; everywhere else it stays on.
  const asRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  return chromium.launch({
    executablePath: process.env.TAVIK_CHROMIUM || '/usr/bin/chromium-headless-shell',
    args: asRoot ? ['--no-sandbox'] : [],
  });
}

// A page of the given composition size with its console lines collected.
export async function openPage(browser, { width, height, scale = 1 }) {
  const context = await browser.newContext({
    viewport: { width, height: height + STRIP_ROWS },
    deviceScaleFactor: scale,
  });
  const page = await context.newPage();
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  page.on('pageerror', (error) => lines.push(`[pageerror] ${error.message}`));
  return {
    page,
    lines,
    width,
    height,
    scale,
    async load(html) {
      await page.setContent(html, { waitUntil: 'load' });
      await page.evaluate(runtimeScript(height));
    },
    async goto(url) {
      await page.goto(url, { waitUntil: 'load' });
      await page.evaluate(runtimeScript(height));
    },
    async inject() {
      await page.evaluate(runtimeScript(height));
    },
    async shot() {
      return decodePng(await page.screenshot({ omitBackground: true }));
    },
    // Runs frame(t, id) and takes the paint that follows it.
    async frame(t, id) {
      await page.evaluate(([time, request]) => window.__tavik.frame(time, request), [t, id]);
      return this.shot();
    },
    // Waits for the console line that starts with the prefix.
    async line(prefix, timeout = 5000) {
      const deadline = Date.now() + timeout;
      for (;;) {
        const found = lines.find((text) => text.startsWith(prefix));
        if (found !== undefined) return found;
        if (Date.now() > deadline) throw new Error(`no console line ${prefix}; saw ${JSON.stringify(lines)}`);
        await new Promise((resolve) => setTimeout(resolve, 10));
      }
    },
    async auditAt(t, id) {
      await page.evaluate(([time, request]) => window.__tavik.audit(time, request), [t, id]);
      const text = await this.line(`[tavik-audit] ${id} `);
      return JSON.parse(text.slice(`[tavik-audit] ${id} `.length));
    },
    async close() {
      await context.close();
    },
  };
}
