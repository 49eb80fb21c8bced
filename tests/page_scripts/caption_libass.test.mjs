// Captions compared loosely with libass (through ffmpeg's subtitles filter)
// drawing the same subtitle script: where the text lands, not its exact ink.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { launch, openPage, fixtureUrl } from './support/browser.mjs';
import { decodePng } from './support/png.mjs';

const ffmpeg = (() => {
  try {
    execFileSync('ffmpeg', ['-hide_banner', '-filters'], { stdio: 'pipe' });
    return true;
  } catch (_) {
    return false;
  }
})();

let browser;
let view;
let dir;
before(async () => {
  browser = await launch();
  view = await openPage(browser, { width: 1280, height: 720 });
  await view.goto(fixtureUrl('text_page.html'));
  dir = mkdtempSync(path.join(tmpdir(), 'tavik-libass-'));
});
after(async () => {
  await browser?.close();
  rmSync(dir, { recursive: true, force: true });
});

const SCRIPT = (events) => `[Script Info]
ScriptType: v4.00+
PlayResX: 1280
PlayResY: 720
ScaledBorderAndShadow: yes

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,Noto Sans,48,&H00FFFFFF,&H000000FF,&H00000000,&H00000000,0,0,0,0,100,100,0,0,1,0,0,2,0,0,0,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:05.00,Default,,0,0,0,,${events}
`;

// White ink bounds of a picture (RGBA rows).
const bounds = ({ width, height, rgba }) => {
  let box = null;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      const i = (y * width + x) * 4;
      if (rgba[i + 3] < 200 || rgba[i] < 160) continue;
      box = box ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)] : [x, y, x, y];
    }
  }
  return box;
};

// How the ink leans in depth: the heights of its left and right halves and
// the widths of its top and bottom halves.
const depth = ({ width, height, rgba }) => {
  const inked = (x, y) => rgba[(y * width + x) * 4 + 3] >= 200 && rgba[(y * width + x) * 4] >= 160;
  let box = null;
  for (let y = 0; y < height; y += 1) {
    for (let x = 0; x < width; x += 1) {
      if (inked(x, y)) box = box ? [Math.min(box[0], x), Math.min(box[1], y), Math.max(box[2], x), Math.max(box[3], y)] : [x, y, x, y];
    }
  }
  const midX = (box[0] + box[2]) / 2;
  const midY = (box[1] + box[3]) / 2;
  const span = () => ({ low: Infinity, high: -Infinity });
  const sides = { left: span(), right: span(), top: span(), bottom: span() };
  for (let y = box[1]; y <= box[3]; y += 1) {
    for (let x = box[0]; x <= box[2]; x += 1) {
      if (!inked(x, y)) continue;
      const across = sides[x < midX ? 'left' : 'right'];
      across.low = Math.min(across.low, y);
      across.high = Math.max(across.high, y);
      const down = sides[y < midY ? 'top' : 'bottom'];
      down.low = Math.min(down.low, x);
      down.high = Math.max(down.high, x);
    }
  }
  const size = (side) => side.high - side.low;
  return { left: size(sides.left), right: size(sides.right), top: size(sides.top), bottom: size(sides.bottom) };
};

const libassPicture = (text, seconds) => {
  const file = path.join(dir, 'captions.ass');
  const out = path.join(dir, 'frame.png');
  writeFileSync(file, SCRIPT(text));
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=black:s=1280x720:d=5:r=10',
    '-vf', `subtitles=${file}`, '-ss', String(seconds), '-frames:v', '1', '-y', out], { stdio: 'pipe' });
  return decodePng(readFileSync(out));
};

const libass = (text, seconds) => {
  const file = path.join(dir, 'captions.ass');
  const out = path.join(dir, 'frame.png');
  writeFileSync(file, SCRIPT(text));
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-f', 'lavfi', '-i', 'color=c=black:s=1280x720:d=5:r=10',
    '-vf', `subtitles=${file}`, '-ss', String(seconds), '-frames:v', '1', '-y', out], { stdio: 'pipe' });
  return bounds(decodePng(readFileSync(out)));
};

const oursWith = (measureSource) => (clip, local) => view.page.evaluate(([c, l, source]) => {
  window.__tavikCaptions.paint({ width: 1280, height: 720, sequenceWidth: 1280, sequenceHeight: 720, captions: [{ clip: c, local: l }] });
  const canvas = document.querySelector('canvas');
  const rgba = canvas.getContext('2d').getImageData(0, 0, 1280, 720).data;
  // The same bounds rule as for libass's picture, run in the page.
  return new Function(`return ${source}`)()({ width: 1280, height: 720, rgba });
}, [clip, local, measureSource]);
const ours = oursWith(bounds.toString());
const oursDepth = oursWith(depth.toString());

