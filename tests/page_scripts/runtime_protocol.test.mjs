// The runtime's side of the frame protocol: the strip, readiness and answers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage } from './support/browser.mjs';
import { readStrip, pixel } from './support/png.mjs';

let browser;
before(async () => { browser = await launch(); });
after(async () => { await browser?.close(); });

const HOSTILE = `<!doctype html><style>
  * { opacity: .5; filter: blur(2px); transform: scale(.5); transition: all 3s linear;
      background: rgb(200 40 40); margin: 7px; writing-mode: vertical-rl; direction: rtl; }
  div { display: grid !important; width: 3px !important; }
</style><body><div id="box" style="width:100px;height:50px">x</div></body>`;

test('the strip carries the id, whatever the page styles, at every device scale', async () => {
  for (const scale of [1, 2]) {
    const view = await openPage(browser, { width: 320, height: 180, scale });
    await view.load(HOSTILE);
    for (const id of [1, 5, 0xabcdef, 16777215]) {
      const image = await view.frame(0.5, id);
      assert.equal(image.height, (180 + 8) * scale);
      assert.equal(readStrip(image, 320, 180), id, `id ${id} at scale ${scale}`);
    }
    // Cells sit flush at the left and the strip ends after 24 cells.
    const image = await view.frame(0, 16777215);
    assert.deepEqual(pixel(image, 0, 180 * scale), [255, 255, 255, 255]);
    assert.equal(pixel(image, 192 * scale + 1, 184 * scale)[0] === 255 && pixel(image, 192 * scale + 1, 184 * scale)[1] === 255, false);
    await view.close();
  }
});

test('the strip survives root-level zoom, filters, transforms and writing modes', async () => {
  const rules = [
    'html { zoom: 2 }', 'body { zoom: 3 }', ':root { filter: invert(1) } body { background: #fff }',
    'html { transform: translateY(-50px) rotate(3deg) }', 'html { writing-mode: vertical-rl; direction: rtl }',
    'html { clip-path: inset(0 0 50% 0); mask-image: linear-gradient(transparent, transparent) }',
  ];
  for (const rule of rules) {
    const view = await openPage(browser, { width: 300, height: 100 });
    await view.load(`<style>${rule}</style><body>x</body>`);
    assert.equal(readStrip(await view.frame(0, 0xa5a5a5), 300, 100), 0xa5a5a5, rule);
    await view.close();
  }
});

test('id 1 whitens only the first cell', async () => {
  const view = await openPage(browser, { width: 200, height: 100 });
  await view.load('<body style="margin:0"></body>');
  const image = await view.frame(0, 1);
  assert.deepEqual(pixel(image, 4, 104), [255, 255, 255, 255]);
  for (let i = 1; i < 24; i += 1) assert.deepEqual(pixel(image, 4 + i * 8, 104), [0, 0, 0, 255], `cell ${i}`);
  await view.close();
});

test('the strip outlasts page changes: removal, top-layer dialogs, later rules', async () => {
  const view = await openPage(browser, { width: 300, height: 120 });
  await view.load('<body style="margin:0"><dialog id="d" style="position:fixed;inset:0;margin:0;width:100vw;height:100vh;max-width:none;max-height:none;background:#0f0;border:0"></dialog></body>');
  await view.page.evaluate(() => {
    document.querySelector('[data-tavik-strip]').remove();
    document.getElementById('d').showModal();
    const style = document.createElement('style');
    style.textContent = '[data-tavik-strip], [popover] { display: none !important; opacity: 0 !important; }';
    document.head.appendChild(style);
  });
  const image = await view.frame(0, 0x5a5a5a);
  assert.equal(readStrip(image, 300, 120), 0x5a5a5a);
  await view.close();
});

test('a second injection into the same document does nothing', async () => {
  const view = await openPage(browser, { width: 200, height: 100 });
  await view.load('<body></body>');
  const first = await view.page.evaluate(() => window.__tavik);
  await view.inject();
  const counts = await view.page.evaluate(() => ({
    strips: document.querySelectorAll('[data-tavik-strip]').length,
    same: typeof window.__tavik.frame === 'function',
  }));
  assert.deepEqual(counts, { strips: 1, same: true });
  assert.ok(first !== undefined);
  const image = await view.frame(0, 77);
  assert.equal(readStrip(image, 200, 100), 77);
  await view.close();
});

test('readiness: a pending line while the page gets ready, then the paint', async () => {
  const view = await openPage(browser, { width: 200, height: 100 });
  await view.load(`<body><script>
    window.__tavikReady = new Promise((resolve) => { window.finishReady = resolve; });
  </script></body>`);
  const request = view.page.evaluate(() => window.__tavik.frame(0, 9));
  assert.equal(await view.line('[tavik-frame-pending] '), '[tavik-frame-pending] 9');
  await view.page.evaluate(() => window.finishReady());
  await request;
  assert.equal(readStrip(await view.shot(), 200, 100), 9);
  // A settled promise is not announced again.
  await view.frame(0, 10);
  assert.deepEqual(view.lines.filter((line) => line.startsWith('[tavik-frame-pending]')), ['[tavik-frame-pending] 9']);
  await view.close();
});

test('a request that resumes after a newer one was painted paints nothing', async () => {
  const view = await openPage(browser, { width: 200, height: 100 });
  await view.load('<body></body>');
  await view.page.evaluate(() => {
    window.__tavikReady = new Promise((resolve) => { window.first = resolve; });
    window.older = window.__tavik.frame(0, 1);
    window.__tavikReady = new Promise((resolve) => { window.second = resolve; });
    window.newer = window.__tavik.frame(0, 2);
  });
  await view.page.evaluate(async () => { window.second(); await window.newer; window.first(); await window.older; });
  assert.equal(readStrip(await view.shot(), 200, 100), 2);
  await view.close();
});

test('readiness: a rejection answers with the error line and paints nothing', async () => {
  const view = await openPage(browser, { width: 200, height: 100 });
  await view.load('<body></body>');
  await view.frame(0, 3);
  await view.page.evaluate(() => {
    const failing = Promise.reject(new Error('fonts\nmissing'));
    failing.catch(() => {});
    window.__tavikReady = failing;
  });
  const image = await view.frame(0, 4);
  assert.equal(readStrip(image, 200, 100), 3);
  assert.ok(view.lines.includes('[tavik-frame-error] 4 fonts missing'), JSON.stringify(view.lines));
  await view.close();
});

test('answers still go out when the page silenced console.log and replaced JSON.stringify', async () => {
  const view = await openPage(browser, { width: 200, height: 100 });
  await view.load(`<body><script>
    console.log = () => {};
    JSON.stringify = () => '"broken"';
    window.__tavikReady = new Promise((resolve) => setTimeout(resolve, 50));
  </script></body>`);
  await view.frame(0, 21);
  assert.ok(view.lines.includes('[tavik-frame-pending] 21'), JSON.stringify(view.lines));
  assert.deepEqual(await view.auditAt(0, 22), []);
  await view.close();
});

test('audit answers with its id and a JSON array', async () => {
  const view = await openPage(browser, { width: 200, height: 100 });
  await view.load('<body></body>');
  const issues = await view.auditAt(0, 12);
  assert.ok(Array.isArray(issues));
  await view.close();
});
