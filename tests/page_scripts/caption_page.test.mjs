// The caption half of the page script: captions of one frame on the canvas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, fixtureUrl } from './support/browser.mjs';
import { pixel } from './support/png.mjs';

let browser;
let view;
before(async () => {
  browser = await launch();
  view = await openPage(browser, { width: 1280, height: 720 });
  await view.goto(fixtureUrl('text_page.html'));
});
after(async () => { await browser?.close(); });

const at = (x, y, unit = 'px') => ({ type: 'static', value: { x: { unit, value: x }, y: { unit, value: y } } });
const caption = (extra = {}) => ({
  id: '00000000-0000-0000-0000-000000000001', track_id: '00000000-0000-0000-0000-000000000002',
  timeline_in: { num: 0, den: 1 }, timeline_out: { num: 4, den: 1 },
  content: 'Hello', font_family: 'Noto Sans', font_size: 40, font_color: '#ffffffff',
  bold: false, italic: false, underline: false, strikeout: false,
  typography_transform: { scale_x: 100, scale_y: 100, spacing: 0, angle: 0 },
  text_align: 'center', vertical_anchor: 1, stroke: null, shadow: null, background: null,
  position: at(640, 360), ...extra,
});
const frame = (captions, { width = 1280, height = 720 } = {}) => ({ width, height, sequenceWidth: 1280, sequenceHeight: 720, captions });

// Paints a state and reports the boxes of pixels by colour.
const paint = (state) => view.page.evaluate((s) => {
  window.__tavikCaptions.paint(s);
  const canvas = document.querySelector('canvas');
  const { data, width, height } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  const kinds = {
    ink: (r, g, b, a) => a > 100,
    white: (r, g, b, a) => a > 200 && r > 200 && g > 200 && b > 200,
    red: (r, g, b, a) => a > 200 && r > 200 && g < 80 && b < 80,
    green: (r, g, b, a) => a > 200 && g > 200 && r < 80 && b < 80,
    blue: (r, g, b, a) => a > 200 && b > 200 && r < 80 && g < 80,
  };
  const out = { size: [width, height] };
  for (const [name, test] of Object.entries(kinds)) {
    let box = null;
    let count = 0;
    const rows = new Set();
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const i = (y * width + x) * 4;
        if (!test(data[i], data[i + 1], data[i + 2], data[i + 3])) continue;
        count += 1;
        rows.add(y);
        if (!box) box = [x, y, x, y];
        else box = [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)];
      }
    }
    let bands = 0;
    for (let y = 0; y < height; y += 1) if (rows.has(y) && !rows.has(y - 1)) bands += 1;
    out[name] = { box, count, bands };
  }
  return out;
}, state);

const centre = (box) => [(box[0] + box[2]) / 2, box[3]];

test('position: static, keyframed, empty keyframes, percent and pixels', async () => {
  const cases = [
    ['static pixels', at(300, 200), 0, [300, 200]],
    ['static percent', at(25, 50, 'percent'), 0, [320, 360]],
    ['no keyframes', { type: 'animated', keyframes: [] }, 0, [640, 612]],
    ['moving, halfway', {
      type: 'animated',
      keyframes: [
        { time: { num: 1, den: 1 }, value: { x: { unit: 'px', value: 200 }, y: { unit: 'px', value: 300 } }, easing: { kind: 'linear' } },
        { time: { num: 3, den: 1 }, value: { x: { unit: 'px', value: 600 }, y: { unit: 'px', value: 300 } }, easing: { kind: 'linear' } },
      ],
    }, 2, [400, 300]],
    ['moving, held before the first key', {
      type: 'animated',
      keyframes: [
        { time: { num: 1, den: 1 }, value: { x: { unit: 'px', value: 200 }, y: { unit: 'px', value: 300 } }, easing: { kind: 'hold' } },
        { time: { num: 3, den: 1 }, value: { x: { unit: 'px', value: 600 }, y: { unit: 'px', value: 300 } } },
      ],
    }, 0.5, [200, 300]],
    ['hold easing stays until the next key', {
      type: 'animated',
      keyframes: [
        { time: { num: 1, den: 1 }, value: { x: { unit: 'px', value: 200 }, y: { unit: 'px', value: 300 } }, easing: { kind: 'hold' } },
        { time: { num: 3, den: 1 }, value: { x: { unit: 'px', value: 600 }, y: { unit: 'px', value: 300 } } },
      ],
    }, 2.9, [200, 300]],
  ];
  for (const [name, position, local, [x, y]] of cases) {
    const painted = await paint(frame([{ clip: caption({ position, content: 'HHHH' }), local }]));
    const [cx, bottom] = centre(painted.white.box);
    assert.ok(Math.abs(cx - x) <= 3, `${name}: centre ${cx} for ${x}`);
    // Bottom-anchored: the text block ends on the position (glyphs sit a
    // little above it, by the descent and padding).
    assert.ok(bottom <= y && bottom >= y - 20, `${name}: bottom ${bottom} for ${y}`);
  }
});