const px = (x, y) => ({ x: { unit: 'px', value: x }, y: { unit: 'px', value: y } });
const caption = (extra) => ({
  id: '00000000-0000-0000-0000-000000000001', track_id: '00000000-0000-0000-0000-000000000002',
  timeline_in: { num: 0, den: 1 }, timeline_out: { num: 5, den: 1 },
  content: 'HHHH HHHH', font_family: 'Noto Sans', font_size: 48, font_color: '#ffffffff',
  bold: false, italic: false, underline: false, strikeout: false,
  typography_transform: { scale_x: 100, scale_y: 100, spacing: 0, angle: 0 },
  text_align: 'center', vertical_anchor: 1, stroke: null, shadow: null, background: null,
  position: { type: 'static', value: px(640, 400) }, ...extra,
});

const centre = (b) => [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2];
const near = (a, b, tolerance, what) => assert.ok(Math.abs(a - b) <= tolerance, `${what}: ours ${a}, libass ${b}`);

test('positions, moves, rotations and clips land where libass puts them', { skip: !ffmpeg && 'ffmpeg is not installed' }, async () => {
  const cases = [
    ['\\pos', '{\\pos(640,400)}HHHH HHHH', 0, caption({})],
    ['\\move halfway', '{\\move(200,300,1000,300,1000,3000)}HHHH HHHH', 2, caption({
      position: {
        type: 'animated',
        keyframes: [
          { time: { num: 1, den: 1 }, value: px(200, 300), easing: { kind: 'linear' } },
          { time: { num: 3, den: 1 }, value: px(1000, 300), easing: { kind: 'linear' } },
        ],
      },
    })],
    ['\\clip', '{\\pos(640,400)\\clip(0,0,640,720)}HHHH HHHH', 0, caption({
      ass_clip: { play_res_x: 1280, play_res_y: 720, shapes: [{ kind: 'rect', inverse: false, x0: 0, y0: 0, x1: 640, y1: 720 }] },
    })],
  ];
  for (const [name, text, t, clip] of cases) {
    const theirs = libass(text, t);
    const mine = await ours(clip, t);
    assert.ok(theirs && mine, name);
    // Sizes differ (the script's font size is not a CSS size); centres do not.
    const [tx, ty] = centre(name === '\\clip' ? libass('{\\pos(640,400)}HHHH HHHH', 0) : theirs);
    const [mx, my] = centre(name === '\\clip' ? await ours(caption({}), 0) : mine);
    if (name === '\\clip') {
      // Both cut the line inside the clip, a glyph's width from its edge at most.
      for (const box of [mine, theirs]) assert.ok(box[2] < 640 && box[2] > 600, `${name}: ${JSON.stringify(box)}`);
    }
    near(mx, tx, 6, `${name} centre x`);
    near(my, ty, 12, `${name} centre y`);
  }
  // A quarter turn stands the line upright in both.
  const theirs = libass('{\\pos(640,400)\\frz90}HHHH HHHH', 0);
  const mine = await ours(caption({ typography_transform: { scale_x: 100, scale_y: 100, spacing: 0, angle: 90 } }), 0);
  const tall = (b) => (b[3] - b[1]) / (b[2] - b[0]);
  assert.ok(tall(theirs) > 3 && tall(mine) > 3, JSON.stringify({ theirs, mine }));
});

test('turns in depth lean the same way as libass turns them', { skip: !ffmpeg && 'ffmpeg is not installed' }, async () => {
  const turned = (field) => caption({
    content: 'HHHHHHHH', font_size: 80,
    text_runs: [{
      start_utf16: 0, length_utf16: 8, font_family: 'Noto Sans', font_size: 80, font_color: '#ffffffff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0, [field]: 45,
    }],
  });
  const theirsY = depth(libassPicture('{\\pos(640,400)\\fry45}HHHHHHHH', 0));
  const mineY = await oursDepth(turned('rotation_y'), 0);
  assert.ok(theirsY.left > theirsY.right && mineY.left > mineY.right, JSON.stringify({ theirsY, mineY }));
  const theirsX = depth(libassPicture('{\\pos(640,400)\\frx45}HHHHHHHH', 0));
  const mineX = await oursDepth(turned('rotation_x'), 0);
  assert.ok(theirsX.bottom > theirsX.top && mineX.bottom > mineX.top, JSON.stringify({ theirsX, mineX }));
});

