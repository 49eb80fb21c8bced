// The title half of the page script: measuring and painting title layers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, fixtureUrl } from './support/browser.mjs';
import { pixel, readStrip } from './support/png.mjs';

let browser;
let view;
before(async () => {
  browser = await launch();
  view = await openPage(browser, { width: 800, height: 600 });
  await view.goto(fixtureUrl('text_page.html'));
});
after(async () => { await browser?.close(); });

const WHITE = [1, 1, 1, 1];
const text = (extra) => ({
  kind: 'text', fontCatalogRevision: 1, content: 'Hello', fontFamily: 'Noto Sans', fontSize: 40, fontColor: WHITE,
  bold: false, italic: false, underline: false, strikeout: false, fontWeight: null, lineHeight: 1, letterSpacing: 0,
  textAlign: 'left', stroke: null, shadow: null, background: null, boxWidth: null, boxHeight: null, wrapWidth: null,
  anchorX: 0.5, anchorY: 0.5, ...extra,
});

const measure = (layer) => view.page.evaluate((l) => window.__tavikTitles.measure(l), layer);

// The browser's own numbers for one line of a font, to check the box rules.
const fontNumbers = (content, font) => view.page.evaluate(([c, f]) => {
  const ctx = document.createElement('canvas').getContext('2d');
  ctx.font = f;
  const m = ctx.measureText(c);
  const hg = ctx.measureText('Hg');
  const probe = document.createElement('span');
  probe.style.cssText = 'position:fixed;left:-99999px;white-space:pre;line-height:normal';
  probe.style.font = f;
  probe.style.lineHeight = 'normal';
  probe.textContent = 'Hg';
  document.body.appendChild(probe);
  const h = probe.getBoundingClientRect().height;
  probe.remove();
  return { width: m.width, ascent: hg.fontBoundingBoxAscent, descent: hg.fontBoundingBoxDescent, line: Math.max(h, hg.fontBoundingBoxAscent + hg.fontBoundingBoxDescent) };
}, [content, font]);

// Paints and reads the canvas back: size and a count of inked pixels by colour.
const paint = (layer) => view.page.evaluate((l) => {
  window.__tavikTitles.paint(l);
  const canvas = document.querySelector('canvas');
  const data = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
  const rows = (test) => {
    let top = -1;
    let bottom = -1;
    let count = 0;
    for (let i = 0; i < data.length; i += 4) {
      if (test(data[i], data[i + 1], data[i + 2], data[i + 3])) {
        const y = Math.floor(i / 4 / canvas.width);
        if (top < 0) top = y;
        bottom = y;
        count += 1;
      }
    }
    return { top, bottom, count };
  };
  return {
    width: canvas.width, height: canvas.height, css: [canvas.style.width, canvas.style.height],
    ink: rows((r, g, b, a) => a > 128),
    red: rows((r, g, b, a) => a > 200 && r > 200 && g < 60 && b < 60),
    blue: rows((r, g, b, a) => a > 200 && b > 200 && r < 60 && g < 60),
  };
}, layer);

test('text boxes: one line, wrapping at no less than an em, empty lines, padding', async () => {
  const font = 'normal 400 40px "Noto Sans", "Apple SD Gothic Neo"';
  const hello = await fontNumbers('Hello', font);
  const line = Math.ceil(hello.line);
  assert.deepEqual(await measure(text()), {
    width: Math.ceil(hello.width) + 4, height: line + 4, anchorX: (Math.ceil(hello.width) + 4) / 2, anchorY: (line + 4) / 2,
  });
  // A wrap width under one em wraps at the em: one glyph or so per line.
  const narrow = await measure(text({ wrapWidth: 10 }));
  assert.equal(narrow.width, 40 + 4);
  assert.ok(narrow.height >= 3 * hello.line, JSON.stringify(narrow));
  // An empty middle line adds font size x line height.
  const gap = await measure(text({ content: 'A\n\nB', lineHeight: 1.5 }));
  assert.equal(gap.height, Math.ceil(2 * hello.line * 1.5 + 40 * 1.5) + 4);
  // Padding: strokes of width 0 count for nothing; shadow reach and background padding do.
  const plain = await measure(text());
  const cases = [
    [{ stroke: { color: WHITE, width: 0, position: 'outer' }, extraStrokes: [{ color: WHITE, width: 0, position: 'center' }] }, 0],
    [{ stroke: { color: WHITE, width: 3, position: 'outer' } }, 3],
    [{ stroke: { color: WHITE, width: 0, position: 'outer' }, shadow: { color: WHITE, offsetX: 2, offsetY: -4, blur: 1.5 } }, 6],
    [{ background: { color: WHITE, padding: 10 }, shadow: { color: WHITE, offsetX: 1, offsetY: 1, blur: 2 } }, 10],
  ];
  for (const [extra, grow] of cases) {
    const box = await measure(text(extra));
    assert.deepEqual([box.width - plain.width, box.height - plain.height], [2 * grow, 2 * grow], JSON.stringify(extra));
  }
});

