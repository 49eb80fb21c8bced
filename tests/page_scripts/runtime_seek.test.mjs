// Seeking a page to a time, the placement state and the editor views.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, fixtureUrl } from './support/browser.mjs';
import { picture, pixel, readStrip } from './support/png.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const lefts = (view) => view.page.evaluate(() => Object.fromEntries(
  ['css', 'waapi', 'hook', 'eased'].map((id) => [id, Math.round(document.getElementById(id).getBoundingClientRect().left)])));

const box = (view, selector) => view.page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return [r.left, r.top, r.width, r.height].map((v) => Math.round(v * 100) / 100);
}, selector);

test('CSS animations, script animations and the page timeline all stand at t', async () => {
  const view = await openPage(browser, { width: 400, height: 200 });
  await view.goto(fixtureUrl('seek.html'));
  const cases = [
    [0, { css: 0, waapi: 0, hook: 0, eased: 0 }],
    [0.5, { css: 50, waapi: 75, hook: 25, eased: 0 }],
    [1, { css: 100, waapi: 150, hook: 50, eased: 100 }],
    [1.5, { css: 150, waapi: 225, hook: 75, eased: 200 }],
    [1.9, { css: 190, waapi: 285, hook: 95, eased: 200 }],
  ];
  for (const [t, expected] of cases) {
    await view.frame(t, 1);
    assert.deepEqual(await lefts(view), expected, `t = ${t}`);
  }
  await view.close();
});

test('animations seeked past their end come back for earlier times', async () => {
  const view = await openPage(browser, { width: 300, height: 100 });
  await view.load(`<body style="margin:0"><div id="s" style="position:absolute;width:10px;height:10px"></div>
    <div id="c" style="position:absolute;top:20px;width:10px;height:10px;animation:go 1s linear"></div>
    <style>@keyframes go { from { left: 100px } to { left: 200px } }</style>
    <script>document.getElementById('s').animate([{ left: '100px' }, { left: '200px' }], { duration: 1000 });</script></body>`);
  const lefts = () => view.page.evaluate(() => ['s', 'c'].map((id) => document.getElementById(id).getBoundingClientRect().left));
  for (const [t, expected] of [[0.5, [150, 150]], [3, [0, 0]], [0.25, [125, 125]], [0, [100, 100]]]) {
    await view.frame(t, 1);
    assert.deepEqual(await lefts(), expected, `t = ${t}`);
  }
  await view.close();
});

test('a page that scrolled itself is drawn from its top-left corner', async () => {
  const view = await openPage(browser, { width: 300, height: 100 });
  await view.load('<body style="margin:0;height:2000px"><div id="top" style="height:10px;background:red"></div></body>');
  await view.page.evaluate(() => window.scrollTo(0, 300));
  const image = await view.frame(0, 3);
  assert.deepEqual(pixel(image, 5, 5), [255, 0, 0, 255]);
  await view.close();
});

test('frames keep an embedded frame loaded', async () => {
  const view = await openPage(browser, { width: 300, height: 100 });
  await view.load(`<body><div id="root" data-composition-id="f">
    <iframe srcdoc="<script>parent.loads = (parent.loads || 0) + 1;</script>"></iframe></div></body>`);
  for (const t of [0, 0.5, 1]) await view.frame(t, 2);
  assert.equal(await view.page.evaluate(() => window.loads), 1);
  await view.close();
});

test('a frame draws the same pixels whatever was drawn before it', async () => {
  const view = await openPage(browser, { width: 400, height: 200 });
  await view.goto(fixtureUrl('seek.html'));
  const times = [0, 0.4, 0.75, 1.2, 1.9];
  const forward = new Map();
  let id = 1;
  for (const t of times) forward.set(t, Buffer.from(picture(await view.frame(t, id++), 400, 200)));
  for (const t of [1.9, 0, 1.2, 0.4, 0.75, 0.4]) {
    const image = await view.frame(t, id);
    assert.equal(readStrip(image, 400, 200), id);
    assert.ok(Buffer.from(picture(image, 400, 200)).equals(forward.get(t)), `t = ${t} after shuffling`);
    id += 1;
  }
  // Distinct times really are distinct pictures.
  assert.ok(!forward.get(0).equals(forward.get(1.2)));
  await view.close();
});

