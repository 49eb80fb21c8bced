// The layout audit, the motion reports and the element records.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, rmSync, readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launch, openPage, FIXTURES } from './support/browser.mjs';

let browser;
let dir;
before(async () => {
  browser = await launch();
  dir = mkdtempSync(path.join(tmpdir(), 'tavik-audit-'));
  // A 1280 x 720 picture for the enlargement rule.
  writeFileSync(path.join(dir, 'wide photo.svg'),
    '<svg xmlns="http://www.w3.org/2000/svg" width="1280" height="720"><rect width="1280" height="720" fill="#369"/></svg>');
  writeFileSync(path.join(dir, 'fake_timeline.js'), readFileSync(path.join(FIXTURES, 'fake_timeline.js')));
});
after(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

let pages = 0;
const open = async (body, { width = 1920, height = 1080, head = '' } = {}) => {
  const file = path.join(dir, `page${(pages += 1)}.html`);
  writeFileSync(file, `<!doctype html><html><head><style>html,body{margin:0}</style>${head}</head><body>`
    + `<div id="root" data-composition-id="a" data-width="${width}" style="position:relative;width:${width}px;height:${height}px">${body}</div></body></html>`);
  const view = await openPage(browser, { width, height });
  await view.goto(pathToFileURL(file).href);
  return view;
};

const auditOf = async (body, options) => {
  const view = await open(body, options);
  const issues = await view.auditAt(0, 31);
  await view.close();
  return issues;
};

const P = (style, text) => `<p style="position:absolute;margin:0;font:${style}">${text}</p>`;

test('a page with twelve figures reports only numbers, the first ten', async () => {
  const figures = Array.from({ length: 12 }, (_, i) => `<span style="position:absolute;left:${i * 150}px;top:100px;font-size:60px">${i + 1},00${i}</span>`).join('');
  const issues = await auditOf(figures);
  assert.equal(issues.length, 10);
  assert.ok(issues.every((issue) => issue.kind === 'number'));
  assert.deepEqual(issues.slice(0, 2).map((issue) => [issue.text, issue.value]), [['1,000', 1000], ['2,001', 2001]]);
});

test('each layout rule reports its fault and stays quiet on the clean form', async () => {
  const cases = [
    {
      name: 'small caption, credit floor',
      body: `<p style="position:absolute;left:100px;top:100px;margin:0;font-size:30px">a caption line under the picture</p>
             <p style="position:absolute;left:100px;top:300px;margin:0;font-size:30px">Source: the survey office</p>
             <p style="position:absolute;left:100px;top:500px;margin:0;font-size:60px">a line big enough to read</p>`,
      expect: [{ kind: 'small', text: 'a caption line under the picture', detail: /^30px, under the 48px a line meant to be read needs here/ }],
    },
    {
      name: 'off-frame and overlap',
      body: `<p style="position:absolute;left:1700px;top:100px;margin:0;font-size:60px;white-space:nowrap">runs past the edge</p>
             <p style="position:absolute;left:100px;top:400px;margin:0;font-size:60px">first heading</p>
             <p style="position:absolute;left:130px;top:410px;margin:0;font-size:60px">second words</p>`,
      expect: [
        { kind: 'off-frame', text: 'runs past the edge' },
        { kind: 'overlap', text: 'first heading', detail: 'with second words' },
      ],
    },
    {
      name: 'cut-off',
      body: '<div style="position:absolute;left:100px;top:100px;width:200px;overflow:hidden;white-space:nowrap;font-size:60px">far too long for its box</div>',
      expect: [{ kind: 'cut-off', text: 'far too long for its box' }],
    },
    {
      name: 'covered',
      body: `<p style="position:absolute;left:100px;top:100px;margin:0;font-size:60px">half hidden words</p>
             <div id="lid" style="position:absolute;left:100px;top:90px;width:200px;height:100px;background:#222"></div>`,
      expect: [{ kind: 'covered', text: 'half hidden words', detail: 'under div' }],
    },
    {
      name: 'repeat',
      body: `<p style="position:absolute;left:100px;top:100px;margin:0;font-size:60px">Seoul</p>
             <p style="position:absolute;left:900px;top:600px;margin:0;font-size:60px">Seoul</p>`,
      expect: [{ kind: 'repeat', text: 'Seoul', detail: /^on screen twice at once \(also Seoul\)/ }],
    },
    {
      name: 'off-center',
      body: `<div style="position:absolute;left:100px;top:100px;width:300px;height:300px;border-radius:50%;background:#c33"></div>
             <p style="position:absolute;left:140px;top:200px;margin:0;font-size:60px">42%</p>`,
      expect: [{ kind: 'off-center', text: '42%', detail: /px across and -?\d+ px down from the centre of the ring/ }],
    },
    {
      name: 'line through text',
      body: `<p style="position:absolute;left:100px;top:100px;margin:0;font-size:60px">crossed words</p>
             <svg style="position:absolute;left:0;top:0" width="1920" height="1080"><line id="rule" x1="50" y1="135" x2="700" y2="135" stroke="#000" stroke-width="4"/></svg>`,
      expect: [{ kind: 'crossed', text: 'crossed words', detail: 'the line #rule runs through it' }],
    },
    {
      name: 'marker off its line',
      body: `<svg style="position:absolute;left:0;top:0" width="1920" height="1080"><path id="trend" d="M100 500 L900 500" stroke="#fff" stroke-width="6" fill="none"/></svg>
             <div id="m" style="position:absolute;left:480px;top:515px;width:40px;height:40px;border-radius:50%;background:#fc0"></div>`,
      expect: [{ kind: 'off-line', text: 'dot #m', detail: /^\d+px off #trend; take its spot from #trend\.getPointAtLength$/ }],
    },
    {
      name: 'enlarged picture in a card',
      body: '<div style="position:absolute;left:0;top:100px;width:2560px;height:400px;overflow:hidden"><img src="wide%20photo.svg" style="width:2560px;height:auto"></div>',
      expect: [{ kind: 'enlarged', text: 'wide photo.svg', detail: 'drawn 2.00x its own 1280x720 pixels, so it is soft on screen: draw it at most 1920 px wide, rebuild it in HTML, or use a larger source' }],
    },
    {
      name: 'clean page',
      body: `<p style="position:absolute;left:100px;top:100px;margin:0;font-size:100px">A clear headline</p>
             <p style="position:absolute;left:100px;top:300px;margin:0;font-size:50px">and a readable line</p>`,
      expect: [],
    },
  ];
  for (const { name, body, expect } of cases) {
    const issues = (await auditOf(body)).filter((issue) => issue.kind !== 'number');
    assert.equal(issues.length, expect.length, `${name}: ${JSON.stringify(issues)}`);
    expect.forEach((wanted, i) => {
      const got = issues[i];
      assert.equal(got.kind, wanted.kind, name);
      assert.equal(got.text, wanted.text, name);
      if (wanted.detail instanceof RegExp) assert.match(got.detail, wanted.detail, name);
      else if (wanted.detail !== undefined) assert.equal(got.detail, wanted.detail, name);
      assert.ok(Array.isArray(got.at) && got.at.length >= 2, name);
    });
  }
});

test('a full-frame figure graphic needs a headline-sized line', async () => {
  const body = `<div style="position:absolute;inset:0;background:#013"></div>
                <p style="position:absolute;left:100px;top:100px;margin:0;font-size:70px;color:#fff">Quarterly results</p>`;
  const issues = await auditOf(body);
  assert.deepEqual(issues.map((issue) => [issue.kind, issue.detail]),
    [['small', "the largest line is 70px: a full-frame graphic's headline reads at 100px and up; make it bigger and cut words until it fits"]]);
});

test('the page\'s own audit hook adds its issues, and a throwing hook adds audit-failed', async () => {
  const small = '<p style="position:absolute;left:100px;top:100px;margin:0;font-size:20px">tiny print here</p>';
  const own = await auditOf(`${small}<script>window.__tavikAudit = (t) => [{ kind: 'late', text: 'at ' + t }];</script>`);
  assert.deepEqual(own.map((issue) => issue.kind), ['small', 'late']);
  const failing = await auditOf(`${small}<script>window.__tavikAudit = () => { throw new Error('hook broke'); };</script>`);
  assert.deepEqual(failing.map((issue) => [issue.kind, issue.text]), [['small', 'tiny print here'], ['audit-failed', 'hook broke']]);
});

const TIMELINE = (script) => `<div id="bg" style="position:absolute;inset:0;background:#000"></div>
  <div id="ball" data-label="the ball" style="position:absolute;left:0;top:0;width:50px;height:50px;background:#fff">o</div>
  <div id="other" style="position:absolute;left:0;top:200px;width:50px;height:50px;background:#fff">p</div>
  <img id="pic" src="wide%20photo.svg" style="position:absolute;left:0;top:400px;width:100px">
  <script src="fake_timeline.js"></script>
  <script>const tl = gsap.timeline(); window.__timelines = { main: tl }; ${script}</script>`;

test('motion reports: lurches, stills and moves of the page timeline', async () => {
  const view = await open(TIMELINE(`
    tl.to('#ball' && document.getElementById('ball'), { x: 100, duration: 1, ease: 'power2.out' }, 0);
    tl.to(document.getElementById('ball'), { x: 400, duration: 0.5, ease: 'power2' }, 1);
    tl.to(document.getElementById('other'), { x: 100, duration: 1, ease: 'power2.out' }, 0);
    tl.to(document.getElementById('other'), { x: 0, duration: 0.5, ease: 'power2.out' }, 1);
    tl.to(document.getElementById('pic'), { x: 50, duration: 1 }, 2);
    tl.to({}, { duration: 0.5, onUpdate() {} }, 3.2);
    document.getElementById('root').setAttribute('data-duration', '4');
  `), { head: '' });
  const evaluate = (call) => view.page.evaluate(call);
  assert.deepEqual(await evaluate(() => window.__tavik.lurches()),
    [{ at: 1, what: 'the ball', prop: 'x', from: 'power2.out', to: 'power2.out' }]);
  assert.deepEqual(await evaluate(() => window.__tavik.stills()), [{ from: 1.5, to: 2 }, { from: 3, to: 3.2 }, { from: 3.7, to: 4 }]);
  assert.deepEqual(await evaluate(() => window.__tavik.moves()), [
    { what: 'the ball', start: 0, duration: 1, count: false },
    { what: 'the ball', start: 1, duration: 0.5, count: false },
    { what: '#other', start: 0, duration: 1, count: false },
    { what: '#other', start: 1, duration: 0.5, count: false },
    { what: 'a number', start: 3.2, duration: 0.5, count: true },
  ]);
  // An endless document animation leaves no still moment to report.
  await evaluate(() => document.getElementById('other').animate([{ opacity: 1 }, { opacity: 0.5 }], { duration: 1000, iterations: Infinity }));
  assert.deepEqual(await evaluate(() => window.__tavik.stills()), []);
  await view.close();
});

test('element records describe every editor element with geometry and style', async () => {
  const view = await open(`<div data-el="card" class="card" style="position:absolute;left:10px;top:20px;width:300px;height:100px;background:#fff">
      <h2 data-el="title" data-start="1" data-duration="2" style="margin:0">Hello <b>there</b></h2>
      <img data-el="logo" src="wide%20photo.svg" style="width:64px">
      <span data-el="empty" style="display:inline-block;width:0;height:0"></span>
      <span data-el="gone" style="display:none">x</span>
    </div>`);
  const records = await view.page.evaluate(() => window.__tavik.elements());
  assert.deepEqual(records.map((r) => r.id), ['card', 'title', 'logo', 'gone']);
  const [card, title, logo, gone] = records;
  assert.deepEqual([card.parent, card.tag, card.role, card.painted, card.x, card.y, card.w, card.h, card.text],
    [null, 'div', 'notification', true, 10, 20, 300, 100, null]);
  assert.deepEqual([title.parent, title.beat, title.beatStart, title.beatDuration, title.text, title.label],
    ['card', 'title', 1, 2, 'Hello there', 'h2']);
  assert.deepEqual([logo.label, logo.source, logo.scriptMotion], ['wide photo', 'wide%20photo.svg', false]);
  assert.equal(gone.hidden, true);
  await view.close();
});
