// The title half of the title and caption page script: lays out one title
// layer (text or shape), draws it with the 2-D canvas API onto a canvas
// fixed at the page's top-left corner and reports the painted box. Its
// fonts, line wrapping, text motion poses and the canvas are shared with the
// caption half, which must be loaded after it.
(() => {
  'use strict';

  const SHARED = Symbol.for('tavik.page.shared');
  if (window[SHARED]) return;

  const BASE_PADDING = 2;
  const ITALIC_SHEAR = 0.21255656167002213;
  const EMPTY_LINE_ASCENT_EM = 0.8;
  const EMPTY_LINE_DESCENT_EM = 0.2;
  const EMPTY_CONTENT_HEIGHT_EM = 1.2;
  const STRIKE_RISE = 0.3;
  const STRIKE_THICKNESS = 0.06;
  const UNDERLINE_THICKNESS_EM = 0.055;
  const BOLD_WEIGHT = 700;
  const REGULAR_WEIGHT = 400;
  const ANTIALIAS_PADDING = 1;
  const ADJUSTED_FAMILIES = new Set(['times', 'helvetica', 'courier']);
  const ADJUSTMENT = 0.15;
  const DEFAULT_FONT_STACK = [
    '"Apple SD Gothic Neo"', '"Pretendard"', '"Noto Sans KR"', '"Noto Sans CJK KR"', '"Malgun Gothic"',
    '"Yu Gothic"', 'system-ui', '-apple-system', '"Segoe UI"', 'Roboto', 'Helvetica', 'Arial', 'sans-serif',
  ].join(', ');

  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  const finite = (value, fallback = 0) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
  const positive = (value) => typeof value === 'number' && value > 0;

  // ---------------------------------------------------------------- page elements

  const page = { canvas: null, scratch: null, probe: null };

  const outputCanvas = () => {
    if (!page.canvas) {
      const canvas = document.createElement('canvas');
      canvas.width = 1;
      canvas.height = 1;
      canvas.setAttribute('style', 'position:fixed;left:0;top:0;pointer-events:none');
      canvas.style.width = '1px';
      canvas.style.height = '1px';
      (document.body || document.documentElement).appendChild(canvas);
      page.canvas = canvas;
    }
    return page.canvas;
  };

  const resizeCanvas = (canvas, width, height) => {
    const w = Math.max(1, Math.ceil(finite(width, 1)));
    const h = Math.max(1, Math.ceil(finite(height, 1)));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
      canvas.style.width = `${w}px`;
      canvas.style.height = `${h}px`;
    }
  };

  const context2d = () => outputCanvas().getContext('2d');

  const scratchCanvas = (width, height) => {
    if (!page.scratch) page.scratch = document.createElement('canvas');
    const canvas = page.scratch;
    const w = Math.max(1, Math.ceil(width));
    const h = Math.max(1, Math.ceil(height));
    if (canvas.width !== w || canvas.height !== h) {
      canvas.width = w;
      canvas.height = h;
    }
    const ctx = canvas.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, w, h);
    return { canvas, ctx };
  };

  const probeHeight = (font) => {
    if (!page.probe) {
      const probe = document.createElement('span');
      probe.setAttribute('style', 'position:fixed;left:-99999px;top:0;line-height:normal;white-space:pre');
      probe.textContent = 'Hg';
      (document.body || document.documentElement).appendChild(probe);
      page.probe = probe;
    }
    page.probe.style.font = font;
    page.probe.style.lineHeight = 'normal';
    return page.probe.getBoundingClientRect().height;
  };

  // ---------------------------------------------------------------- fonts and colours

  const CSS_WIDE = new Set(['inherit', 'initial', 'unset', 'revert', 'revert-layer', 'default']);

  const familyList = (family) => {
    const name = typeof family === 'string' ? family.trim() : '';
    if (name === '') return DEFAULT_FONT_STACK;
    // A name that is not a plain identifier would make the whole font
    // string invalid, and the canvas would silently keep its last font.
    const plain = /^-?[A-Za-z_][A-Za-z0-9_-]*$/.test(name) && !CSS_WIDE.has(name.toLowerCase());
    const quoted = plain ? name : `"${name.replace(/["\\\n\r\f]/g, '')}"`;
    return `${quoted}, ${DEFAULT_FONT_STACK}`;
  };

  const fontString = ({ italic, weight, size, family }) => `${italic ? 'italic' : 'normal'} ${weight} ${size}px ${familyList(family)}`;

  const layerWeight = (layer) => (typeof layer.fontWeight === 'number' ? layer.fontWeight : (layer.bold ? BOLD_WEIGHT : REGULAR_WEIGHT));

  const rgba = (color) => {
    const c = Array.isArray(color) ? color : [0, 0, 0, 1];
    const channel = (v) => Math.round(clamp(finite(v), 0, 1) * 255);
    return `rgba(${channel(c[0])}, ${channel(c[1])}, ${channel(c[2])}, ${clamp(finite(c[3], 1), 0, 1)})`;
  };

  const setText = (ctx, font, spacing) => {
    ctx.font = font;
    ctx.letterSpacing = `${finite(spacing)}px`;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';
  };

  const firstFamily = (font) => {
    const stack = font.replace(/^\S+\s+\S+\s+\S+px\s+/, '');
    return stack.split(',')[0].trim().replace(/^["']|["']$/g, '').toLowerCase();
  };

  // Where the platform reports a taller ascent for the classic families,
  // it is corrected the way the native rasteriser corrects it.
  const correctAscent = (font, ascent, descent) => {
    if (!/Mac/.test(navigator.platform || '') || !ADJUSTED_FAMILIES.has(firstFamily(font))) return ascent;
    const guess = Math.round((ascent - ADJUSTMENT * descent) / (1 + ADJUSTMENT));
    for (const base of [guess, guess - 1, guess + 1]) {
      if (base + Math.floor((base + descent) * ADJUSTMENT + 0.5) === ascent) return base;
    }
    return ascent;
  };

  const metricsCache = new Map();
  // Metrics taken while a face was still loading were the fallback's.
  if (document.fonts && typeof document.fonts.addEventListener === 'function') {
    document.fonts.addEventListener('loadingdone', () => metricsCache.clear());
  }
  const lineMetrics = (ctx, font, size, spacing = 0) => {
    const key = `${font}|${spacing}`;
    const cached = metricsCache.get(key);
    if (cached) return cached;
    setText(ctx, font, spacing);
    const m = ctx.measureText('Hg');
    const descent = Number.isFinite(m.fontBoundingBoxDescent) ? m.fontBoundingBoxDescent : EMPTY_LINE_DESCENT_EM * size;
    let ascent = Number.isFinite(m.fontBoundingBoxAscent) ? m.fontBoundingBoxAscent : EMPTY_LINE_ASCENT_EM * size;
    ascent = correctAscent(font, ascent, descent);
    const leading = Math.max(0, probeHeight(font) - ascent - descent);
    const metrics = { ascent, descent, leading };
    if (metricsCache.size > 256) metricsCache.clear();
    metricsCache.set(key, metrics);
    return metrics;
  };

  // ---------------------------------------------------------------- line wrapping

  const BREAK_AFTER = new Set([...'-\u2010\u2011\u2012\u2013\u2014/\\,.;:!?\u2026)']);
  // Units are code points (titles) or graphemes with their style (captions).
  const unitText = (unit) => (typeof unit === 'string' ? unit : String(unit && unit.text));
  const isSpace = (unit) => /^\s+$/u.test(unitText(unit));
  const breaksAfter = (unit) => {
    const text = unitText(unit);
    if (isSpace(text) || BREAK_AFTER.has(text)) return true;
    const code = text.codePointAt(0);
    return (code >= 11904 && code <= 40959) || (code >= 44032 && code <= 55215)
      || (code >= 63744 && code <= 64255) || (code >= 131072 && code <= 262143);
  };
  const trimEnd = (units) => {
    let end = units.length;
    while (end > 0 && isSpace(units[end - 1])) end -= 1;
    return units.slice(0, end);
  };

  // Splits one hard line into lines no wider than maxWidth. `width(units)`
  // measures a run of code points. Lines keep the blanks that end them.
  const wrapUnits = (units, maxWidth, width, style = 'end_of_line') => {
    if (!(maxWidth > 0) || style === 'no_wrap' || units.length === 0) return [units];
    const lines = [];
    let start = 0;
    while (start < units.length) {
      let low = start + 1;
      let high = units.length;
      while (low < high) {
        const mid = Math.ceil((low + high) / 2);
        if (width(units.slice(start, mid)) <= maxWidth) low = mid;
        else high = mid - 1;
      }
      let cut = low;
      if (cut < units.length) {
        for (let i = low - 1; i >= start; i -= 1) {
          if (breaksAfter(units[i]) && i + 1 > start) {
            cut = i + 1;
            break;
          }
        }
      }
      while (cut < units.length && isSpace(units[cut])) cut += 1;
      lines.push(units.slice(start, cut));
      start = cut;
    }
    if (style !== 'end_of_line') balance(lines, width);
    return lines;
  };

  // Moves the last breakable word of a line to the next while that evens
  // the two lines out.
  const balance = (lines, width) => {
    for (let i = 0; i + 1 < lines.length; i += 1) {
      for (let guard = 0; guard < 256; guard += 1) {
        const line = lines[i];
        const next = lines[i + 1];
        const trimmed = trimEnd(line);
        let cut = -1;
        for (let j = trimmed.length - 2; j >= 0; j -= 1) {
          if (breaksAfter(trimmed[j])) {
            cut = j + 1;
            break;
          }
        }
        if (cut <= 0) break;
        const before = Math.abs(width(trimmed) - width(trimEnd(next)));
        const head = line.slice(0, cut);
        const moved = line.slice(cut).concat(next);
        const after = Math.abs(width(trimEnd(head)) - width(trimEnd(moved)));
        if (!(after < before)) break;
        lines[i] = head;
        lines[i + 1] = moved;
      }
    }
  };

  // ---------------------------------------------------------------- text motion poses

  const REST = Object.freeze({ alpha: 1, dx: 0, dy: 0, scale: 1 });
  const combine = (a, b) => ({ alpha: a.alpha * b.alpha, dx: a.dx + b.dx, dy: a.dy + b.dy, scale: a.scale * b.scale });
  const easeOutCubic = (p) => 1 - (1 - p) ** 3;
  const bounceOut = (p) => {
    const n = 7.5625;
    const d = 2.75;
    if (p < 1 / d) return n * p * p;
    if (p < 2 / d) return n * (p -= 1.5 / d) * p + 0.75;
    if (p < 2.5 / d) return n * (p -= 2.25 / d) * p + 0.9375;
    return n * (p -= 2.625 / d) * p + 0.984375;
  };
  const backOut = (p) => {
    const s = 1.70158;
    return 1 + (s + 1) * (p - 1) ** 3 + s * (p - 1) ** 2;
  };

  const STEP_REACH = { zoom: [0, 0.6], drop: [0.8, 0], gather: [1.5, 0], spotlight: [0.08, 0.18] };

  const motionSteps = (motion) => {
    if (!motion || typeof motion !== 'object') return [];
    return ['enter', 'emphasis', 'exit']
      .filter((phase) => motion[phase] && typeof motion[phase] === 'object')
      .map((phase) => ({ phase, effect: String(motion[phase].effect || 'fade'), unit: motion[phase].unit || 'whole', duration: motion[phase].duration }));
  };

  // Enter and exit lengths, shrunk together when they do not fit the clock.
  const stepLengths = (steps, clockDuration) => {
    const length = (step) => (typeof step.duration === 'number' && Number.isFinite(step.duration) ? step.duration : 0.5);
    const enter = steps.find((s) => s.phase === 'enter');
    const exit = steps.find((s) => s.phase === 'exit');
    let enterT = enter ? length(enter) : 0;
    let exitT = exit ? length(exit) : 0;
    const total = enterT + exitT;
    if (total > 0 && total > clockDuration) {
      enterT *= clockDuration / total;
      exitT *= clockDuration / total;
    }
    return { enter: enterT, exit: exitT };
  };

  const progress = (effect, i, n, T, e) => {
    if (T <= 0) return e >= 0 ? 1 : 0;
    if (n <= 1 || effect === 'gather') {
      if (effect === 'typewriter') return e >= 0 ? 1 : 0;
      return clamp(e / T, 0, 1);
    }
    const window_ = effect === 'typewriter' ? T / n : T * 0.5;
    const start = ((T - window_) * i) / (n - 1);
    if (effect === 'typewriter') return e >= start ? 1 : 0;
    return clamp((e - start) / window_, 0, 1);
  };

  const arrival = (effect, p, i, n) => {
    const c = easeOutCubic(p);
    switch (effect) {
      case 'zoom': return { ...REST, scale: 1.6 - 0.6 * c };
      case 'drop': return { ...REST, dy: -0.8 * (1 - bounceOut(p)) };
      case 'gather': return { ...REST, dx: (n > 1 ? (2 * i) / (n - 1) - 1 : 0) * 1.5 * (1 - c) };
      case 'slide': return { ...REST, alpha: c, dy: (1 - c) * 0.5 };
      case 'pop': return { ...REST, alpha: clamp(4 * p, 0, 1), scale: Math.max(0, backOut(p)) };
      case 'typewriter': return { ...REST, alpha: p > 0 ? 1 : 0 };
      default: return { ...REST, alpha: c };
    }
  };

  const emphasis = (step, local, clockDuration, i, n) => {
    const cycle = positive(step.duration) ? step.duration : 1.2;
    switch (step.effect) {
      case 'pulse': {
        const phase = n > 1 ? i / n : 0;
        return { ...REST, scale: 1 + 0.08 * (0.5 - 0.5 * Math.cos(2 * Math.PI * (local / cycle - phase))) };
      }
      case 'wave': return { ...REST, dy: -0.12 * Math.sin(2 * Math.PI * (local / cycle - 0.1 * i)) };
      case 'spotlight': {
        const along = clockDuration > 0 ? (local / clockDuration) * Math.max(1, n) - i : -1;
        const bump = along >= 0 && along <= 1 ? Math.sin(Math.PI * along) : 0;
        return { ...REST, dy: -0.08 * bump, scale: 1 + 0.18 * bump };
      }
      default: return REST;
    }
  };

  // The motion of one layer at its clock. `pose(unit, i, n)` is the pose of
  // piece i of n for the steps of that unit ("whole" for the layer itself).
  const motionAt = (motion, clock) => {
    const steps = motionSteps(motion);
    const local = finite(clock?.local);
    const duration = finite(clock?.duration);
    const lengths = stepLengths(steps, duration);
    const stepPose = (step, i, n) => {
      if (step.phase === 'emphasis') return emphasis(step, local, duration, i, n);
      const T = lengths[step.phase];
      if (step.phase === 'enter') return arrival(step.effect, progress(step.effect, i, n, T, local), i, n);
      return arrival(step.effect, 1 - progress(step.effect, i, n, T, local - (duration - T)), i, n);
    };
    const piecesMove = steps.some((step) => step.unit === 'word' || step.unit === 'char');
    let backdrop = 1;
    for (const step of steps) {
      if (step.phase === 'emphasis' || step.unit === 'whole' || ['zoom', 'drop', 'gather'].includes(step.effect)) continue;
      const T = lengths[step.phase];
      const elapsed = step.phase === 'enter' ? local : duration - local;
      backdrop *= T > 0 ? clamp(elapsed / (T * 0.5), 0, 1) : 1;
    }
    return {
      steps,
      active: steps.length > 0,
      piecesMove,
      byChar: steps.some((step) => step.unit === 'char'),
      backdrop: piecesMove ? backdrop : 1,
      whole: () => steps.filter((s) => s.unit === 'whole').reduce((pose, s) => combine(pose, stepPose(s, 0, 1)), REST),
      piece: (word, words, char, chars) => steps.filter((s) => s.unit !== 'whole').reduce((pose, s) => (
        combine(pose, s.unit === 'char' ? stepPose(s, char, chars) : stepPose(s, word, words))), REST),
    };
  };

  const motionReach = (motion) => {
    let em = 0.5;
    let scale = 0.1;
    for (const step of motionSteps(motion)) {
      const reach = STEP_REACH[step.effect];
      if (reach) {
        em = Math.max(em, reach[0]);
        scale = Math.max(scale, reach[1]);
      }
    }
    return { em, scale };
  };

  const graphemes = (text) => {
    if (typeof Intl === 'object' && typeof Intl.Segmenter === 'function') {
      return [...new Intl.Segmenter(undefined, { granularity: 'grapheme' }).segment(text)].map((s) => s.segment);
    }
    return [...text];
  };

  // Pieces of the lines of a layer: runs of graphemes that move together,
  // with their word and character numbers across all lines.
  const linePieces = (lines, byChar) => {
    let word = 0;
    let char = 0;
    const all = lines.map((text) => {
      const pieces = [];
      let offset = 0;
      let current = null;
      let inWord = false;
      for (const g of graphemes(text)) {
        const start = offset;
        offset += g.length;
        if (/^\s+$/u.test(g)) {
          if (inWord) word += 1;
          inWord = false;
          current = null;
          continue;
        }
        inWord = true;
        if (byChar || !current) {
          current = { start, end: offset, word, char };
          pieces.push(current);
        } else {
          current.end = offset;
        }
        char += 1;
      }
      if (inWord) word += 1;
      return pieces;
    });
    return { lines: all, words: word, chars: char };
  };

  // ---------------------------------------------------------------- title text layout

  const strokesOf = (layer) => [layer.stroke, ...(Array.isArray(layer.extraStrokes) ? layer.extraStrokes : [])]
    .filter((s) => s && typeof s === 'object' && positive(s.width));

  const shadowReach = (shadow) => (shadow ? finite(shadow.blur) + Math.max(Math.abs(finite(shadow.offsetX)), Math.abs(finite(shadow.offsetY))) : 0);

  const layoutTitle = (ctx, layer) => {
    const size = finite(layer.fontSize, 16);
    const font = fontString({ italic: Boolean(layer.italic), weight: layerWeight(layer), size, family: layer.fontFamily });
    const spacing = finite(layer.letterSpacing);
    const metrics = lineMetrics(ctx, font, size, spacing);
    setText(ctx, font, spacing);
    const measure = (units) => ctx.measureText(units.join('')).width;
    const strokes = strokesOf(layer);
    const largest = strokes.reduce((m, s) => Math.max(m, s.width), 0);
    let padding = Math.ceil(Math.max(largest + shadowReach(layer.shadow), layer.background ? finite(layer.background.padding) : 0)) + BASE_PADDING;
    const content = typeof layer.content === 'string' ? layer.content : '';
    const wrapped = positive(layer.boxWidth) || positive(layer.wrapWidth) || content.includes('\n');
    const lines = [];
    let width;
    let height;
    let alignWidth = 0;
    let multiplier = 1;
    if (!wrapped) {
      const lineWidth = measure([content]);
      const italicExtra = layer.italic ? Math.ceil(Math.max(metrics.ascent, metrics.descent) * ITALIC_SHEAR) : 0;
      lines.push({ text: content, width: lineWidth, ...metrics, empty: content === '' });
      width = Math.max(1, Math.ceil(lineWidth) + 2 * padding + 2 * italicExtra);
      height = Math.max(1, Math.ceil(metrics.ascent + metrics.descent + metrics.leading) + 2 * padding);
    } else {
      const em = size;
      const wrapWidth = positive(layer.boxWidth) ? layer.boxWidth : (positive(layer.wrapWidth) ? layer.wrapWidth : null);
      const effective = wrapWidth === null ? null : Math.max(wrapWidth, em);
      multiplier = positive(layer.lineHeight) ? layer.lineHeight : 1;
      let sum = 0;
      for (const segment of content.split('\n')) {
        if (segment === '') {
          lines.push({ text: '', width: 0, ascent: EMPTY_LINE_ASCENT_EM * em, descent: EMPTY_LINE_DESCENT_EM * em, leading: 0, empty: true, advance: em * multiplier });
          sum += em * multiplier;
          continue;
        }
        for (const units of wrapUnits([...segment], effective, measure)) {
          const advance = (metrics.ascent + metrics.descent + metrics.leading) * multiplier;
          lines.push({ text: units.join(''), width: measure(trimEnd(units)), ...metrics, empty: false, advance });
          sum += advance;
        }
      }
      if (lines.length === 0) sum = EMPTY_CONTENT_HEIGHT_EM * em;
      const widest = lines.reduce((m, line) => Math.max(m, line.width), 0);
      alignWidth = positive(layer.boxWidth) ? effective : Math.max(widest, em);
      const textHeight = positive(layer.boxHeight) ? Math.max(1, layer.boxHeight) : sum;
      width = Math.max(1, Math.ceil(alignWidth) + 2 * padding);
      height = Math.max(1, Math.ceil(textHeight) + 2 * padding);
    }
    let anchorX = width * finite(layer.anchorX);
    let anchorY = height * finite(layer.anchorY);
    let margin = 0;
    if (motionSteps(layer.motion).length > 0 && layer.motionClock && typeof layer.motionClock === 'object') {
      const reach = motionReach(layer.motion);
      margin = Math.ceil(size * reach.em + (Math.max(width, height) * reach.scale) / 2);
      if (margin > 0) {
        width += 2 * margin;
        height += 2 * margin;
        anchorX += margin;
        anchorY += margin;
        padding += margin;
      }
    }
    return { font, size, spacing, metrics, strokes, padding, wrapped, lines, width, height, anchorX, anchorY, alignWidth, multiplier, margin };
  };

  // ---------------------------------------------------------------- title text painting

  const roundedRect = (ctx, x, y, w, h, radius) => {
    const r = Math.min(finite(radius), w / 2, h / 2);
    ctx.beginPath();
    if (r > 0 && typeof ctx.roundRect === 'function') ctx.roundRect(x, y, w, h, r);
    else ctx.rect(x, y, w, h);
  };

  const strokePosition = (stroke) => (stroke.position === 'inner' || stroke.position === 'outer' ? stroke.position : 'center');

  // Draws glyph runs of one line with its strokes and decorations. `runs`
  // are [text, x, pose] with x from the line's origin; the context is at the
  // origin (x, baseline).
  const drawGlyphs = (ctx, layout, layer, runs) => {
    const { strokes, metrics, size } = layout;
    const outer = strokes.filter((s) => strokePosition(s) === 'outer');
    const others = strokes.filter((s) => strokePosition(s) !== 'outer');
    const each = (draw) => {
      for (const [text, x, width, pose] of runs) {
        ctx.save();
        if (pose) {
          const cx = x + width / 2;
          const cy = (metrics.descent - metrics.ascent) / 2;
          ctx.globalAlpha *= pose.alpha;
          ctx.translate(cx + pose.dx * size, cy + pose.dy * size);
          ctx.scale(pose.scale, pose.scale);
          ctx.translate(-cx, -cy);
        }
        if (layer.italic) ctx.transform(1, 0, -ITALIC_SHEAR, 1, 0, 0);
        draw(text, x, width);
        ctx.restore();
      }
    };
    for (const stroke of [...outer].reverse()) {
      each((text, x) => {
        ctx.lineJoin = 'round';
        ctx.lineWidth = stroke.width * 2;
        ctx.strokeStyle = rgba(stroke.color);
        ctx.strokeText(text, x, 0);
      });
    }
    if (outer.length > 0) {
      each((text, x) => {
        ctx.globalCompositeOperation = 'destination-out';
        ctx.fillStyle = '#000';
        ctx.fillText(text, x, 0);
      });
    }
    each((text, x) => {
      ctx.fillStyle = rgba(layer.fontColor);
      ctx.fillText(text, x, 0);
    });
    for (const stroke of [...others].reverse()) {
      each((text, x) => {
        ctx.lineJoin = 'miter';
        ctx.lineWidth = stroke.width;
        ctx.strokeStyle = rgba(stroke.color);
        ctx.strokeText(text, x, 0);
      });
    }
    if (layer.underline || layer.strikeout) {
      each((text, x, width) => {
        ctx.fillStyle = rgba(layer.fontColor);
        if (layer.underline) {
          const thickness = Math.max(1, size * UNDERLINE_THICKNESS_EM);
          ctx.fillRect(x, thickness, width, thickness);
        }
        if (layer.strikeout) {
          const thickness = Math.max(1, metrics.ascent * STRIKE_THICKNESS);
          ctx.fillRect(x, -metrics.ascent * STRIKE_RISE - thickness, width, thickness);
        }
      });
    }
  };

  const paintTitleText = (ctx, layer) => {
    const layout = layoutTitle(ctx, layer);
    const { canvas: scratch, ctx: sctx } = scratchCanvas(layout.width, layout.height);
    const motion = layer.motionClock && typeof layer.motionClock === 'object' ? motionAt(layer.motion, layer.motionClock) : motionAt(null, null);
    const pieces = motion.piecesMove ? linePieces(layout.lines.map((line) => line.text), motion.byChar) : null;
    let top = layout.padding;
    layout.lines.forEach((line, index) => {
      if (!line.empty) {
        let offset = 0;
        if (layout.wrapped) {
          const slack = Math.max(0, layout.alignWidth - line.width);
          if (layer.textAlign === 'center') offset = slack / 2;
          else if (layer.textAlign === 'right') offset = slack;
        }
        const x = layout.padding + offset + (layer.italic ? Math.max(line.ascent, line.descent) * ITALIC_SHEAR : 0);
        const baseline = top + line.ascent;
        sctx.save();
        sctx.translate(x, baseline);
        setText(sctx, layout.font, layout.spacing);
        let runs;
        if (pieces) {
          runs = [];
          for (const piece of pieces.lines[index]) {
            const pose = motion.piece(piece.word, pieces.words, piece.char, pieces.chars);
            if (!(pose.alpha > 0) || !(pose.scale > 0)) continue;
            const text = line.text.slice(piece.start, piece.end);
            const px = piece.start > 0 ? sctx.measureText(line.text.slice(0, piece.start)).width : 0;
            runs.push([text, px, sctx.measureText(text).width, pose]);
          }
        } else {
          runs = [[line.text, 0, line.width, null]];
        }
        drawGlyphs(sctx, layout, layer, runs);
        sctx.restore();
      }
      top += layout.wrapped ? (line.advance ?? (line.ascent + line.descent + line.leading) * layout.multiplier) : 0;
    });

    ctx.save();
    const whole = motion.whole();
    const cx = layout.width / 2;
    const cy = layout.height / 2;
    ctx.globalAlpha *= whole.alpha;
    ctx.translate(cx + whole.dx * layout.size, cy + whole.dy * layout.size);
    ctx.scale(whole.scale, whole.scale);
    ctx.translate(-cx, -cy);
    if (whole.alpha > 0 && whole.scale > 0) {
      const background = layer.background;
      if (background && typeof background === 'object') {
        const m = layout.margin;
        ctx.save();
        ctx.globalAlpha *= motion.backdrop;
        ctx.fillStyle = rgba(background.color);
        roundedRect(ctx, m, m, layout.width - 2 * m, layout.height - 2 * m, finite(background.radius));
        ctx.fill();
        ctx.restore();
      }
      const shadow = layer.shadow;
      if (shadow && typeof shadow === 'object') {
        ctx.shadowColor = rgba(shadow.color);
        ctx.shadowBlur = Math.max(0, finite(shadow.blur));
        ctx.shadowOffsetX = finite(shadow.offsetX);
        ctx.shadowOffsetY = -finite(shadow.offsetY);
      }
      ctx.drawImage(scratch, 0, 0);
    }
    ctx.restore();
    return layout;
  };

  // ---------------------------------------------------------------- shapes

  const shapePadding = (layer) => {
    const stroke = layer.stroke && positive(layer.stroke.width) ? layer.stroke : null;
    let outward = 0;
    if (stroke && strokePosition(stroke) === 'center') outward = stroke.width / 2;
    else if (stroke && strokePosition(stroke) === 'outer') outward = stroke.width;
    return Math.ceil(outward + ANTIALIAS_PADDING);
  };

  const shapeBox = (layer) => {
    const padding = shapePadding(layer);
    const width = Math.max(1, Math.ceil(finite(layer.width) + 2 * padding));
    const height = Math.max(1, Math.ceil(finite(layer.height) + 2 * padding));
    return { width, height, anchorX: width / 2, anchorY: height / 2, padding };
  };

  const shapePath = (layer, padding) => {
    const path = new Path2D();
    const w = Math.max(0, finite(layer.width));
    const h = Math.max(0, finite(layer.height));
    if (layer.shapeType === 'ellipse') path.ellipse(padding + w / 2, padding + h / 2, w / 2, h / 2, 0, 0, Math.PI * 2);
    else path.rect(padding, padding, w, h);
    return path;
  };

  const paintShape = (ctx, layer) => {
    const box = shapeBox(layer);
    const path = shapePath(layer, box.padding);
    if (Array.isArray(layer.fill)) {
      ctx.fillStyle = rgba(layer.fill);
      ctx.fill(path);
    }
    const stroke = layer.stroke;
    if (stroke && positive(stroke.width)) {
      const position = strokePosition(stroke);
      ctx.save();
      ctx.strokeStyle = rgba(stroke.color);
      if (position === 'center') {
        ctx.lineWidth = stroke.width;
      } else {
        ctx.lineWidth = stroke.width * 2;
        if (position === 'inner') {
          ctx.clip(path, 'nonzero');
        } else {
          const outside = new Path2D();
          outside.rect(0, 0, box.width, box.height);
          outside.addPath(path);
          ctx.clip(outside, 'evenodd');
        }
      }
      ctx.stroke(path);
      ctx.restore();
    }
    return box;
  };

  // ---------------------------------------------------------------- entry points

  const EMPTY_BOX = Object.freeze({ width: 0, height: 0, anchorX: 0, anchorY: 0 });

  const measureWith = (ctx, layer) => {
    if (!layer || typeof layer !== 'object') return { ...EMPTY_BOX };
    if (layer.kind === 'shape') {
      const { width, height, anchorX, anchorY } = shapeBox(layer);
      return { width, height, anchorX, anchorY };
    }
    const { width, height, anchorX, anchorY } = layoutTitle(ctx, layer);
    return { width, height, anchorX, anchorY };
  };

  const paintLayer = (ctx, layer) => {
    if (!layer || typeof layer !== 'object') return;
    ctx.save();
    if (layer.kind === 'shape') paintShape(ctx, layer);
    else paintTitleText(ctx, layer);
    ctx.restore();
  };

  const measure = (layer) => {
    const ctx = context2d();
    if (!ctx) return { ...EMPTY_BOX };
    return measureWith(ctx, layer);
  };

  const paint = (layer) => {
    const canvas = outputCanvas();
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const box = measureWith(ctx, layer);
    resizeCanvas(canvas, box.width, box.height);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    paintLayer(ctx, layer);
  };

  const paintAtlas = (layers, columns, cellWidth, cellHeight) => {
    const list = Array.isArray(layers) ? layers : [];
    const cols = Math.max(1, Math.floor(finite(columns, 1)));
    const cw = Math.max(1, finite(cellWidth, 1));
    const ch = Math.max(1, finite(cellHeight, 1));
    const canvas = outputCanvas();
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    resizeCanvas(canvas, cols * cw, Math.max(1, Math.ceil(list.length / cols)) * ch);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    list.forEach((layer, i) => {
      const box = measureWith(ctx, layer);
      ctx.save();
      ctx.translate((i % cols) * cw, Math.floor(i / cols) * ch);
      ctx.beginPath();
      ctx.rect(0, 0, Math.ceil(box.width), Math.ceil(box.height));
      ctx.clip();
      paintLayer(ctx, layer);
      ctx.restore();
    });
  };

  Object.defineProperty(window, SHARED, {
    value: Object.freeze({
      outputCanvas, resizeCanvas, familyList, fontString, lineMetrics, setText, rgba, correctAscent,
      wrapUnits, trimEnd, breaksAfter, motionAt, motionSteps, linePieces, graphemes, roundedRect,
      constants: Object.freeze({ BASE_PADDING, ITALIC_SHEAR, UNDERLINE_THICKNESS_EM }),
    }),
  });
  window.__tavikTitles = Object.freeze({ measure, paint, paintAtlas });
})();