test('font sizes scale with the canvas and never fall under 10 pixels', async () => {
  const height = async (size, canvasHeight) => {
    const painted = await paint(frame([{ clip: caption({ content: 'HHH', font_size: size }), local: 0 }], { width: 1280 * canvasHeight / 720, height: canvasHeight }));
    return painted.white.box[3] - painted.white.box[1];
  };
  const ten = await height(10, 720);
  assert.ok(Math.abs((await height(20, 360)) - ten) <= 1);
  assert.ok(Math.abs((await height(12, 180)) - ten) <= 1);
  assert.ok((await height(40, 720)) > ten * 3);
});

test('a fixed box shows only the lines that fit and clips to its frame', async () => {
  const three = caption({ content: 'one\ntwo\nthree', font_size: 40, box_width: 600, box_height: 120 });
  const painted = await paint(frame([{ clip: three, local: 0 }]));
  assert.equal(painted.white.bands, 2);
  const free = await paint(frame([{ clip: caption({ content: 'one\ntwo\nthree', font_size: 40 }), local: 0 }]));
  assert.equal(free.white.bands, 3);
});

test('wrapping: a soft wrap width breaks between words, no_wrap keeps one line', async () => {
  const long = 'words that will not fit in a narrow column at all';
  const wrapped = await paint(frame([{ clip: caption({ content: long, wrap_width_percent: 25 }), local: 0 }]));
  assert.ok(wrapped.white.bands >= 3, JSON.stringify(wrapped.white));
  assert.ok(wrapped.white.box[2] - wrapped.white.box[0] <= 320 + 4);
  const single = await paint(frame([{ clip: caption({ content: long, wrap_width_percent: 25, wrap_style: 'no_wrap' }), local: 0 }]));
  assert.equal(single.white.bands, 1);
});

test('karaoke: step colours, a sweep revealing from the left, an Arabic sweep from the right', async () => {
  const karaoke = (content, mode, progress) => caption({
    content, font_size: 80, font_color: '#ff0000ff',
    text_runs: [{
      start_utf16: 0, length_utf16: content.length, font_family: 'Noto Sans', font_size: 80, font_color: '#ff0000ff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0,
      karaoke: { mode, progress, word_start_utf16: 0, word_length_utf16: content.length, secondary_color: '#0000ffff' },
    }],
  });
  const before = await paint(frame([{ clip: karaoke('WWWW', 'step', 0), local: 0 }]));
  assert.deepEqual([before.red.count, before.blue.count > 0], [0, true]);
  const done = await paint(frame([{ clip: karaoke('WWWW', 'step', 1), local: 0 }]));
  assert.deepEqual([done.red.count > 0, done.blue.count], [true, 0]);

  const sweep = await paint(frame([{ clip: karaoke('WWWW', 'sweep', 0.5), local: 0 }]));
  const ink = sweep.ink.box;
  const middle = (ink[0] + ink[2]) / 2;
  assert.ok(sweep.red.box[2] <= middle + 3 && sweep.red.box[0] <= ink[0] + 3, JSON.stringify(sweep));
  assert.ok(sweep.blue.box[0] >= middle - 3, JSON.stringify(sweep));

  const arabic = await paint(frame([{ clip: karaoke('مرحبا بالعالم', 'sweep', 0.5), local: 0 }]));
  const mid = (arabic.ink.box[0] + arabic.ink.box[2]) / 2;
  assert.ok(arabic.red.box[0] >= mid - 3 && arabic.red.box[2] >= arabic.ink.box[2] - 3, JSON.stringify(arabic));
  assert.ok(arabic.blue.box[2] <= mid + 3, JSON.stringify(arabic));
});