test('shape boxes pad by how far the stroke reaches outward', async () => {
  const shape = (stroke) => ({ kind: 'shape', shapeType: 'rectangle', fill: [1, 0, 0, 1], stroke, width: 100, height: 50 });
  const cases = [
    [null, 1],
    [{ color: WHITE, width: 4, position: 'inner' }, 1],
    [{ color: WHITE, width: 4, position: 'center' }, 3],
    [{ color: WHITE, width: 4, position: 'outer' }, 5],
  ];
  for (const [stroke, padding] of cases) {
    const box = await measure(shape(stroke));
    assert.deepEqual(box, { width: 100 + 2 * padding, height: 50 + 2 * padding, anchorX: 50 + padding, anchorY: 25 + padding });
  }
  // An outer stroke paints outside the fill only; an inner one inside only.
  const outer = await paint({ ...shape({ color: [0, 0, 1, 1], width: 4, position: 'outer' }) });
  assert.deepEqual([outer.red.top, outer.blue.top, outer.red.count], [5, 1, 100 * 50]);
  const inner = await paint({ ...shape({ color: [0, 0, 1, 1], width: 4, position: 'inner' }) });
  assert.deepEqual([inner.blue.top, inner.red.top, inner.red.count], [1, 5, 92 * 42]);
});

test('painting: weight, shadow direction, canvas size and the atlas', async () => {
  const regular = await paint(text());
  const heavy = await paint(text({ bold: true }));
  const light = await paint(text({ bold: true, fontWeight: 300 }));
  assert.ok(heavy.ink.count > regular.ink.count * 1.2);
  assert.ok(Math.abs(light.ink.count - regular.ink.count) < regular.ink.count * 0.05, 'fontWeight wins over bold');

  const box = await measure(text());
  assert.deepEqual([regular.width, regular.height, ...regular.css], [box.width, box.height, `${box.width}px`, `${box.height}px`]);

  const shadowed = await paint(text({ fontColor: [1, 0, 0, 1], shadow: { color: [0, 0, 1, 1], offsetX: 0, offsetY: 5, blur: 0 } }));
  assert.equal(shadowed.red.top - shadowed.blue.top, 5);

  const atlas = await view.page.evaluate(([a, b]) => {
    window.__tavikTitles.paintAtlas([a, b, a], 2, 200, 100);
    const canvas = document.querySelector('canvas');
    const ctx = canvas.getContext('2d');
    const inked = (x, y, w, h) => ctx.getImageData(x, y, w, h).data.some((v, i) => i % 4 === 3 && v > 0);
    return { size: [canvas.width, canvas.height], cells: [inked(0, 0, 200, 100), inked(200, 0, 200, 100), inked(0, 100, 200, 100), inked(200, 100, 200, 100)] };
  }, [text(), text({ content: 'Second' })]);
  assert.deepEqual(atlas, { size: [400, 200], cells: [true, true, true, false] });
});

test('the painted canvas sits at the page\'s top-left corner', async () => {
  await view.page.evaluate((l) => window.__tavikTitles.paint(l), { kind: 'shape', shapeType: 'rectangle', fill: [0, 1, 0, 1], stroke: null, width: 30, height: 20 });
  const image = await view.shot();
  assert.deepEqual(pixel(image, 1, 1), [0, 255, 0, 255]);
  assert.deepEqual(pixel(image, 30, 20), [0, 255, 0, 255]);
  assert.equal(pixel(image, 33, 23)[3], 0);
});