const STATE_PAGE = `<!doctype html><html><head>
<style>
  html:not([data-tavik-clips-timed]) [data-start] { visibility: hidden !important; }
  body { margin: 0; }
  #clip { position: absolute; left: 0; top: 0; width: 10px; height: 10px; background: red; }
  #beat { position: absolute; left: 0; top: 40px; width: 10px; height: 10px; }
  #mover { position: absolute; left: 0; top: 0; width: 10px; height: 10px; background: #0f0;
           animation: go 5s linear both; }
  @keyframes go { from { left: 0px; } to { left: 500px; } }
  #dot { width: 10px; height: 10px; background: #00f; }
</style></head><body>
<div id="root" data-composition-id="s" data-duration="10" data-width="600">
  <div id="clip" data-start="1" data-duration="1"></div>
  <div id="beat" data-start="2" data-duration="4" data-authored-duration="2"><div id="mover"></div></div>
  <div id="dot" data-track="ball"></div>
  <span data-var-type="number" id="blank">42</span>
  <span data-var-type="number" data-source="sheet!A1" id="kept">17</span>
</div></body></html>`;

test('clip ranges show a clip only within its range and mark the root as timed', async () => {
  const view = await openPage(browser, { width: 600, height: 300 });
  await view.load(STATE_PAGE);
  const visibility = () => view.page.evaluate(() => getComputedStyle(document.getElementById('clip')).visibility);
  for (const [t, expected] of [[0.5, 'hidden'], [1, 'visible'], [1.5, 'visible'], [2, 'hidden']]) {
    await view.frame(t, 2);
    assert.equal(await visibility(), expected, `t = ${t}`);
  }
  assert.equal(await view.page.evaluate(() => document.documentElement.hasAttribute('data-tavik-clips-timed')), true);
  // Unsourced figures are blanked; sourced ones keep their text.
  assert.deepEqual(await view.page.evaluate(() => [blank.textContent, kept.textContent]), ['', '17']);
  await view.close();
});

test('a retimed beat shows at its new time what it authored at the old one', async () => {
  const view = await openPage(browser, { width: 600, height: 300 });
  await view.load(STATE_PAGE);
  await view.page.evaluate(() => { window.__tavikState = { beats: { beat: 4 } }; });
  await view.frame(6, 3);
  assert.deepEqual(await view.page.evaluate(() => [
    Math.round(document.getElementById('mover').getBoundingClientRect().left),
    document.getElementById('beat').getAttribute('data-start'),
    document.getElementById('beat').getAttribute('data-authored-start'),
  ]), [300, '4', '2']);
  // Dropping the state puts the authored start back.
  await view.page.evaluate(() => { window.__tavikState = null; });
  await view.frame(3, 4);
  assert.deepEqual(await view.page.evaluate(() => [
    Math.round(document.getElementById('mover').getBoundingClientRect().left),
    document.getElementById('beat').getAttribute('data-start'),
    document.getElementById('beat').hasAttribute('data-authored-start'),
  ]), [300, '2', false]);
  await view.close();
});

test('tracked points place their element, interpolated and held', async () => {
  const view = await openPage(browser, { width: 600, height: 300 });
  await view.load(STATE_PAGE);
  await view.page.evaluate(() => { window.__tavikState = { tracks: { ball: [[0, 0, 0], [2, 100, 50]] } }; });
  for (const [t, expected] of [[0, [0, 0]], [1, [50, 25]], [2, [100, 50]], [5, [100, 50]]]) {
    await view.frame(t, 5);
    assert.deepEqual((await box(view, '#dot')).slice(0, 2), expected, `t = ${t}`);
  }
  await view.page.evaluate(() => { window.__tavikState = {}; });
  await view.frame(1, 6);
  assert.equal(await view.page.evaluate(() => document.getElementById('dot').getAttribute('style')), null);
  await view.close();
});

test('the same placement state applied twice changes nothing the second time', async () => {
  const view = await openPage(browser, { width: 600, height: 300 });
  await view.load(STATE_PAGE);
  await view.page.evaluate(() => {
    window.__tavikState = {
      beats: { beat: 3 }, tracks: { ball: [[0, 10, 10]] },
      compositionFit: { sourceWidth: 600, sourceHeight: 300, targetWidth: 300, targetHeight: 300 },
    };
  });
  await view.frame(1.5, 7);
  const first = await view.page.evaluate(() => document.documentElement.outerHTML);
  await view.frame(1.5, 8);
  assert.equal(await view.page.evaluate(() => document.documentElement.outerHTML), first);
  await view.close();
});