test('an outline wider across than down goes through the mask path as an ellipse', async () => {
  const run = (x, y) => caption({
    content: 'I', font_size: 100, font_color: '#ff0000ff', stroke: { color: '#0000ffff', width: 1, position: 'outer' },
    text_runs: [{
      start_utf16: 0, length_utf16: 1, font_family: 'Noto Sans', font_size: 100, font_color: '#ff0000ff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0,
      outline_width_x: x, outline_width_y: y, outline_color: '#0000ffff',
    }],
  });
  const painted = await paint(frame([{ clip: run(2, 8), local: 0 }]));
  const fill = painted.red.box;
  const outline = painted.blue.box;
  const across = ((fill[0] - outline[0]) + (outline[2] - fill[2])) / 2;
  const down = ((fill[1] - outline[1]) + (outline[3] - fill[3])) / 2;
  assert.ok(Math.abs(across - 2) <= 1.5 && Math.abs(down - 8) <= 1.5, JSON.stringify({ across, down }));
});

test('rotation, clips, drawings and stacking order', async () => {
  const flat = await paint(frame([{ clip: caption({ content: 'HHHHHHHH' }), local: 0 }]));
  const turned = await paint(frame([{ clip: caption({ content: 'HHHHHHHH', typography_transform: { scale_x: 100, scale_y: 100, spacing: 0, angle: 90 } }), local: 0 }]));
  const size = (box) => [box[2] - box[0], box[3] - box[1]];
  const [fw, fh] = size(flat.white.box);
  const [tw, th] = size(turned.white.box);
  assert.ok(Math.abs(tw - fh) <= 3 && Math.abs(th - fw) <= 3, JSON.stringify({ flat: [fw, fh], turned: [tw, th] }));

  const rect = (inverse) => ({ play_res_x: 640, play_res_y: 360, shapes: [{ kind: 'rect', inverse, x0: 0, y0: 0, x1: 320, y1: 360 }] });
  const clipped = await paint(frame([{ clip: caption({ content: 'HHHHHHHH', ass_clip: rect(false) }), local: 0 }]));
  assert.ok(clipped.white.box[2] < 640 && clipped.white.box[0] === flat.white.box[0], JSON.stringify(clipped.white));
  const inverse = await paint(frame([{ clip: caption({ content: 'HHHHHHHH', ass_clip: rect(true) }), local: 0 }]));
  assert.ok(inverse.white.box[0] >= 640 && inverse.white.box[2] === flat.white.box[2], JSON.stringify(inverse.white));
  const empty = await paint(frame([{ clip: caption({ ass_clip: { play_res_x: 640, play_res_y: 360, shapes: [{ kind: 'rect', inverse: false, x0: 5, y0: 5, x1: 5, y1: 9 }] } }), local: 0 }]));
  assert.equal(empty.ink.count, 0);

  const square = await paint(frame([{
    clip: caption({
      content: '\u{fffc}', text_align: 'left', position: at(100, 300),
      text_runs: [{
        start_utf16: 0, length_utf16: 1, font_family: 'Noto Sans', font_size: 40, font_color: '#00ff00ff',
        bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0,
        ass_drawing: { scale: 1, baseline_offset: 0, play_res_x: 1280, play_res_y: 720, drawing: 'm 0 0 l 100 0 100 50 0 50' },
      }],
    }),
    local: 0,
  }]));
  assert.deepEqual(size(square.green.box).map((v) => Math.round(v / 2) * 2), [100, 50]);

  const over = await paint(frame([
    { clip: caption({ content: 'HHHH', font_color: '#ff0000ff', font_size: 80 }), local: 0 },
    { clip: caption({ content: 'HHHH', font_color: '#00ff00ff', font_size: 80 }), local: 0 },
  ]));
  assert.deepEqual([over.red.count, over.green.count > 0], [0, true]);
});