test('a turn in the picture plane goes the way libass turns it, flat or in depth', { skip: !ffmpeg && 'ffmpeg is not installed' }, async () => {
  // Which end of the line is higher: the right end rises for a positive turn.
  const ends = (picture) => {
    const { width, height, rgba } = picture;
    let leftmost = null;
    let rightmost = null;
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const i = (y * width + x) * 4;
        if (rgba[i + 3] < 200 || rgba[i] < 160) continue;
        if (!leftmost || x < leftmost[0]) leftmost = [x, y];
        if (!rightmost || x > rightmost[0]) rightmost = [x, y];
      }
    }
    return { leftY: leftmost[1], rightY: rightmost[1] };
  };
  const theirs = ends(libassPicture('{\\pos(640,400)\\frz20}HHHHHHHH', 0));
  assert.ok(theirs.rightY < theirs.leftY, JSON.stringify(theirs));
  for (const extra of [{}, { rotation_y: 0.001 }]) {
    const clip = caption({
      content: 'HHHHHHHH',
      text_runs: [{
        start_utf16: 0, length_utf16: 8, font_family: 'Noto Sans', font_size: 48, font_color: '#ffffffff',
        bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0, angle: 20, ...extra,
      }],
    });
    const mine = await oursWith(ends.toString())(clip, 0);
    assert.ok(mine.rightY < mine.leftY, JSON.stringify({ extra, mine }));
  }
});

test('vector drawings: lines, closed splines and the scale divisor match libass', { skip: !ffmpeg && 'ffmpeg is not installed' }, async () => {
  const drawn = (drawing, scale) => caption({
    content: '\u{fffc}',
    text_runs: [{
      start_utf16: 0, length_utf16: 1, font_family: 'Noto Sans', font_size: 48, font_color: '#ffffffff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0,
      ass_drawing: { scale, baseline_offset: 0, play_res_x: 1280, play_res_y: 720, drawing },
    }],
  });
  const cases = [
    ['m 0 0 l 100 0 100 50 0 50', 1],
    ['m 0 0 s 100 0 100 100 0 100 c', 1],
    ['m 0 0 l 200 0 200 100 0 100', 2],
  ];
  for (const [drawing, scale] of cases) {
    const theirs = libass(`{\\pos(640,400)\\p${scale}}${drawing}`, 0);
    const mine = await ours(drawn(drawing, scale), 0);
    const name = `${drawing} at scale ${scale}`;
    near(mine[0], theirs[0], 2, `${name} left`);
    near(mine[2], theirs[2], 2, `${name} right`);
    near(mine[3] - mine[1], theirs[3] - theirs[1], 2, `${name} height`);
    // A line holding a drawing is 1.2 font sizes tall, which lifts the
    // drawing a little above where libass sets it.
    near(mine[3], theirs[3], 10, `${name} bottom`);
  }
});

test('a karaoke sweep halfway reveals about half the word, as libass does', { skip: !ffmpeg && 'ffmpeg is not installed' }, async () => {
  // Revealed (primary, white) against still to come (secondary, red): the
  // share of the word's width that is revealed.
  const share = (picture) => {
    const { width, height, rgba } = picture;
    let left = Infinity;
    let right = -Infinity;
    let edge = -Infinity;
    for (let y = 0; y < height; y += 1) {
      for (let x = 0; x < width; x += 1) {
        const i = (y * width + x) * 4;
        if (rgba[i + 3] < 200) continue;
        const white = rgba[i] > 200 && rgba[i + 1] > 200 && rgba[i + 2] > 200;
        const red = rgba[i] > 200 && rgba[i + 1] < 80 && rgba[i + 2] < 80;
        if (!white && !red) continue;
        left = Math.min(left, x);
        right = Math.max(right, x);
        if (white) edge = Math.max(edge, x);
      }
    }
    return (edge - left) / (right - left);
  };
  const theirs = share(libassPicture('{\\pos(640,400)\\kf200}HHHHHHHH', 1));
  const mine = await oursWith(share.toString())(caption({
    content: 'HHHHHHHH',
    text_runs: [{
      start_utf16: 0, length_utf16: 8, font_family: 'Noto Sans', font_size: 48, font_color: '#ffffffff',
      bold: false, italic: false, underline: false, strikeout: false, letter_spacing: 0,
      karaoke: { mode: 'sweep', progress: 0.5, word_start_utf16: 0, word_length_utf16: 8, secondary_color: '#ff0000ff' },
    }],
  }), 0);
  near(mine, theirs, 0.06, 'revealed share');
});