test('the composition fit scales and centres the body, and goes away with the state', async () => {
  const view = await openPage(browser, { width: 600, height: 300 });
  await view.load(STATE_PAGE);
  await view.page.evaluate(() => {
    document.body.style.transform = 'rotate(0deg)';
    window.__tavikState = { compositionFit: { sourceWidth: 600, sourceHeight: 300, targetWidth: 300, targetHeight: 300 } };
  });
  await view.frame(0, 9);
  // Half size, centred vertically: (300 - 150) / 2 = 75.
  assert.deepEqual(await box(view, 'body'), [0, 75, 300, 150]);
  await view.page.evaluate(() => { window.__tavikState = null; });
  await view.frame(0, 10);
  assert.equal(await view.page.evaluate(() => document.body.getAttribute('style')), 'transform: rotate(0deg);');
  await view.close();
});

const VIEW_PAGE = `<!doctype html><html><head><style>
  html, body { margin: 0; background: #fff; }
  .card { position: absolute; width: 40px; height: 20px; }
  #plain { left: 20px; top: 20px; background: #f00; --tavik-editor-scale-x: 2; --tavik-editor-offset-y: 10; }
  #outer { position: absolute; left: 100px; top: 0; width: 200px; height: 200px; transform: scale(0.5); transform-origin: 0 0; }
  #inner { left: 20px; top: 20px; background: #0f0; }
  #other { left: 200px; top: 120px; background: #00f; }
</style></head><body>
  <div class="card" id="plain" data-el="p"></div>
  <div id="outer" data-el="o"><div class="card" id="inner" data-el="i"></div></div>
  <div class="card" id="other" data-el="x"><span data-el="xs">x</span></div>
</body></html>`;

test('the editor scale view scales from the top-left and moves by the offset on the page', async () => {
  const view = await openPage(browser, { width: 400, height: 200 });
  await view.load(VIEW_PAGE);
  const inner = await box(view, '#inner');
  await view.page.evaluate(() => {
    window.__tavikState = { editorMask: { scales: [{ element: 'i', scaleX: 2, scaleY: 3, offsetX: 12, offsetY: -6 }] } };
  });
  await view.frame(0, 11);
  // Custom properties on the element itself.
  assert.deepEqual(await box(view, '#plain'), [20, 30, 80, 20]);
  // Under a scaled ancestor the offset still moves the box by page pixels.
  assert.deepEqual(await box(view, '#inner'), [inner[0] + 12, inner[1] - 6, inner[2] * 2, inner[3] * 3]);
  // The view is undone before each frame and before edits: inline style back.
  await view.page.evaluate(() => { window.__tavikState = null; });
  await view.frame(0, 12);
  assert.equal(await view.page.evaluate(() => document.getElementById('inner').getAttribute('style')), null);
  await view.close();
});

test('the mask view hides or isolates the chosen elements', async () => {
  const view = await openPage(browser, { width: 400, height: 200 });
  await view.load(VIEW_PAGE);
  const seen = (image) => ({
    plain: pixel(image, 30, 35)[0] === 255 && pixel(image, 30, 35)[1] === 0,
    other: pixel(image, 205, 125)[2] === 255 && pixel(image, 205, 125)[0] === 0,
    page: pixel(image, 390, 190)[3],
  });
  await view.page.evaluate(() => { window.__tavikState = { editorMask: { element: 'x', mode: 'hide' } }; });
  assert.deepEqual(seen(await view.frame(0, 13)), { plain: true, other: false, page: 255 });
  await view.page.evaluate(() => { window.__tavikState = { editorMask: { elements: ['x', 'missing'], mode: 'isolate' } }; });
  let image = await view.frame(0, 14);
  assert.deepEqual(seen(image), { plain: false, other: true, page: 0 });
  assert.equal(readStrip(image, 400, 200), 14);
  await view.page.evaluate(() => {
    window.__tavikState = { editorMask: { element: 'x', mode: 'isolate', widthPx: 100, viewportWidth: 400, offsetX: -200, offsetY: -120 } };
  });
  image = await view.frame(0, 15);
  assert.deepEqual(await box(view, '#other'), [0, 0, 100, 20]);
  await view.page.evaluate(() => { window.__tavikState = null; });
  image = await view.frame(0, 16);
  assert.deepEqual(seen(image), { plain: true, other: true, page: 255 });
  assert.equal(await view.page.evaluate(() => [...document.querySelectorAll('body *')].some((el) => el.id !== 'plain' && el.hasAttribute('style'))), false);
  await view.close();
});