test('text motion: enter, exit and typewriter pieces follow the clock', async () => {
  const moving = (motion, local) => text({ content: 'Hi there', motion, motionClock: { local, duration: 4 } });
  const fade = { enter: { effect: 'fade', unit: 'whole', duration: 1 } };
  const cases = [
    [fade, 0, (ink) => ink === 0],
    [fade, 0.5, (ink, full) => ink > 0 && ink <= full],
    [fade, 2, (ink, full) => ink === full],
  ];
  const full = (await paint(moving(fade, 2))).ink.count;
  for (const [motion, local, check] of cases) {
    const ink = (await paint(moving(motion, local))).ink.count;
    assert.ok(check(ink, full), `${JSON.stringify(motion)} at ${local}: ${ink} of ${full}`);
  }
  const typed = [];
  for (const local of [0.05, 0.3, 0.6, 0.99, 1.5]) {
    typed.push((await paint(moving({ enter: { effect: 'typewriter', unit: 'char', duration: 1 } }, local))).ink.count);
  }
  for (let i = 1; i < typed.length; i += 1) assert.ok(typed[i] >= typed[i - 1], JSON.stringify(typed));
  assert.ok(typed[0] > 0 && typed[0] < typed[4] / 3, JSON.stringify(typed));
  assert.ok(Math.abs(typed[4] - full) <= full * 0.01, 'typed out in full');
  const gone = (await paint(moving({ exit: { effect: 'slide', unit: 'word', duration: 1 } }, 4))).ink.count;
  assert.equal(gone, 0);
  // A motion widens the box by its margin on every side.
  const still = await measure(text({ content: 'Hi there' }));
  const zoomed = await measure(moving({ enter: { effect: 'zoom', unit: 'whole' } }, 0));
  const margin = Math.ceil(40 * 0.5 + Math.max(still.width, still.height) * 0.6 / 2);
  assert.deepEqual([zoomed.width - still.width, zoomed.height - still.height], [2 * margin, 2 * margin]);
});

test('a family name that is no plain identifier still gives a valid font', async () => {
  await measure(text({ fontSize: 100, content: 'wide' }));
  const stack = await measure(text({ fontFamily: '', content: 'wide' }));
  for (const family of ['9Lives;', 'initial', 'a"b\\c']) {
    await measure(text({ fontSize: 100, content: 'wide' }));
    assert.deepEqual(await measure(text({ fontFamily: family, content: 'wide' })), stack, family);
  }
});

test('a paint followed by the runtime\'s frame request shows the painting and the id', async () => {
  const page = await openPage(browser, { width: 400, height: 200 });
  await page.goto(fixtureUrl('text_page.html'));
  const shape = { kind: 'shape', shapeType: 'rectangle', fill: [1, 0, 0, 1], stroke: null, width: 50, height: 30 };
  for (const id of [7, 8]) {
    // The host sends the paint script as the prelude of a frame request at time 0.
    await page.page.evaluate((l) => window.__tavikTitles.paint(l), shape);
    const image = await page.frame(0, id);
    assert.deepEqual(pixel(image, 10, 10), [255, 0, 0, 255]);
    assert.equal(readStrip(image, 400, 200), id);
  }
  await page.close();
});

test('a face that finishes loading replaces the fallback\'s measurements', async () => {
  const layer = text({ fontFamily: 'Late Face', content: 'Hg' });
  const measureAfterLoad = async (measureFirst) => {
    const page = await openPage(browser, { width: 400, height: 200 });
    await page.goto(fixtureUrl('text_page.html'));
    const box = await page.page.evaluate(async ([l, first]) => {
      // Measured while the family is still unknown: the fallback's metrics.
      const early = first ? window.__tavikTitles.measure(l) : null;
      const face = new FontFace('Late Face', 'local("Noto Sans Regular"), local("NotoSans-Regular"), local("Noto Sans Mono")');
      document.fonts.add(face);
      await face.load();
      await document.fonts.ready;
      await new Promise((resolve) => setTimeout(resolve, 50));
      return { early, late: window.__tavikTitles.measure(l) };
    }, [layer, measureFirst]);
    await page.close();
    return box;
  };
  const warm = await measureAfterLoad(true);
  const cold = await measureAfterLoad(false);
  assert.notEqual(warm.early.height, cold.late.height, 'the fallback measures differently');
  assert.deepEqual(warm.late, cold.late);
});