test('background box, motion and the canvas at the page corner', async () => {
  const boxed = await paint(frame([{ clip: caption({ content: 'HH', background: { color: '#00ff00ff', padding: 10, corner_radius: 0 } }), local: 0 }]));
  const text = boxed.white.box;
  const back = boxed.green.box;
  assert.ok(back[0] < text[0] - 8 && back[2] > text[2] + 8, JSON.stringify(boxed));

  const faded = (local) => paint(frame([{ clip: caption({ content: 'HHHH', motion: { enter: { effect: 'fade', unit: 'whole', duration: 1 } } }), local }]));
  assert.equal((await faded(0)).ink.count, 0);
  assert.ok((await faded(2)).white.count > 0);

  await paint(frame([{ clip: caption({ content: 'HHHH', position: at(640, 100), font_color: '#00ff00ff' }), local: 0 }]));
  const image = await view.shot();
  assert.equal(image.width, 1280);
  assert.equal(pixel(image, 5, 700)[3], 0);
});

test('blur softens edges and turning about the vertical axis foreshortens', async () => {
  const styled = (fields) => caption({
    content: 'HHHH', font_size: 80,
    text_runs: [{
      start_utf16: 0, length_utf16: 4, font_family: 'Noto Sans', font_size: 80, font_color: '#ffffffff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0, ...fields,
    }],
  });
  const sharp = await paint(frame([{ clip: styled({}), local: 0 }]));
  const soft = await paint(frame([{ clip: styled({ blur_radius: 6 }), local: 0 }]));
  // Faint ink now reaches past the sharp glyphs, while fewer pixels stay fully white.
  const faint = await view.page.evaluate(() => {
    const canvas = document.querySelector('canvas');
    const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
    let count = 0;
    for (let i = 3; i < data.length; i += 4) if (data[i] > 0 && data[i] < 100) count += 1;
    return count;
  });
  assert.ok(faint > 1000, String(faint));
  assert.ok(soft.white.count < sharp.white.count, JSON.stringify([soft.white, sharp.white]));

  const width = (painted) => painted.white.box[2] - painted.white.box[0];
  const turned = await paint(frame([{ clip: styled({ rotation_y: 60 }), local: 0 }]));
  const ratio = width(turned) / width(sharp);
  assert.ok(ratio > 0.35 && ratio < 0.65, `foreshortened to ${ratio}`);
  const tilted = await paint(frame([{ clip: styled({ rotation_x: 60 }), local: 0 }]));
  const tall = (painted) => painted.white.box[3] - painted.white.box[1];
  assert.ok(tall(tilted) < tall(sharp) * 0.7 && Math.abs(width(tilted) - width(sharp)) < width(sharp) * 0.2,
    JSON.stringify([tilted.white.box, sharp.white.box]));
});

test('a background turns in depth with text that all turns alike', async () => {
  const turned = (rotation) => caption({
    content: 'HHHH', font_size: 60, background: { color: '#00ff00ff', padding: 10, corner_radius: 0 },
    text_runs: [{
      start_utf16: 0, length_utf16: 4, font_family: 'Noto Sans', font_size: 60, font_color: '#ffffffff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0, rotation_y: rotation,
    }],
  });
  const flat = await paint(frame([{ clip: turned(0), local: 0 }]));
  const deep = await paint(frame([{ clip: turned(60), local: 0 }]));
  const width = (box) => box[2] - box[0];
  const ratio = width(deep.green.box) / width(flat.green.box);
  assert.ok(ratio > 0.35 && ratio < 0.7, `background foreshortened to ${ratio}`);
  // The text stays on its plate.
  assert.ok(deep.white.box[0] >= deep.green.box[0] && deep.white.box[2] <= deep.green.box[2], JSON.stringify(deep));
});

test('a blurred line turned in depth is blurred and foreshortened at once', async () => {
  const run = (fields) => caption({
    content: 'HHHH', font_size: 80,
    text_runs: [{
      start_utf16: 0, length_utf16: 4, font_family: 'Noto Sans', font_size: 80, font_color: '#ffffffff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0, ...fields,
    }],
  });
  const flat = await paint(frame([{ clip: run({}), local: 0 }]));
  const both = await paint(frame([{ clip: run({ blur_radius: 2, rotation_y: 60 }), local: 0 }]));
  const width = (p) => p.ink.box[2] - p.ink.box[0];
  const ratio = width(both) / width(flat);
  assert.ok(ratio > 0.35 && ratio < 0.7, `foreshortened to ${ratio}`);
  assert.ok(both.white.count < both.ink.count * 0.9, JSON.stringify([both.white, both.ink]));
});