test('live edits apply in place only to plain pages and plain elements', async () => {
  const view = await openPage(browser, { width: 400, height: 200 });
  await view.load(VIEW_PAGE.replace('<span data-el="xs">x</span>', '<span data-el="xs">x</span><p data-el="t">old</p><p data-el="t2">b</p><p data-el="t2">c</p>'));
  const edit = (request) => view.page.evaluate((r) => window.__tavik.edit(r), request);
  const cases = [
    [{ elements: [{ element: 't', text: 'new' }] }, true],
    [{ elements: [{ element: 'p', style: 'left:5px;top:5px' }] }, true],
    [{ elements: [{ element: 'x', text: 'has children' }] }, false],
    [{ elements: [{ element: 't2', text: 'two matches' }] }, false],
    [{ elements: [{ element: 'nope', text: 'none' }] }, false],
    [{ elements: [{ element: 't', text: 'first' }, { element: 'nope', text: 'bad' }] }, false],
  ];
  for (const [request, expected] of cases) assert.equal(await edit(request), expected, JSON.stringify(request));
  assert.deepEqual(await view.page.evaluate(() => [
    document.querySelector('[data-el="t"]').textContent, document.getElementById('plain').getAttribute('style'),
  ]), ['new', 'left:5px;top:5px']);
  // An element the runtime had hidden keeps the edited style, not the runtime's old memory of it.
  await view.page.evaluate(() => {
    const el = document.querySelector('[data-el="t"]');
    el.setAttribute('style', 'visibility: visible; color: blue;');
    el.setAttribute('data-start', '5');
    el.setAttribute('data-duration', '1');
  });
  await view.frame(0, 40);
  assert.equal(await edit({ elements: [{ element: 't', style: 'color: red;' }] }), true);
  await view.frame(5.5, 41);
  assert.equal(await view.page.evaluate(() => document.querySelector('[data-el="t"]').getAttribute('style')), 'color: red;');
  await view.close();

  const scripted = await openPage(browser, { width: 400, height: 200 });
  await scripted.load('<body><p data-el="t">old</p><script>window.x = 1;</script></body>');
  assert.equal(await scripted.page.evaluate(() => window.__tavik.edit({ elements: [{ element: 't', text: 'new' }] })), false);
  assert.equal(await scripted.page.evaluate(() => document.querySelector('[data-el="t"]').textContent), 'old');
  await scripted.close();
});

test('readable text lists visible lines and counts the hidden and the off-frame', async () => {
  const view = await openPage(browser, { width: 400, height: 200 });
  await view.load(`<body style="margin:0"><div id="root" data-composition-id="r" data-width="400">
    <h1 style="margin:0;font-size:20px">Big   news
      today</h1>
    <p style="opacity:.2">ghost</p>
    <p style="position:absolute;left:500px;top:0">far away</p>
    <div style="position:absolute;top:100px">outer <b>bold</b></div>
  </div></body>`);
  const text = await view.page.evaluate(() => window.__tavik.readableText());
  assert.deepEqual(text, { lines: ['Big news today', 'outer bold'], textNodeCount: 5, hiddenCount: 1, offFrameCount: 1 });
  await view.close();
});

test('editor motion: presets enter and exit within the beat, tracks key the root duration', async () => {
  const view = await openPage(browser, { width: 400, height: 200 });
  const motion = (value) => JSON.stringify(value).replace(/"/g, '&quot;');
  await view.load(`<body style="margin:0"><div id="root" data-composition-id="m" data-fps="10" data-duration="4">
    <div id="fade" data-start="1" data-duration="2" data-tavik-motion="${motion({ preset: { enter: 'fade', exit: 'slide', enter_frames: 5, exit_frames: 10, stagger_frames: 0, easing: 'linear' } })}">a</div>
    <div id="keys" data-tavik-motion="${motion({ tracks: { opacity: [{ frame: 10, value: '0', easing: 'linear' }, { frame: 30, value: '1', easing: 'linear' }], rotation: [{ frame: 0, value: '0deg', easing: 'linear' }, { frame: 40, value: '90deg', easing: 'linear' }] } })}">b</div>
    <div id="bad" data-tavik-motion="{not json">c</div>
  </div></body>`);
  const read = () => view.page.evaluate(() => {
    const f = getComputedStyle(document.getElementById('fade'));
    const k = getComputedStyle(document.getElementById('keys'));
    return [Math.round(Number(f.opacity) * 100) / 100, f.translate, Math.round(Number(k.opacity) * 100) / 100, k.rotate];
  });
  const cases = [
    [0, [0, 'none', 0, '0deg']],
    [1.25, [0.5, 'none', 0.13, '28.125deg']],
    [1.6, [1, 'none', 0.3, '36deg']],
    [2.5, [0.5, '0px 30px', 0.75, '56.25deg']],
    [3.5, [0, '0px 60px', 1, '78.75deg']],
  ];
  for (const [t, expected] of cases) {
    await view.frame(t, 20);
    assert.deepEqual(await read(), expected, `t = ${t}`);
  }
  await view.close();
});
