// The caption half of the title and caption page script: draws every caption
// of one frame onto the shared canvas with the 2-D canvas API, following the
// caption model's styling and the subtitle features it keeps (position and
// move keyframes, rotation about an origin with perspective, clips, vector
// drawings, blur). Loaded after the title half, whose helpers it uses.
(() => {
  'use strict';

  const shared = window[Symbol.for('tavik.page.shared')];
  if (!shared || window.__tavikCaptions) return;

  const CAPTION_DEFAULT_X_PCT = 50;
  const CAPTION_DEFAULT_Y_PCT = 85;
  const MIN_FONT_SIZE_PX = 10;
  const LINE_HEIGHT_MULTIPLIER = 1.2;
  const FALLBACK_ASCENT_EM = 1;
  const FALLBACK_DESCENT_EM = 0.2;
  const MEASURE_CACHE_MAX = 512;
  const BASE_PADDING_PX = 2;
  const FIT_SLACK_PX = 0.01;
  const GLYPH_MIDDLE_EM = -0.35;
  const GAUSSIAN_PASSES = 3;
  const LIBASS_CAMERA_DISTANCE = 20000 / 64;
  const UNDERLINE_EM = 0.055;
  const STRIKE_EM = 0.32;

  const clamp = (value, low, high) => Math.min(high, Math.max(low, value));
  const finite = (value, fallback = 0) => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
  const given = (value) => value !== undefined && value !== null;
  const seconds = (time) => {
    if (typeof time === 'number') return finite(time);
    if (!time || typeof time !== 'object') return 0;
    const den = Number(time.den);
    return den === 0 || !Number.isFinite(den) ? 0 : finite(Number(time.num) / den);
  };

  // ---------------------------------------------------------------- colours

  const parseColor = (text, fallback = [0, 0, 0, 1]) => {
    if (typeof text !== 'string') return fallback;
    const hex = /^#([0-9a-f]{3,8})$/i.exec(text.trim());
    if (!hex) return fallback;
    let h = hex[1];
    if (h.length === 3 || h.length === 4) h = [...h].map((c) => c + c).join('');
    if (h.length !== 6 && h.length !== 8) return fallback;
    const v = (i) => Number.parseInt(h.slice(i, i + 2), 16);
    return [v(0), v(2), v(4), h.length === 8 ? v(6) / 255 : 1];
  };
  const css = ([r, g, b, a], alpha = 1) => `rgba(${r}, ${g}, ${b}, ${clamp(a * alpha, 0, 1)})`;

  // ---------------------------------------------------------------- position

  const bezier = (x1, y1, x2, y2, p) => {
    const cx1 = clamp(x1, 0, 1);
    const cx2 = clamp(x2, 0, 1);
    const at = (a, b, t) => 3 * a * t * (1 - t) ** 2 + 3 * b * t * t * (1 - t) + t ** 3;
    let low = 0;
    let high = 1;
    for (let i = 0; i < 40; i += 1) {
      const mid = (low + high) / 2;
      if (at(cx1, cx2, mid) < p) low = mid;
      else high = mid;
    }
    return at(y1, y2, (low + high) / 2);
  };

  const ease = (easing, p) => {
    const kind = easing && typeof easing === 'object' ? easing.kind : easing;
    switch (kind) {
      case 'easeIn': return bezier(0.42, 0, 1, 1, p);
      case 'easeOut': return bezier(0, 0, 0.58, 1, p);
      case 'easeInOut': return bezier(0.42, 0, 0.58, 1, p);
      case 'hold': return p >= 1 ? 1 : 0;
      case 'bezierCurve': return bezier(finite(easing.x1), finite(easing.y1), finite(easing.x2, 1), finite(easing.y2, 1), p);
      default: return p;
    }
  };

  const dimension = (value) => {
    if (typeof value === 'number') return { unit: 'px', value };
    if (Array.isArray(value)) return { unit: value[0] === 'percent' ? 'percent' : 'px', value: finite(Number(value[1])) };
    if (value && typeof value === 'object') return { unit: value.unit === 'percent' ? 'percent' : 'px', value: finite(Number(value.value)) };
    return null;
  };
  const toPixels = (dim, size) => (dim.unit === 'percent' ? (dim.value / 100) * size : dim.value);

  const positionValue = (value) => {
    if (!value || typeof value !== 'object') return null;
    const x = dimension(value.x);
    const y = dimension(value.y);
    return x && y ? { x, y } : null;
  };

  const keyframeOf = (key) => {
    if (Array.isArray(key)) return { time: seconds(key[0]), value: positionValue(key[1]), easing: key[2] };
    if (!key || typeof key !== 'object') return null;
    return { time: seconds(key.time), value: positionValue(key.value), easing: key.easing };
  };

  const axis = (a, b, p, e, size) => {
    if (a.unit === b.unit) return toPixels({ unit: a.unit, value: a.value + (b.value - a.value) * e }, size);
    return toPixels(p >= 1 ? b : a, size);
  };

  // The caption's position at `local` seconds, in sequence pixels; null when
  // it has no value.
  const samplePosition = (position, local, width, height) => {
    if (!position || typeof position !== 'object') return null;
    let value = null;
    if (position.type === 'animated' || Array.isArray(position.keyframes)) {
      const keys = (Array.isArray(position.keyframes) ? position.keyframes : []).map(keyframeOf).filter((k) => k && k.value);
      if (keys.length === 0) return null;
      if (local <= keys[0].time) value = keys[0].value;
      else if (local >= keys[keys.length - 1].time) value = keys[keys.length - 1].value;
      else {
        let i = 0;
        while (i + 1 < keys.length && !(local < keys[i + 1].time)) i += 1;
        const from = keys[i];
        const to = keys[i + 1];
        if (!(to.time > from.time)) return { x: toPixels(to.value.x, width), y: toPixels(to.value.y, height) };
        const p = clamp((local - from.time) / (to.time - from.time), 0, 1);
        const e = ease(from.easing, p);
        return { x: axis(from.value.x, to.value.x, p, e, width), y: axis(from.value.y, to.value.y, p, e, height) };
      }
    } else {
      value = positionValue(position.type === 'static' ? position.value : position);
    }
    return value ? { x: toPixels(value.x, width), y: toPixels(value.y, height) } : null;
  };

  // ---------------------------------------------------------------- vector drawings

  const toFixed = (text) => {
    const v = Number.parseFloat(text) * 64;
    if (!Number.isFinite(v)) return 0;
    let r = Math.round(v);
    if (Math.abs(v % 1) === 0.5) r = 2 * Math.round(v / 2);
    return clamp(r, -2147483648, 2147483647);
  };

  // Parses the drawing command language into contours of path commands in
  // drawing units, with their bounds.
  const parseDrawing = (text, scale) => {
    const divisor = 2 ** (Math.max(1, Math.floor(finite(scale, 1))) - 1) * 64;
    const tokens = String(text || '').match(/[mnlbspc]|[-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?/gi) || [];
    const ops = [];
    let command = null;
    let numbers = [];
    let current = [0, 0];
    let spline = null;
    const bounds = { minX: Infinity, minY: Infinity, maxX: -Infinity, maxY: -Infinity };
    const grow = ([x, y]) => {
      bounds.minX = Math.min(bounds.minX, x);
      bounds.minY = Math.min(bounds.minY, y);
      bounds.maxX = Math.max(bounds.maxX, x);
      bounds.maxY = Math.max(bounds.maxY, y);
    };
    const flushSpline = (closed) => {
      if (!spline || spline.length < 4) {
        spline = null;
        return;
      }
      const points = closed ? spline.concat(spline.slice(0, 3)) : spline;
      for (let i = 0; i + 3 < points.length; i += 1) {
        const [p0, p1, p2, p3] = points.slice(i, i + 4);
        const mix = (a, b, c, wa, wb, wc, d) => [(a[0] * wa + b[0] * wb + c[0] * wc) / d, (a[1] * wa + b[1] * wb + c[1] * wc) / d];
        const b0 = mix(p0, p1, p2, 1, 4, 1, 6);
        const b1 = mix(p1, p2, p2, 2, 1, 0, 3);
        const b2 = mix(p1, p2, p2, 1, 2, 0, 3);
        const b3 = mix(p1, p2, p3, 1, 4, 1, 6);
        if (i === 0) ops.push(['L', ...b0]);
        ops.push(['C', ...b1, ...b2, ...b3]);
        current = b3;
      }
      spline = null;
    };
    const take = () => {
      const points = [];
      for (let i = 0; i + 1 < numbers.length; i += 2) points.push([toFixed(numbers[i]) / divisor, toFixed(numbers[i + 1]) / divisor]);
      numbers = [];
      return points;
    };
    const run = () => {
      const points = take();
      if (command === 'm' || command === 'n') {
        if (points.length) {
          flushSpline(false);
          current = points[points.length - 1];
          ops.push([command === 'm' ? 'M' : 'N', ...points[0]]);
          grow(points[0]);
          for (const p of points.slice(1)) {
            ops.push(['L', ...p]);
            grow(p);
          }
        }
      } else if (command === 'l') {
        for (const p of points) {
          ops.push(['L', ...p]);
          grow(p);
          current = p;
        }
      } else if (command === 'b') {
        for (let i = 0; i + 2 < points.length; i += 3) {
          ops.push(['C', ...points[i], ...points[i + 1], ...points[i + 2]]);
          points.slice(i, i + 3).forEach(grow);
          current = points[i + 2];
        }
      } else if (command === 's') {
        spline = [current, ...points];
        points.forEach(grow);
      } else if (command === 'p') {
        if (spline) spline.push(...points);
        points.forEach(grow);
      }
    };
    for (const token of tokens) {
      const lower = token.toLowerCase();
      if (/^[mnlbspc]$/.test(lower)) {
        run();
        if (lower !== 's' && lower !== 'p' && lower !== 'c') flushSpline(false);
        if (lower === 'c') flushSpline(true);
        command = lower;
      } else {
        numbers.push(token);
      }
    }
    run();
    flushSpline(false);
    if (!Number.isFinite(bounds.minX)) return { ops, bounds: { minX: 0, minY: 0, maxX: 0, maxY: 0 }, empty: true };
    return { ops, bounds, empty: false };
  };

  // A Path2D of parsed drawing ops mapped by (x, y) => [x', y'].
  const drawingPath = (drawing, map) => {
    const path = new Path2D();
    let open = false;
    for (const op of drawing.ops) {
      if (op[0] === 'M' || op[0] === 'N') {
        if (open && op[0] === 'M') path.closePath();
        path.moveTo(...map(op[1], op[2]));
        open = true;
      } else if (op[0] === 'L') {
        if (open) path.lineTo(...map(op[1], op[2]));
        else {
          path.moveTo(...map(op[1], op[2]));
          open = true;
        }
      } else if (op[0] === 'C') {
        path.bezierCurveTo(...map(op[1], op[2]), ...map(op[3], op[4]), ...map(op[5], op[6]));
      }
    }
    if (open) path.closePath();
    return path;
  };

  // ---------------------------------------------------------------- paint styles

  const strokeOf = (stroke) => (stroke && typeof stroke === 'object' && finite(stroke.width) > 0
    ? { color: parseColor(stroke.color), x: finite(stroke.width), y: finite(stroke.width) } : null);
  const shadowOf = (shadow) => (shadow && typeof shadow === 'object'
    ? { color: parseColor(shadow.color), blur: finite(shadow.blur), x: finite(shadow.offset_x), y: finite(shadow.offset_y) } : null);

  const clipStyle = (clip) => {
    const tt = clip.typography_transform && typeof clip.typography_transform === 'object' ? clip.typography_transform : {};
    return {
      family: clip.font_family,
      size: finite(clip.font_size, 16),
      color: parseColor(clip.font_color, [255, 255, 255, 1]),
      bold: Boolean(clip.bold),
      italic: Boolean(clip.italic),
      underline: Boolean(clip.underline),
      strikeout: Boolean(clip.strikeout),
      spacing: finite(tt.spacing),
      scaleX: finite(tt.scale_x, 100),
      scaleY: finite(tt.scale_y, 100),
      angle: finite(tt.angle),
      rotX: 0,
      rotY: 0,
      perspY: 288,
      shearX: 0,
      shearY: 0,
      stroke: strokeOf(clip.stroke),
      shadow: shadowOf(clip.shadow),
      blur: 0,
      edge: 0,
      karaoke: null,
      drawing: null,
      run: -1,
    };
  };

  const runStyle = (base, clip, run, index) => {
    const style = { ...base, run: index };
    const own = (key, field) => {
      if (given(run[key])) style[field] = run[key];
    };
    own('font_family', 'family');
    if (given(run.font_size)) style.size = finite(run.font_size, base.size);
    if (given(run.font_color)) style.color = parseColor(run.font_color, base.color);
    for (const key of ['bold', 'italic', 'underline', 'strikeout']) if (given(run[key])) style[key] = Boolean(run[key]);
    if (given(run.letter_spacing)) style.spacing = finite(run.letter_spacing);
    if (given(run.scale_x)) style.scaleX = finite(run.scale_x, base.scaleX);
    if (given(run.scale_y)) style.scaleY = finite(run.scale_y, base.scaleY);
    if (given(run.angle)) style.angle = finite(run.angle, base.angle);
    style.rotX = finite(run.rotation_x);
    style.rotY = finite(run.rotation_y);
    style.perspY = given(run.perspective_play_res_y) ? finite(run.perspective_play_res_y, 288) : 288;
    style.shearX = finite(run.shear_x);
    style.shearY = finite(run.shear_y);
    if (['outline_width', 'outline_width_x', 'outline_width_y', 'outline_color'].some((k) => given(run[k]))) {
      const fallbackWidth = base.stroke ? base.stroke.x : 0;
      const x = finite(run.outline_width_x, finite(run.outline_width, fallbackWidth));
      const y = finite(run.outline_width_y, finite(run.outline_width, fallbackWidth));
      const color = given(run.outline_color) ? parseColor(run.outline_color)
        : (clip.stroke && clip.stroke.color ? parseColor(clip.stroke.color) : parseColor('#000000'));
      style.stroke = x <= 0 && y <= 0 ? null : { color, x: Math.max(0, x), y: Math.max(0, y) };
    }
    if (['shadow_offset_x', 'shadow_offset_y', 'shadow_color'].some((k) => given(run[k]))) {
      const clipShadow = shadowOf(clip.shadow);
      const x = finite(run.shadow_offset_x, clipShadow ? clipShadow.x : 0);
      const y = finite(run.shadow_offset_y, clipShadow ? clipShadow.y : 0);
      const color = given(run.shadow_color) ? parseColor(run.shadow_color) : (clipShadow ? clipShadow.color : parseColor('#000000'));
      style.shadow = x === 0 && y === 0 ? null : { color, blur: clipShadow ? clipShadow.blur : 0, x, y };
    }
    style.blur = clamp(finite(run.blur_radius), 0, 100);
    style.edge = Math.floor(clamp(finite(run.edge_blur_passes), 0, 127));
    if (run.karaoke && typeof run.karaoke === 'object') {
      const k = run.karaoke;
      style.karaoke = {
        mode: k.mode === 'sweep' || k.mode === 'outline' ? k.mode : 'step',
        progress: finite(k.progress),
        start: finite(k.word_start_utf16),
        length: finite(k.word_length_utf16),
        secondary: parseColor(k.secondary_color, style.color),
      };
    }
    if (run.ass_drawing && typeof run.ass_drawing === 'object') style.drawing = run.ass_drawing;
    return style;
  };

  // The paint style at each UTF-16 offset of the content: the last run that
  // covers an offset wins.
  const styleIndex = (clip) => {
    const base = clipStyle(clip);
    const runs = Array.isArray(clip.text_runs) ? clip.text_runs : [];
    const styles = runs.map((run, i) => (run && typeof run === 'object' ? runStyle(base, clip, run, i) : null));
    return {
      base,
      at(offset) {
        for (let i = runs.length - 1; i >= 0; i -= 1) {
          const run = runs[i];
          if (!styles[i]) continue;
          const start = finite(run.start_utf16);
          if (offset >= start && offset < start + finite(run.length_utf16)) return styles[i];
        }
        return base;
      },
      runStyles: styles.filter(Boolean),
    };
  };

  const hasRasterPadding = (clip) => {
    if (clip.ass_clip || clip.ass_origin) return false;
    const runs = Array.isArray(clip.text_runs) ? clip.text_runs : [];
    const fields = ['ass_drawing', 'scale_x', 'scale_y', 'angle', 'rotation_x', 'rotation_y', 'shear_x', 'shear_y',
      'outline_width', 'outline_width_x', 'outline_width_y', 'outline_color', 'blur_radius', 'edge_blur_passes',
      'shadow_offset_x', 'shadow_offset_y', 'shadow_color'];
    return !runs.some((run) => run && fields.some((f) => given(run[f])));
  };

  const rasterPadding = (clip) => {
    const stroke = clip.stroke && typeof clip.stroke === 'object' ? finite(clip.stroke.width) : 0;
    const shadow = clip.shadow && typeof clip.shadow === 'object'
      ? finite(clip.shadow.blur) + Math.max(Math.abs(finite(clip.shadow.offset_x)), Math.abs(finite(clip.shadow.offset_y))) : 0;
    const background = clip.background && typeof clip.background === 'object' ? finite(clip.background.padding) : 0;
    return Math.ceil(Math.max(stroke + shadow, background)) + BASE_PADDING_PX;
  };

  // ---------------------------------------------------------------- measuring

  let measureCtx = null;
  const measureCache = new Map();
  if (document.fonts && typeof document.fonts.addEventListener === 'function') {
    document.fonts.addEventListener('loadingdone', () => measureCache.clear());
  }
  const scratch = () => {
    if (!measureCtx) measureCtx = document.createElement('canvas').getContext('2d');
    return measureCtx;
  };

  const segmentFont = (style, scale) => {
    const size = Math.max(MIN_FONT_SIZE_PX, style.size * scale.y);
    const font = shared.fontString({ italic: style.italic, weight: style.bold ? 700 : 400, size, family: style.family });
    return { font, size, spacing: style.spacing * scale.x };
  };

  const measured = (font, spacing, text) => {
    const key = `${font}\u0000${spacing}\u0000${text}`;
    let value = measureCache.get(key);
    if (value) return value;
    const ctx = scratch();
    shared.setText(ctx, font, spacing);
    const m = ctx.measureText(text);
    const hg = ctx.measureText('Hg');
    value = {
      width: m.width,
      ascent: Number.isFinite(hg.fontBoundingBoxAscent) ? hg.fontBoundingBoxAscent : null,
      descent: Number.isFinite(hg.fontBoundingBoxDescent) ? hg.fontBoundingBoxDescent : null,
    };
    if (measureCache.size >= MEASURE_CACHE_MAX) measureCache.clear();
    measureCache.set(key, value);
    return value;
  };

  // A drawing's size in canvas pixels and the map from drawing units.
  const drawingMetrics = (drawing, sequence, scale) => {
    const parsed = parseDrawing(drawing.drawing, drawing.scale);
    const prx = finite(drawing.play_res_x) > 0 ? drawing.play_res_x : sequence.width;
    const pry = finite(drawing.play_res_y) > 0 ? drawing.play_res_y : sequence.height;
    const ux = (sequence.width / prx) * scale.x;
    const uy = (sequence.height / pry) * scale.y;
    const b = parsed.bounds;
    const offset = finite(drawing.baseline_offset);
    const width = Math.max(0, b.maxX - Math.min(0, b.minX)) * ux;
    const ascent = Math.max(0, b.maxY - offset - Math.min(0, b.minY)) * uy;
    const descent = Math.max(0, offset) * uy;
    return {
      parsed, width, ascent, descent,
      map: (x, y) => [(x - Math.min(0, b.minX)) * ux, (y - (b.maxY - offset)) * uy],
    };
  };

  const segmentMetrics = (style, text, sequence, scale) => {
    if (style.drawing) {
      const d = drawingMetrics(style.drawing, sequence, scale);
      const { size } = segmentFont(style, scale);
      return { width: d.width * (style.scaleX / 100), natural: d.width, ascent: d.ascent * (style.scaleY / 100), descent: d.descent * (style.scaleY / 100), size, drawing: d };
    }
    const { font, size, spacing } = segmentFont(style, scale);
    const m = measured(font, spacing, text);
    const rawAscent = m.ascent === null ? FALLBACK_ASCENT_EM * size : shared.correctAscent(font, m.ascent, m.descent ?? 0);
    const rawDescent = m.descent === null ? FALLBACK_DESCENT_EM * size : m.descent;
    return {
      width: m.width * (style.scaleX / 100),
      natural: m.width,
      ascent: rawAscent * (style.scaleY / 100),
      descent: rawDescent * (style.scaleY / 100),
      size, font, spacing,
    };
  };

  // ---------------------------------------------------------------- line layout

  const graphemeUnits = (text, offset, styles) => {
    const units = [];
    let at = offset;
    for (const g of shared.graphemes(text)) {
      units.push({ text: g, offset: at, style: styles.at(at) });
      at += g.length;
    }
    return units;
  };

  const segmentsOf = (units) => {
    const segments = [];
    for (const unit of units) {
      const last = segments[segments.length - 1];
      if (last && last.style === unit.style) {
        last.text += unit.text;
      } else {
        segments.push({ text: unit.text, style: unit.style, offset: unit.offset });
      }
    }
    return segments;
  };

  const layoutCaptionLines = (clip, styles, sequence, scale) => {
    const base = styles.base;
    let wrapWidth = null;
    let boxWidth = null;
    if (finite(clip.box_width) > 0) {
      boxWidth = Math.max(clip.box_width, base.size) * scale.x * (base.scaleX / 100);
      wrapWidth = boxWidth;
    } else if (given(clip.wrap_width_percent)) {
      wrapWidth = (Math.max(0, finite(clip.wrap_width_percent)) / 100) * sequence.width * scale.x;
    }
    const wrapStyle = typeof clip.wrap_style === 'string' ? clip.wrap_style : 'end_of_line';
    const widthOf = (units) => segmentsOf(units).reduce((sum, s) => sum + segmentMetrics(s.style, s.text, sequence, scale).width, 0);
    const content = typeof clip.content === 'string' ? clip.content : '';
    const lines = [];
    let offset = 0;
    for (const hard of content.split('\n')) {
      const units = graphemeUnits(hard, offset, styles);
      offset += hard.length + 1;
      const visual = units.length === 0 ? [[]] : shared.wrapUnits(units, wrapWidth, (list) => widthOf(list), wrapStyle);
      for (const lineUnits of visual) {
        const trimmed = shared.trimEnd(lineUnits);
        let segments = segmentsOf(trimmed);
        if (segments.length === 0) segments = [{ text: '', style: base, offset: lineUnits[0] ? lineUnits[0].offset : offset - 1 }];
        let x = 0;
        let ascent = 0;
        let descent = 0;
        let largest = 0;
        let drawing = false;
        for (const segment of segments) {
          Object.assign(segment, segmentMetrics(segment.style, segment.text, sequence, scale));
          segment.x = x;
          x += segment.width;
          ascent = Math.max(ascent, segment.ascent);
          descent = Math.max(descent, segment.descent);
          largest = Math.max(largest, segment.size);
          if (segment.style.drawing) drawing = true;
        }
        const height = drawing ? Math.max(LINE_HEIGHT_MULTIPLIER * largest, ascent + descent) : ascent + descent;
        lines.push({ segments, width: x, ascent, descent, height });
      }
    }
    return { lines, boxWidth };
  };

  // ---------------------------------------------------------------- pixel effects

  const boxSizes = (sigma, n) => {
    const ideal = Math.sqrt((12 * sigma * sigma) / n + 1);
    let wl = Math.floor(ideal);
    if (wl % 2 === 0) wl -= 1;
    const wu = wl + 2;
    const m = Math.round((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4 * wl - 4));
    return Array.from({ length: n }, (_, i) => (i < m ? wl : wu));
  };

  const boxBlur = (src, w, h, r) => {
    if (r <= 0) return src;
    const tmp = new Float32Array(w * h);
    const out = new Float32Array(w * h);
    const size = 2 * r + 1;
    for (let y = 0; y < h; y += 1) {
      let acc = 0;
      const row = y * w;
      for (let x = -r; x <= r; x += 1) acc += src[row + clamp(x, 0, w - 1)];
      for (let x = 0; x < w; x += 1) {
        tmp[row + x] = acc / size;
        acc += src[row + Math.min(w - 1, x + r + 1)] - src[row + Math.max(0, x - r)];
      }
    }
    for (let x = 0; x < w; x += 1) {
      let acc = 0;
      for (let y = -r; y <= r; y += 1) acc += tmp[clamp(y, 0, h - 1) * w + x];
      for (let y = 0; y < h; y += 1) {
        out[y * w + x] = acc / size;
        acc += tmp[Math.min(h - 1, y + r + 1) * w + x] - tmp[Math.max(0, y - r) * w + x];
      }
    }
    return out;
  };

  const gaussian = (src, w, h, sigma) => {
    const s = clamp(sigma, 0, 100);
    if (!(s > 0)) return src;
    let out = src;
    for (const size of boxSizes(s, GAUSSIAN_PASSES)) out = boxBlur(out, w, h, Math.floor((size - 1) / 2));
    return out;
  };

  const dilate = (src, w, h, rx, ry) => {
    if (!(rx > 0) && !(ry > 0)) return src;
    const ax = Math.max(0, Math.min(rx, w));
    const ay = Math.max(0, Math.min(ry, h));
    const out = new Float32Array(w * h);
    const spans = [];
    for (let dy = -Math.ceil(ay); dy <= Math.ceil(ay); dy += 1) {
      const t = ay > 0 ? dy / ay : 0;
      if (Math.abs(t) > 1) continue;
      spans.push([dy, Math.floor(ax * Math.sqrt(1 - t * t) + 1e-9)]);
    }
    // Row maxima for each half width, then combined over the ellipse's rows.
    const widths = [...new Set(spans.map((s) => s[1]))];
    const rowMax = new Map();
    for (const hw of widths) {
      const m = new Float32Array(w * h);
      for (let y = 0; y < h; y += 1) {
        for (let x = 0; x < w; x += 1) {
          let v = 0;
          for (let k = Math.max(0, x - hw); k <= Math.min(w - 1, x + hw); k += 1) v = Math.max(v, src[y * w + k]);
          m[y * w + x] = v;
        }
      }
      rowMax.set(hw, m);
    }
    for (let y = 0; y < h; y += 1) {
      for (let x = 0; x < w; x += 1) {
        let v = 0;
        for (const [dy, hw] of spans) {
          const yy = y + dy;
          if (yy < 0 || yy >= h) continue;
          v = Math.max(v, rowMax.get(hw)[yy * w + x]);
        }
        out[y * w + x] = v;
      }
    }
    return out;
  };

  const shift = (src, w, h, dx, dy) => {
    const out = new Float32Array(w * h);
    for (let y = 0; y < h; y += 1) {
      const sy = y - dy;
      if (sy < 0 || sy >= h) continue;
      for (let x = 0; x < w; x += 1) {
        const sx = x - dx;
        if (sx >= 0 && sx < w) out[y * w + x] = src[sy * w + sx];
      }
    }
    return out;
  };

  // Draws one segment through alpha masks: outline by dilation, shadow from
  // the outline, blur and edge passes, composited shadow, outline, fill.
  // How far the mask path's outline, blur, edge passes and shadow reach
  // past the glyphs.
  const effectPadding = (segment, scale) => {
    const style = segment.style;
    const ox = style.stroke ? style.stroke.x * scale.y : 0;
    const oy = style.stroke ? style.stroke.y * scale.y : 0;
    const shadow = style.shadow;
    const shadowReach = shadow ? shadow.blur * scale.y + Math.max(Math.abs(shadow.x * scale.x), Math.abs(shadow.y * scale.y)) : 0;
    return Math.ceil(Math.max(ox, oy) + 3 * style.blur * scale.y + style.edge + shadowReach + 4);
  };

  const drawEffectSegment = (ctx, segment, fill, scale) => {
    const style = segment.style;
    const sx = style.scaleX / 100;
    const sy = style.scaleY / 100;
    const ox = style.stroke ? style.stroke.x * scale.y : 0;
    const oy = style.stroke ? style.stroke.y * scale.y : 0;
    const blur = style.blur * scale.y;
    const shadow = style.shadow;
    const pad = effectPadding(segment, scale);
    const inkW = Math.max(1, Math.ceil(segment.width));
    const inkH = Math.max(1, Math.ceil(segment.ascent + segment.descent));
    const w = inkW + 2 * pad;
    const h = inkH + 2 * pad;
    if (w * h > 16e6) return;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const mctx = canvas.getContext('2d');
    mctx.fillStyle = '#fff';
    mctx.translate(pad, pad + segment.ascent);
    mctx.scale(sx, sy);
    if (style.drawing) {
      mctx.fill(drawingPath(segment.drawing.parsed, segment.drawing.map), 'nonzero');
    } else {
      shared.setText(mctx, segment.font, segment.spacing);
      mctx.fillText(segment.text, 0, 0);
    }
    const data = mctx.getImageData(0, 0, w, h).data;
    let mask = new Float32Array(w * h);
    for (let i = 0; i < w * h; i += 1) mask[i] = data[i * 4 + 3] / 255;
    let outline = style.stroke && !(style.karaoke && style.karaoke.mode === 'outline' && style.karaoke.progress <= 0)
      ? dilate(mask, w, h, ox, oy) : null;
    let shadowMask = null;
    if (shadow) {
      shadowMask = shift(outline || mask, w, h, Math.round(shadow.x * scale.x), Math.round(shadow.y * scale.y));
      shadowMask = gaussian(shadowMask, w, h, blur + shadow.blur * scale.y);
    }
    if (blur > 0) {
      mask = gaussian(mask, w, h, blur);
      if (outline) outline = gaussian(outline, w, h, blur);
    }
    for (let i = 0; i < style.edge; i += 1) {
      mask = boxBlur(mask, w, h, 1);
      if (outline) outline = boxBlur(outline, w, h, 1);
    }
    const out = mctx.createImageData(w, h);
    const layers = [[shadowMask, shadow && shadow.color], [outline, style.stroke && style.stroke.color], [mask, fill]];
    for (let i = 0; i < w * h; i += 1) {
      let r = 0;
      let g = 0;
      let b = 0;
      let a = 0;
      for (const [m, color] of layers) {
        if (!m || !color) continue;
        const sa = clamp(m[i], 0, 1) * color[3];
        if (!(sa > 0)) continue;
        const na = sa + a * (1 - sa);
        r = (color[0] * sa + r * a * (1 - sa)) / na;
        g = (color[1] * sa + g * a * (1 - sa)) / na;
        b = (color[2] * sa + b * a * (1 - sa)) / na;
        a = na;
      }
      out.data[i * 4] = Math.round(r);
      out.data[i * 4 + 1] = Math.round(g);
      out.data[i * 4 + 2] = Math.round(b);
      out.data[i * 4 + 3] = Math.round(a * 255);
    }
    mctx.setTransform(1, 0, 0, 1, 0, 0);
    mctx.putImageData(out, 0, 0);
    // The segment transform is already on ctx, minus the glyph scale.
    ctx.save();
    ctx.scale(1 / sx, 1 / sy);
    ctx.drawImage(canvas, -pad, -pad - segment.ascent);
    ctx.restore();
  };

  const onEffectPath = (segment) => {
    const s = segment.style;
    return Boolean(s.drawing) || s.blur > 0 || s.edge > 0 || (s.stroke && s.stroke.x !== s.stroke.y);
  };

  // ---------------------------------------------------------------- perspective

  // The 3 x 3 homography taking the four source corners to the four
  // destination points.
  const homography = (src, dst) => {
    const a = [];
    const b = [];
    for (let i = 0; i < 4; i += 1) {
      const [x, y] = src[i];
      const [u, v] = dst[i];
      a.push([x, y, 1, 0, 0, 0, -u * x, -u * y]);
      b.push(u);
      a.push([0, 0, 0, x, y, 1, -v * x, -v * y]);
      b.push(v);
    }
    for (let c = 0; c < 8; c += 1) {
      let pivot = c;
      for (let r = c + 1; r < 8; r += 1) if (Math.abs(a[r][c]) > Math.abs(a[pivot][c])) pivot = r;
      if (Math.abs(a[pivot][c]) < 1e-12) return null;
      [a[c], a[pivot]] = [a[pivot], a[c]];
      [b[c], b[pivot]] = [b[pivot], b[c]];
      for (let r = 0; r < 8; r += 1) {
        if (r === c) continue;
        const f = a[r][c] / a[c][c];
        for (let k = c; k < 8; k += 1) a[r][k] -= f * a[c][k];
        b[r] -= f * b[c];
      }
    }
    const h = b.map((value, i) => value / a[i][i]);
    return [h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1];
  };

  const invert3 = (m) => {
    const [a, b, c, d, e, f, g, h, i] = m;
    const A = e * i - f * h;
    const B = -(d * i - f * g);
    const C = d * h - e * g;
    const det = a * A + b * B + c * C;
    if (Math.abs(det) < 1e-12) return null;
    return [A / det, -(b * i - c * h) / det, (b * f - c * e) / det,
      B / det, (a * i - c * g) / det, -(a * f - c * d) / det,
      C / det, -(a * h - b * g) / det, (a * e - b * d) / det];
  };

  // Projects a point given relative to the pivot through the rotations
  // (z, then x, then y) and the camera.
  const project = (x, y, style, distance) => {
    const z = (style.angle * Math.PI) / 180;
    const rx = (style.rotX * Math.PI) / 180;
    const ry = (style.rotY * Math.PI) / 180;
    const x1 = x * Math.cos(z) + y * Math.sin(z);
    const y1 = -x * Math.sin(z) + y * Math.cos(z);
    // Signs as libass turns: a positive x turn brings the bottom nearer, a
    // positive y turn the left side.
    const y2 = y1 * Math.cos(rx);
    const z2 = -y1 * Math.sin(rx);
    const x3 = x1 * Math.cos(ry) - z2 * Math.sin(ry);
    const z3 = x1 * Math.sin(ry) + z2 * Math.cos(ry);
    const k = distance / Math.max(1e-6, distance + z3);
    return [x3 * k, y2 * k];
  };

  // Paints `draw(ctx)` (segment-local, origin at the given point relative to
  // the pivot) through the perspective projection onto the caption canvas.
  const drawPerspective = (ctx, segment, origin, pivot, draw, reach = 0) => {
    const style = segment.style;
    const canvas = ctx.canvas;
    const margin = Math.ceil(Math.max(style.stroke ? Math.max(style.stroke.x, style.stroke.y) : 0, 0) * 2 + 4 + reach);
    const sw = Math.max(1, Math.ceil(segment.width + 2 * margin));
    const sh = Math.max(1, Math.ceil(segment.ascent + segment.descent + 2 * margin));
    if (sw * sh > 16e6) return;
    const source = document.createElement('canvas');
    source.width = sw;
    source.height = sh;
    const sctx = source.getContext('2d');
    sctx.translate(margin, margin + segment.ascent);
    draw(sctx);
    const base = ctx.getTransform();
    const distance = LIBASS_CAMERA_DISTANCE * (canvas.height / Math.max(1, style.perspY));
    // Source corners in pivot-relative caption coordinates.
    const left = origin[0] - margin - pivot[0];
    const top = origin[1] - segment.ascent - margin - pivot[1];
    const corners = [[0, 0], [sw, 0], [sw, sh], [0, sh]];
    const projected = corners.map(([cx, cy]) => {
      const [px, py] = project(left + cx, top + cy, style, distance);
      const p = base.transformPoint(new DOMPoint(px + pivot[0], py + pivot[1]));
      return [p.x, p.y];
    });
    const forward = homography(corners, projected);
    const inverse = forward && invert3(forward);
    if (!inverse) return;
    const x0 = clamp(Math.floor(Math.min(...projected.map((p) => p[0]))), 0, canvas.width);
    const x1 = clamp(Math.ceil(Math.max(...projected.map((p) => p[0]))), 0, canvas.width);
    const y0 = clamp(Math.floor(Math.min(...projected.map((p) => p[1]))), 0, canvas.height);
    const y1 = clamp(Math.ceil(Math.max(...projected.map((p) => p[1]))), 0, canvas.height);
    if (x1 <= x0 || y1 <= y0) return;
    const src = sctx.getImageData(0, 0, sw, sh).data;
    // Premultiplied source for bilinear sampling.
    const pre = new Float32Array(sw * sh * 4);
    for (let i = 0; i < sw * sh; i += 1) {
      const a = src[i * 4 + 3] / 255;
      pre[i * 4] = src[i * 4] * a;
      pre[i * 4 + 1] = src[i * 4 + 1] * a;
      pre[i * 4 + 2] = src[i * 4 + 2] * a;
      pre[i * 4 + 3] = a;
    }
    const dw = x1 - x0;
    const dh = y1 - y0;
    const out = new ImageData(dw, dh);
    const [a, b, c, d, e, f, g, h, i] = inverse;
    for (let y = 0; y < dh; y += 1) {
      for (let x = 0; x < dw; x += 1) {
        const X = x0 + x + 0.5;
        const Y = y0 + y + 0.5;
        const w = g * X + h * Y + i;
        if (!(Math.abs(w) > 1e-12)) continue;
        const u = (a * X + b * Y + c) / w - 0.5;
        const v = (d * X + e * Y + f) / w - 0.5;
        if (u < -1 || v < -1 || u > sw || v > sh) continue;
        const ux = Math.floor(u);
        const vy = Math.floor(v);
        const fx = u - ux;
        const fy = v - vy;
        let r = 0;
        let gg = 0;
        let bb = 0;
        let aa = 0;
        for (const [dx, dy, wgt] of [[0, 0, (1 - fx) * (1 - fy)], [1, 0, fx * (1 - fy)], [0, 1, (1 - fx) * fy], [1, 1, fx * fy]]) {
          const sx = ux + dx;
          const sy = vy + dy;
          if (sx < 0 || sy < 0 || sx >= sw || sy >= sh) continue;
          const k = (sy * sw + sx) * 4;
          r += pre[k] * wgt;
          gg += pre[k + 1] * wgt;
          bb += pre[k + 2] * wgt;
          aa += pre[k + 3] * wgt;
        }
        if (!(aa > 0)) continue;
        const o = (y * dw + x) * 4;
        out.data[o] = Math.round(r / aa);
        out.data[o + 1] = Math.round(gg / aa);
        out.data[o + 2] = Math.round(bb / aa);
        out.data[o + 3] = Math.round(aa * 255);
      }
    }
    const layer = document.createElement('canvas');
    layer.width = dw;
    layer.height = dh;
    layer.getContext('2d').putImageData(out, 0, 0);
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(layer, x0, y0);
    ctx.restore();
  };

  // ---------------------------------------------------------------- karaoke

  const RTL_RANGES = [[1424, 2303], [64285, 65023], [65136, 65279], [67584, 69631], [124928, 126463]];
  const LTR_RANGES = [[65, 90], [97, 122], [192, 687], [12352, 55295]];
  const inRanges = (code, ranges) => ranges.some(([low, high]) => code >= low && code <= high);
  const rightToLeft = (text) => {
    for (const ch of text) {
      const code = ch.codePointAt(0);
      if (inRanges(code, RTL_RANGES)) return true;
      if (inRanges(code, LTR_RANGES)) return false;
    }
    return false;
  };

  // ---------------------------------------------------------------- one caption

  const drawCaption = (ctx, state, entry) => {
    const clip = entry && entry.clip;
    if (!clip || typeof clip !== 'object') return;
    const local = finite(entry.local);
    const sequence = { width: finite(state.sequenceWidth) > 0 ? state.sequenceWidth : state.width, height: finite(state.sequenceHeight) > 0 ? state.sequenceHeight : state.height };
    const scale = { x: state.width / sequence.width, y: state.height / sequence.height };
    const styles = styleIndex(clip);
    const base = styles.base;

    const pos = samplePosition(clip.position, local, sequence.width, sequence.height)
      || { x: (CAPTION_DEFAULT_X_PCT / 100) * sequence.width, y: (CAPTION_DEFAULT_Y_PCT / 100) * sequence.height };
    const anchor = clamp(finite(clip.vertical_anchor, 1), 0, 1);
    const align = clip.text_align === 'left' || clip.text_align === 'right' ? clip.text_align : 'center';
    const a = align === 'left' ? 0 : align === 'right' ? 1 : 0.5;
    const padding = hasRasterPadding(clip) ? rasterPadding(clip) : null;
    const inset = padding === null ? [0, 0] : [padding * (1 - 2 * a) * scale.x, padding * (1 - 2 * anchor) * scale.y];

    ctx.save();
    // Clip shapes are given in the script's play resolution: place them on
    // the canvas before moving to the caption.
    const assClip = clip.ass_clip && typeof clip.ass_clip === 'object' ? clip.ass_clip : null;
    if (assClip && Array.isArray(assClip.shapes)) {
      const prx = finite(assClip.play_res_x) > 0 ? assClip.play_res_x : sequence.width;
      const pry = finite(assClip.play_res_y) > 0 ? assClip.play_res_y : sequence.height;
      const mx = (sequence.width / prx) * scale.x;
      const my = (sequence.height / pry) * scale.y;
      for (const shape of assClip.shapes) {
        if (!shape || typeof shape !== 'object') continue;
        const path = new Path2D();
        if (shape.kind === 'drawing') {
          const parsed = parseDrawing(shape.drawing, shape.scale);
          path.addPath(drawingPath(parsed, (x, y) => [x * mx, y * my]));
        } else {
          const x0 = Math.min(finite(shape.x0), finite(shape.x1));
          const x1 = Math.max(finite(shape.x0), finite(shape.x1));
          const y0 = Math.min(finite(shape.y0), finite(shape.y1));
          const y1 = Math.max(finite(shape.y0), finite(shape.y1));
          const empty = x1 <= x0 || y1 <= y0;
          if (empty) {
            if (shape.inverse) continue;
            ctx.beginPath();
            ctx.rect(0, 0, 0, 0);
            ctx.clip();
            continue;
          }
          path.rect(x0 * mx, y0 * my, (x1 - x0) * mx, (y1 - y0) * my);
        }
        if (shape.inverse) {
          const outside = new Path2D();
          outside.rect(0, 0, state.width, state.height);
          outside.addPath(path);
          ctx.clip(outside, 'evenodd');
        } else {
          ctx.clip(path, 'nonzero');
        }
      }
    }

    ctx.translate(pos.x * scale.x, pos.y * scale.y);
    ctx.translate(inset[0], inset[1]);
    ctx.textAlign = 'left';
    ctx.textBaseline = 'alphabetic';

    const origin = clip.ass_origin && typeof clip.ass_origin === 'object' ? clip.ass_origin : null;
    let pivot = [-inset[0], -inset[1]];
    if (origin && [origin.x, origin.y, origin.play_res_x, origin.play_res_y].every(Number.isFinite)
      && origin.play_res_x > 0 && origin.play_res_y > 0) {
      pivot = [
        ((origin.x / origin.play_res_x) * sequence.width - pos.x) * scale.x - inset[0],
        ((origin.y / origin.play_res_y) * sequence.height - pos.y) * scale.y - inset[1],
      ];
    }

    const { lines: allLines, boxWidth } = layoutCaptionLines(clip, styles, sequence, scale);
    let lines = allLines;
    const fixedFrame = finite(clip.box_width) > 0 && finite(clip.box_height) > 0 && padding !== null;
    const rotateAbout = (angle) => {
      if (!angle) return;
      ctx.translate(pivot[0], pivot[1]);
      // A positive angle turns counter-clockwise on screen, as subtitle
      // renderers turn \\frz.
      ctx.rotate((-angle * Math.PI) / 180);
      ctx.translate(-pivot[0], -pivot[1]);
    };
    const lineStart = (width) => (align === 'left' ? 0 : align === 'right' ? -width : -width / 2);
    if (fixedFrame) {
      const frameHeight = Math.max(clip.box_height, 1) * scale.y;
      let sum = 0;
      lines = [];
      for (const line of allLines) {
        if (sum + line.height > frameHeight + FIT_SLACK_PX) break;
        sum += line.height;
        lines.push(line);
      }
      const px = padding * scale.x;
      const py = padding * scale.y;
      const frame = new Path2D();
      frame.rect(lineStart(boxWidth) - px, -frameHeight * anchor - py, boxWidth + 2 * px, frameHeight + 2 * py);
      clipRotated(ctx, frame, base.angle, pivot);
    }

    const total = lines.reduce((sum, line) => sum + line.height, 0);
    const widest = lines.reduce((m, line) => Math.max(m, line.width), 0);
    let top = -total * anchor;
    for (const line of lines) {
      line.top = top;
      line.baseline = top + line.ascent;
      line.start = lineStart(line.width);
      top += line.height;
    }

    // Motion: the whole block's pose and the pieces over the whole content.
    const motion = clip.motion && typeof clip.motion === 'object' && shared.motionSteps(clip.motion).length > 0
      ? shared.motionAt(clip.motion, { local, duration: seconds(clip.timeline_out) - seconds(clip.timeline_in) }) : null;
    const em = base.size * scale.y;
    let pieces = null;
    if (motion && motion.piecesMove) {
      const content = typeof clip.content === 'string' ? clip.content : '';
      const info = shared.linePieces([content], motion.byChar);
      pieces = { list: info.lines[0], words: info.words, chars: info.chars };
    }
    const blockWidth = boxWidth !== null ? boxWidth : widest;
    if (motion) {
      const whole = motion.whole();
      const cx = lineStart(blockWidth) + blockWidth / 2;
      const cy = total * (0.5 - anchor);
      ctx.globalAlpha *= whole.alpha;
      ctx.translate(cx + whole.dx * em, cy + whole.dy * em);
      ctx.scale(whole.scale, whole.scale);
      ctx.translate(-cx, -cy);
      if (!(whole.alpha > 0) || !(whole.scale > 0)) {
        ctx.restore();
        return;
      }
    }

    // Every drawn segment with its origin.
    const drawn = [];
    for (const line of lines) {
      let shearShift = 0;
      for (const segment of line.segments) {
        drawn.push({ segment, x: line.start + segment.x, baseline: line.baseline + shearShift, line });
        shearShift += -segment.style.shearY * segment.natural * (segment.style.scaleY / 100);
      }
    }

    // Background, turned in depth with the text when all of it turns alike.
    const background = clip.background && typeof clip.background === 'object' ? clip.background : null;
    if (background) {
      const px = finite(background.padding) * scale.y * (base.scaleX / 100);
      const py = finite(background.padding) * scale.y * (base.scaleY / 100);
      const w = blockWidth + 2 * px;
      const h = total + 2 * py;
      const left = lineStart(blockWidth) - px;
      const topEdge = -total * anchor - py;
      const color = css(parseColor(background.color), motion ? motion.backdrop : 1);
      const radius = finite(background.corner_radius) * scale.y;
      const first = drawn[0] && drawn[0].segment.style;
      const turned = first && (first.rotX !== 0 || first.rotY !== 0)
        && drawn.every(({ segment }) => segment.style.rotX === first.rotX && segment.style.rotY === first.rotY);
      if (turned) {
        const plate = { width: w, ascent: h, descent: 0, style: { ...first, angle: base.angle, stroke: null } };
        drawPerspective(ctx, plate, [left, topEdge + h], pivot, (c) => {
          c.fillStyle = color;
          shared.roundedRect(c, 0, -h, w, h, radius);
          c.fill();
        });
      } else {
        ctx.save();
        rotateAbout(base.angle);
        ctx.fillStyle = color;
        shared.roundedRect(ctx, left, topEdge, w, h, radius);
        ctx.fill();
        ctx.restore();
      }
    }

    const withTransform = (item, draw) => {
      const s = item.segment.style;
      ctx.save();
      rotateAbout(s.angle);
      ctx.translate(item.x, item.baseline);
      ctx.scale(s.scaleX / 100, s.scaleY / 100);
      if (s.shearX || s.shearY) ctx.transform(1, s.shearY, s.shearX, 1, 0, 0);
      draw();
      ctx.restore();
    };

    const perspective = (item) => item.segment.style.rotX !== 0 || item.segment.style.rotY !== 0;

    // Pieces of a segment that move: [text, x in unscaled segment units, pose].
    const piecesOf = (item) => {
      const { segment } = item;
      if (!pieces || segment.style.karaoke || segment.style.drawing || segment.text === '') return null;
      const out = [];
      const end = segment.offset + segment.text.length;
      for (const piece of pieces.list) {
        const start = Math.max(piece.start, segment.offset);
        const stop = Math.min(piece.end, end);
        if (stop <= start) continue;
        const text = segment.text.slice(start - segment.offset, stop - segment.offset);
        const ctx2 = scratch();
        shared.setText(ctx2, segment.font, segment.spacing);
        const x = ctx2.measureText(segment.text.slice(0, start - segment.offset)).width;
        const width = ctx2.measureText(text).width;
        const pose = motion.piece(piece.word, pieces.words, piece.char, pieces.chars);
        if (!(pose.alpha > 0) || !(pose.scale > 0)) continue;
        out.push([text, x, width, pose]);
      }
      return out;
    };

    const glyphs = (item, paintText) => {
      const { segment } = item;
      const list = piecesOf(item);
      if (!list) {
        paintText(segment.text, 0);
        return;
      }
      for (const [text, x, width, pose] of list) {
        ctx.save();
        const cx = x + width / 2;
        const cy = segment.size * GLYPH_MIDDLE_EM;
        ctx.globalAlpha *= pose.alpha;
        ctx.translate(cx + pose.dx * em, cy + pose.dy * em);
        ctx.scale(pose.scale, pose.scale);
        ctx.translate(-cx, -cy);
        paintText(text, x);
        ctx.restore();
      }
    };

    const setShadow = (shadow) => {
      if (!shadow) return;
      ctx.shadowColor = css(shadow.color);
      ctx.shadowBlur = shadow.blur * scale.y;
      ctx.shadowOffsetX = shadow.x * scale.x;
      ctx.shadowOffsetY = shadow.y * scale.y;
    };

    const fillColor = (style) => (style.karaoke && style.karaoke.progress < 1 ? style.karaoke.secondary : style.color);

    const strokeSegment = (item, stroke, shadow) => {
      const { segment } = item;
      const s = segment.style;
      if (s.karaoke && s.karaoke.mode === 'outline' && s.karaoke.progress <= 0) return;
      const paintStroke = (c) => {
        c.lineJoin = 'round';
        c.lineWidth = stroke.x * scale.y * 2;
        c.strokeStyle = css(stroke.color);
        if (s.drawing) c.stroke(drawingPath(segment.drawing.parsed, segment.drawing.map));
        else glyphs(item, (text, x) => c.strokeText(text, x, 0));
      };
      if (perspective(item)) {
        drawPerspective(ctx, segment, [item.x, item.baseline], pivot, (c) => {
          shared.setText(c, segment.font, segment.spacing);
          c.scale(s.scaleX / 100, s.scaleY / 100);
          paintStrokeOn(c, segment, stroke, scale);
        });
        return;
      }
      withTransform(item, () => {
        shared.setText(ctx, segment.font, segment.spacing);
        setShadow(shadow);
        paintStroke(ctx);
      });
    };

    // 1. Extra strokes, last first, then the main stroke.
    const extra = (Array.isArray(clip.extra_strokes) ? clip.extra_strokes : []).map(strokeOf).filter(Boolean);
    for (const item of drawn) {
      if (onEffectPath(item.segment) || item.segment.text === '') continue;
      for (const stroke of [...extra].reverse()) strokeSegment(item, stroke, null);
      if (item.segment.style.stroke) strokeSegment(item, item.segment.style.stroke, item.segment.style.shadow);
    }

    // 2. Fills (the effect path draws its own outline and shadow here).
    for (const item of drawn) {
      const { segment } = item;
      const s = segment.style;
      if (segment.text === '' && !s.drawing) continue;
      const color = fillColor(s);
      if (onEffectPath(segment)) {
        if (perspective(item)) {
          drawPerspective(ctx, segment, [item.x, item.baseline], pivot, (c) => {
            c.scale(s.scaleX / 100, s.scaleY / 100);
            drawEffectSegment(c, segment, color, scale);
          }, effectPadding(segment, scale));
        } else {
          withTransform(item, () => drawEffectSegment(ctx, segment, color, scale));
        }
        continue;
      }
      if (perspective(item)) {
        drawPerspective(ctx, segment, [item.x, item.baseline], pivot, (c) => {
          shared.setText(c, segment.font, segment.spacing);
          c.scale(s.scaleX / 100, s.scaleY / 100);
          c.fillStyle = css(color);
          c.fillText(segment.text, 0, 0);
        });
        continue;
      }
      withTransform(item, () => {
        shared.setText(ctx, segment.font, segment.spacing);
        setShadow(s.shadow);
        ctx.fillStyle = css(color);
        glyphs(item, (text, x) => ctx.fillText(text, x, 0));
      });
    }

    // 3. Underline and strike-out.
    for (const item of drawn) {
      const { segment } = item;
      const s = segment.style;
      if (onEffectPath(segment) || segment.text === '' || !(s.underline || s.strikeout)) continue;
      withTransform(item, () => {
        ctx.fillStyle = css(s.color);
        const thickness = Math.max(1, segment.size * UNDERLINE_EM);
        const unscaled = segment.natural;
        if (s.underline) ctx.fillRect(0, thickness, unscaled, thickness);
        if (s.strikeout) ctx.fillRect(0, -segment.size * STRIKE_EM, unscaled, thickness);
      });
    }

    // 4. Karaoke sweeps, word by word.
    const words = new Map();
    for (const item of drawn) {
      const k = item.segment.style.karaoke;
      if (!k || k.mode !== 'sweep' || !(k.progress > 0 && k.progress < 1) || onEffectPath(item.segment)) continue;
      const key = `${k.start}:${k.length}`;
      if (!words.has(key)) words.set(key, { k, items: [] });
      words.get(key).items.push(item);
    }
    for (const { k, items } of words.values()) {
      const text = items.map((item) => item.segment.text).join('');
      const totalWidth = items.reduce((sum, item) => sum + item.segment.width, 0);
      let reveal = k.progress * totalWidth;
      const rtl = rightToLeft(text);
      // Right to left within each line; the lines themselves stay in order.
      const ordered = rtl ? [...new Set(items.map((item) => item.line))]
        .flatMap((line) => items.filter((item) => item.line === line).reverse()) : items;
      for (const item of ordered) {
        if (reveal <= 0) break;
        const { segment } = item;
        const part = Math.min(reveal, segment.width);
        reveal -= part;
        withTransform(item, () => {
          const unscaledPart = part / (segment.style.scaleX / 100);
          ctx.beginPath();
          const h = segment.ascent + segment.descent;
          const sy = segment.style.scaleY / 100;
          if (rtl) ctx.rect(segment.natural - unscaledPart, -segment.ascent / sy - 2, unscaledPart + 2, h / sy + 4);
          else ctx.rect(-2, -segment.ascent / sy - 2, unscaledPart + 2, h / sy + 4);
          ctx.clip();
          shared.setText(ctx, segment.font, segment.spacing);
          ctx.fillStyle = css(segment.style.color);
          ctx.fillText(segment.text, 0, 0);
        });
      }
    }

    ctx.restore();
  };

  const paintStrokeOn = (c, segment, stroke, scale) => {
    c.lineJoin = 'round';
    c.lineWidth = stroke.x * scale.y * 2;
    c.strokeStyle = css(stroke.color);
    c.strokeText(segment.text, 0, 0);
  };

  // Clips to a path given in coordinates rotated by angle about the pivot.
  const clipRotated = (ctx, path, angle, pivot) => {
    const rotation = new DOMMatrix().translate(pivot[0], pivot[1]).rotate(-(angle || 0)).translate(-pivot[0], -pivot[1]);
    const rotated = new Path2D();
    rotated.addPath(path, rotation);
    ctx.clip(rotated);
  };

  const paint = (state) => {
    if (!state || typeof state !== 'object') return;
    const canvas = shared.outputCanvas();
    const ctx = canvas.getContext('2d');
    if (!ctx) return;
    const width = Math.max(1, Math.ceil(finite(state.width, 1)));
    const height = Math.max(1, Math.ceil(finite(state.height, 1)));
    shared.resizeCanvas(canvas, width, height);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const normalized = { ...state, width, height };
    for (const entry of Array.isArray(state.captions) ? state.captions : []) {
      try {
        drawCaption(ctx, normalized, entry);
      } catch (error) {
        // One malformed caption must not take the others with it.
        ctx.setTransform(1, 0, 0, 1, 0, 0);
        console.error('[tavik-captions]', error && error.message ? error.message : String(error));
      }
    }
  };

  window.__tavikCaptions = Object.freeze({ paint });
})();
