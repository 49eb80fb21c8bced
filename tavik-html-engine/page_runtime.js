// The page runtime: injected after every load of an engine page. It puts the
// composition in its state at a time and paints the request id into a strip
// of cells just below the picture, so the engine can tell which request a
// paint answers. The engine replaces the four upper-case placeholders first.
(() => {
  'use strict';

  const MARK = Symbol.for('tavik.runtime');
  if (window.__tavik && window.__tavik[MARK]) return;

  const HEIGHT = Number(__TAVIK_HEIGHT__);
  const CELL = Number(__TAVIK_CELL__);
  const BITS = Number(__TAVIK_BITS__);
  const MACOS = Boolean(__TAVIK_MACOS__);

  const PENDING = '[tavik-frame-pending] ';
  const FAILED = '[tavik-frame-error] ';
  const ANSWER = '[tavik-audit] ';

  // Answers go out through the console; a page that silenced or replaced
  // console.log (or JSON.stringify) before the runtime came gets them from
  // a blank frame of its own (see start below).
  let log = console.log.bind(console);
  let stringify = JSON.stringify.bind(JSON);
  const isNative = (fn) => {
    try {
      return typeof fn === 'function' && /\{\s*\[native code\]\s*\}\s*$/.test(Function.prototype.toString.call(fn));
    } catch (_) {
      return false;
    }
  };

  // ---------------------------------------------------------------- strip

  // Sets every property to its initial value first, then the element's own,
  // all important, so neither page rules nor transitions reach the strip.
  const lock = (el, own) => {
    const style = el.style;
    style.cssText = '';
    style.setProperty('all', 'initial', 'important');
    for (const [name, value] of Object.entries(own)) style.setProperty(name, value, 'important');
  };

  const HOST_STYLE = {
    display: 'block', position: 'fixed', left: '0px', top: '0px',
    width: '0px', height: '0px', overflow: 'visible', contain: 'none',
  };
  const BAR_STYLE = {
    display: 'flex', 'flex-direction': 'row', 'flex-wrap': 'nowrap', direction: 'ltr',
    'writing-mode': 'horizontal-tb', position: 'fixed', left: '0px', top: `${HEIGHT}px`,
    right: 'auto', bottom: 'auto', width: `${BITS * CELL}px`, height: `${CELL}px`,
    margin: '0px', padding: '0px', border: '0px none', overflow: 'hidden',
    'box-sizing': 'content-box', 'pointer-events': 'none', visibility: 'visible',
    opacity: '1', 'background-color': '#000',
  };
  const cellStyle = (on) => ({
    display: 'block', flex: `0 0 ${CELL}px`, width: `${CELL}px`, height: `${CELL}px`,
    margin: '0px', padding: '0px', border: '0px none', visibility: 'visible', opacity: '1',
    'background-color': on ? '#fff' : '#000',
  });

  const host = document.createElement('div');
  host.setAttribute('data-tavik-strip', '');
  const shadow = host.attachShadow({ mode: 'open' });
  const bar = document.createElement('div');
  bar.setAttribute('popover', 'manual');
  const cells = [];
  for (let i = 0; i < BITS; i += 1) {
    const cell = document.createElement('div');
    lock(cell, cellStyle(false));
    cells.push(cell);
    bar.appendChild(cell);
  }
  lock(host, HOST_STYLE);
  lock(bar, BAR_STYLE);
  shadow.appendChild(bar);

  // A page may remove the strip or open its own top-layer elements later;
  // showing the bar again puts it back on top of the top layer.
  const raiseStrip = () => {
    if (!host.isConnected) document.documentElement.appendChild(host);
    // A zoom on the root reaches the bar through its host: undo it.
    const zoom = typeof host.currentCSSZoom === 'number' ? host.currentCSSZoom : 1;
    lock(bar, { ...BAR_STYLE, zoom: zoom > 0 && zoom !== 1 ? String(1 / zoom) : '1' });
    try {
      if (bar.matches(':popover-open')) bar.hidePopover();
      bar.showPopover();
    } catch (_) { /* not connected: nothing to show */ }
  };

  const inStrip = (node) => node === host || (node && host.contains(node));

  const paintId = (id) => {
    raiseStrip();
    const bits = Number(id) >>> 0;
    for (let i = 0; i < BITS; i += 1) lock(cells[i], cellStyle(((bits >>> i) & 1) === 1));
  };

  // ---------------------------------------------------------------- readiness

  let lastSettled;

  const errorText = (error) => {
    let text;
    try {
      text = error instanceof Error ? error.message || String(error) : String(error);
    } catch (_) {
      text = 'unknown error';
    }
    return text.replace(/[\r\n]+/g, ' ');
  };

  // Resolves true when the page may draw, false when its readiness failed
  // (already reported).
  const ready = async (id) => {
    const promise = window.__tavikReady;
    if (!promise) return true;
    if (promise !== lastSettled) log(`${PENDING}${id}`);
    try {
      await promise;
      return true;
    } catch (error) {
      log(`${FAILED}${id} ${errorText(error)}`);
      return false;
    } finally {
      lastSettled = promise;
    }
  };

  // ---------------------------------------------------------------- requests

  // A request that resumes after a newer one was painted must not paint over it.
  let issued = 0;
  let painted = 0;

  const frame = async (t, id) => {
    const order = (issued += 1);
    if (!(await ready(id))) return;
    if (order < painted) return;
    const time = Number(t) || 0;
    try {
      runtime.drawAt(time);
    } catch (error) {
      // No paint: the engine's time-out decides; the line says why.
      log(`[tavik-runtime] frame ${id} at ${time}: ${errorText(error)}`);
      throw error;
    }
    painted = order;
    paintId(id);
  };

  const audit = async (t, id) => {
    let issues = [];
    if (!(await ready(id))) return;
    try {
      issues = runtime.auditAt(Number(t) || 0);
    } catch (error) {
      issues = [{ kind: 'audit-failed', text: errorText(error) }];
    }
    log(`${ANSWER}${id} ${stringify(issues)}`);
  };

  // ---------------------------------------------------------------- page model

  const num = (value, fallback) => {
    const n = Number.parseFloat(value);
    return Number.isFinite(n) ? n : fallback;
  };
  const css = (el) => getComputedStyle(el);
  const compositionRoot = () => document.querySelector('[data-composition-id]');
  const isElement = (value) => value instanceof Element;

  const rootTimeline = () => {
    const timelines = window.__timelines;
    if (!timelines || typeof timelines !== 'object') return null;
    if (timelines.main) return timelines.main;
    return Object.values(timelines)[0] || null;
  };

  // The document's animations, including those a seek past their end left
  // finished: the browser stops listing those, but a later seek to an
  // earlier time must still move them back.
  const knownAnimations = new Set();
  const documentAnimations = () => {
    for (const animation of document.getAnimations()) knownAnimations.add(animation);
    for (const animation of knownAnimations) {
      if (animation.playState === 'idle' || !animation.effect) knownAnimations.delete(animation);
    }
    return [...knownAnimations];
  };

  const hasMotion = () => Boolean(rootTimeline()) || documentAnimations().length > 0
    || document.querySelector('[data-tavik-motion]') !== null;

  const fps = () => {
    const value = num(compositionRoot()?.getAttribute('data-fps'), 30);
    return value > 0 ? value : 30;
  };
  const compositionDuration = () => {
    const value = num(compositionRoot()?.getAttribute('data-duration'), NaN);
    if (Number.isFinite(value) && value >= 0) return value;
    return hasMotion() ? 1 : 0;
  };
  const frameWidth = () => {
    const value = num(compositionRoot()?.getAttribute('data-width'), NaN);
    return Number.isFinite(value) && value > 0 ? value : window.innerWidth;
  };

  const clipElements = () => [...document.querySelectorAll('[data-start]')].filter((el) => !inStrip(el));
  const beatAddress = (el, n) => el.getAttribute('data-beat') || el.id || `#${n + 1}`;

  const isPrelude = (script) => script.hasAttribute('data-tavik-engine-prelude');
  const hasAuthoredScript = () => [...document.scripts].some((script) => !isPrelude(script));

  // Inline values remembered on first change and put back later: an empty
  // remembered value removes the property again.
  const inlineMemory = () => {
    const saved = new Map();
    const putBack = (el, name, [value, priority]) => {
      if (value === '') el.style.removeProperty(name);
      else el.style.setProperty(name, value, priority);
      if (el.getAttribute('style') === '') el.removeAttribute('style');
    };
    return {
      set(el, name, value, priority = 'important') {
        let props = saved.get(el);
        if (!props) saved.set(el, (props = new Map()));
        if (!props.has(name)) props.set(name, [el.style.getPropertyValue(name), el.style.getPropertyPriority(name)]);
        el.style.setProperty(name, value, priority);
      },
      reset(el, name) {
        const props = saved.get(el);
        if (!props || !props.has(name)) return;
        putBack(el, name, props.get(name));
        props.delete(name);
      },
      restore() {
        for (const [el, props] of [...saved].reverse()) {
          for (const [name, value] of [...props].reverse()) putBack(el, name, value);
        }
        saved.clear();
      },
    };
  };

  // Every change kept in order and undone in reverse order.
  const changeLog = () => {
    const entries = [];
    return {
      set(el, name, value) {
        entries.push([el, name, el.style.getPropertyValue(name), el.style.getPropertyPriority(name)]);
        el.style.setProperty(name, value, 'important');
      },
      restore() {
        const touched = new Set();
        while (entries.length) {
          const [el, name, value, priority] = entries.pop();
          if (value === '') el.style.removeProperty(name);
          else el.style.setProperty(name, value, priority);
          touched.add(el);
        }
        for (const el of touched) if (el.getAttribute('style') === '') el.removeAttribute('style');
      },
    };
  };

  // ---------------------------------------------------------------- placement state

  let stateKey;
  let beatChanges = [];
  const tracked = inlineMemory();
  const fitted = inlineMemory();
  const clipStyles = inlineMemory();
  let retimed = null;

  const currentState = () => {
    const state = window.__tavikState;
    return state && typeof state === 'object' ? state : null;
  };

  const keyOf = (value) => {
    try {
      return stringify(value ?? null);
    } catch (_) {
      return 'null';
    }
  };

  const undoBeats = () => {
    for (const [el, start, authored] of beatChanges.reverse()) {
      if (start === null) el.removeAttribute('data-start');
      else el.setAttribute('data-start', start);
      if (authored === null) el.removeAttribute('data-authored-start');
      else el.setAttribute('data-authored-start', authored);
    }
    beatChanges = [];
  };

  const applyState = () => {
    const key = keyOf(window.__tavikState);
    if (key === stateKey) return;
    stateKey = key;
    undoBeats();
    tracked.restore();
    const beats = currentState()?.beats;
    if (beats && typeof beats === 'object') {
      clipElements().forEach((el, n) => {
        const start = beats[beatAddress(el, n)];
        if (typeof start !== 'number' || !Number.isFinite(start)) return;
        const before = el.getAttribute('data-start');
        beatChanges.push([el, before, el.getAttribute('data-authored-start')]);
        if (!el.hasAttribute('data-authored-start')) el.setAttribute('data-authored-start', before);
        el.setAttribute('data-start', String(start));
      });
    }
    retimed = null;
  };

  const fitBody = () => {
    const body = document.body;
    fitted.restore();
    const fit = currentState()?.compositionFit;
    if (!body || !fit) return;
    const sw = Number(fit.sourceWidth);
    const sh = Number(fit.sourceHeight);
    const tw = Number(fit.targetWidth);
    const th = Number(fit.targetHeight);
    if (!(sw > 0 && sh > 0 && tw > 0 && th > 0)) return;
    const scale = Math.min(tw / sw, th / sh);
    const left = (tw - sw * scale) / 2;
    const top = (th - sh * scale) / 2;
    fitted.set(body, 'width', `${sw}px`);
    fitted.set(body, 'height', `${sh}px`);
    fitted.set(body, 'transform-origin', '0 0');
    fitted.set(body, 'transform', `translate(${left}px, ${top}px) scale(${scale})`);
  };

  const clipRange = (el) => {
    const start = num(el.getAttribute('data-start'), 0);
    const length = num(el.getAttribute('data-duration'), NaN);
    const end = compositionDuration();
    if (Number.isFinite(length)) return [start, start + length];
    return [start, end > 0 ? end : Infinity];
  };

  const applyClipRanges = (t) => {
    for (const el of clipElements()) {
      const [start, stop] = clipRange(el);
      if (start <= t && t < stop) clipStyles.reset(el, 'visibility');
      else clipStyles.set(el, 'visibility', 'hidden');
    }
    // The prepared page hides timed clips until this mark is on the root.
    for (const el of [compositionRoot(), document.documentElement]) {
      if (el && !el.hasAttribute('data-tavik-clips-timed')) el.setAttribute('data-tavik-clips-timed', '');
    }
  };

  const trackPoint = (points, t) => {
    const next = points.findIndex((point) => point[0] > t);
    if (next === -1) return points[points.length - 1];
    if (next === 0) return points[0];
    const [t0, x0, y0] = points[next - 1];
    const [t1, x1, y1] = points[next];
    if (!(t1 > t0)) return points[next - 1];
    const k = (t - t0) / (t1 - t0);
    return [t, x0 + (x1 - x0) * k, y0 + (y1 - y0) * k];
  };

  const placeTracked = (t) => {
    const tracks = currentState()?.tracks;
    if (!tracks || typeof tracks !== 'object') return;
    for (const [name, points] of Object.entries(tracks)) {
      if (!Array.isArray(points) || points.length === 0) continue;
      const valid = points.filter((p) => Array.isArray(p) && p.length >= 3 && p.every(Number.isFinite));
      if (valid.length === 0) continue;
      const [, x, y] = trackPoint(valid, t);
      for (const el of document.querySelectorAll('[data-track]')) {
        if (el.getAttribute('data-track') !== name) continue;
        if (css(el).position === 'static') tracked.set(el, 'position', 'absolute', '');
        tracked.set(el, 'left', `${x}px`, '');
        tracked.set(el, 'top', `${y}px`, '');
      }
    }
  };

  // ---------------------------------------------------------------- retimed beats

  const retimedBeats = () => {
    if (retimed) return retimed;
    retimed = [];
    for (const el of document.querySelectorAll('[data-authored-start]')) {
      if (inStrip(el)) continue;
      const from = num(el.getAttribute('data-authored-start'), NaN);
      const to = num(el.getAttribute('data-start'), NaN);
      if (!Number.isFinite(from) || !Number.isFinite(to)) continue;
      const duration = num(el.getAttribute('data-duration'), NaN);
      const authored = num(el.getAttribute('data-authored-duration'), NaN);
      const k = duration > 0 && authored > 0 ? duration / authored : 1;
      if (from === to && k === 1) continue;
      retimed.push({ el, from, to, k, local: (t) => from + (t - to) / k });
    }
    return retimed;
  };

  const beatOf = (el) => retimedBeats().find((beat) => beat.el === el || beat.el.contains(el)) || null;

  const call = (target, name, ...args) => {
    try {
      return typeof target?.[name] === 'function' ? target[name](...args) : undefined;
    } catch (_) {
      return undefined;
    }
  };
  const isTimeline = (value) => value && typeof value.getChildren === 'function';

  // Element targets of a tween or a timeline, through nested timelines.
  const elementTargets = (animation, seen = new Set()) => {
    if (!animation || seen.has(animation)) return [];
    seen.add(animation);
    if (isTimeline(animation)) {
      return (call(animation, 'getChildren', true, true, false) || []).flatMap((child) => elementTargets(child, seen));
    }
    const targets = call(animation, 'targets') || [];
    return [...targets].flatMap((target) => {
      if (isElement(target)) return [target];
      if (isTimeline(target)) return elementTargets(target, seen);
      return [];
    });
  };

  const timelineMemory = new Map();
  let retimedFor = null;

  const retimeRootTimeline = () => {
    const timeline = rootTimeline();
    if (!isTimeline(timeline)) return;
    if (retimedFor && retimedFor.timeline === timeline && retimedFor.key === stateKey) return;
    retimedFor = { timeline, key: stateKey };
    for (const [child, [start, scale]] of timelineMemory) {
      call(child, 'startTime', start);
      call(child, 'timeScale', scale);
    }
    timelineMemory.clear();
    const beats = retimedBeats();
    if (beats.length === 0) return;
    const visit = (parent, offset, depth) => {
      if (depth > 32) return;
      for (const child of call(parent, 'getChildren', false, true, true) || []) {
        const targets = elementTargets(child);
        const beat = targets.length ? beatOf(targets[0]) : null;
        if (beat && targets.every((el) => beat.el === el || beat.el.contains(el))) {
          const start = Number(call(child, 'startTime')) || 0;
          const scale = Number(call(child, 'timeScale')) || 1;
          timelineMemory.set(child, [start, scale]);
          call(child, 'startTime', Math.max(0, beat.to + (offset + start - beat.from) * beat.k - offset));
          if (beat.k !== 1) call(child, 'timeScale', scale / beat.k);
        } else if (isTimeline(child)) {
          visit(child, offset + (Number(call(child, 'startTime')) || 0), depth + 1);
        }
      }
    };
    visit(timeline, 0, 0);
  };

  // ---------------------------------------------------------------- editor motion

  const editorAnimations = new Set();
  let motionKey;

  const HIDDEN = {
    slide: { translate: '0px 60px', opacity: 0 },
    stagger: { translate: '0px 60px', opacity: 0 },
    scale: { scale: '0.75', opacity: 0 },
    typewriter: { clipPath: 'inset(0 100% 0 0)' },
    fade: { opacity: 0 },
  };
  const SHOWN = {
    slide: { translate: '0px 0px', opacity: 1 },
    stagger: { translate: '0px 0px', opacity: 1 },
    scale: { scale: '1', opacity: 1 },
    typewriter: { clipPath: 'inset(0 0% 0 0)' },
    fade: { opacity: 1 },
  };
  const TRACK_PROPERTIES = { position: 'translate', scale: 'scale', rotation: 'rotate', opacity: 'opacity' };

  const textLength = (el) => [...(el.textContent || '').replace(/\s+/g, '')].length;

  const animateEditor = (el, keyframes, options) => {
    try {
      const animation = el.animate(keyframes, { fill: 'both', ...options });
      animation.pause();
      editorAnimations.add(animation);
    } catch (_) {
      // an easing or value the browser refuses leaves that part still
    }
  };

  const presetPhase = (el, preset, which, rate, beatStart, beatEnd) => {
    const kind = preset[which];
    if (!kind || kind === 'none') return;
    const shape = HIDDEN[kind] ? kind : 'fade';
    const length = Math.max(1, Number(preset[`${which}_frames`]) || 0) / rate;
    const begin = which === 'enter' ? beatStart : Math.max(beatStart, beatEnd - length);
    const keyframes = which === 'enter' ? [HIDDEN[shape], SHOWN[shape]] : [SHOWN[shape], HIDDEN[shape]];
    const fill = which === 'enter' ? 'both' : 'forwards';
    let targets = [el];
    let spacing = 0;
    let pieceLength = length;
    if (kind === 'stagger' && el.children.length > 0) {
      targets = [...el.children];
      spacing = (Number(preset.stagger_frames) || 0) / rate;
      pieceLength = Math.max(1 / rate, length - (targets.length - 1) * spacing);
    }
    targets.forEach((target, i) => {
      let easing;
      if (kind === 'typewriter') easing = `steps(${Math.max(1, textLength(target))}, end)`;
      else easing = preset.easing === 'step' ? 'steps(1, end)' : preset.easing || 'ease-out';
      animateEditor(target, keyframes, {
        duration: pieceLength * 1000, delay: (begin + i * spacing) * 1000, fill, easing,
      });
    });
  };

  const motionTracks = (el, tracks, totalFrames, duration) => {
    for (const [property, keys] of Object.entries(tracks)) {
      const cssName = TRACK_PROPERTIES[property];
      if (!cssName || !Array.isArray(keys) || keys.length === 0) continue;
      const frames = keys
        .filter((key) => key && typeof key === 'object' && Number.isFinite(Number(key.frame)))
        .map((key) => ({
          offset: Math.min(1, Math.max(0, Number(key.frame)) / totalFrames),
          [cssName]: String(key.value),
          easing: key.easing || 'linear',
        }))
        .sort((a, b) => a.offset - b.offset);
      if (frames.length === 0) continue;
      if (frames[0].offset > 0) frames.unshift({ ...frames[0], offset: 0 });
      if (frames[frames.length - 1].offset < 1) frames.push({ ...frames[frames.length - 1], offset: 1 });
      animateEditor(el, frames, { duration: Math.max(duration, 0.001) * 1000, easing: 'linear' });
    }
  };

  const compileEditorMotion = () => {
    if (motionKey === stateKey) return;
    motionKey = stateKey;
    for (const animation of editorAnimations) animation.cancel();
    editorAnimations.clear();
    const rate = fps();
    const duration = compositionDuration();
    const totalFrames = Math.max(1, Math.ceil(duration * rate));
    for (const el of document.querySelectorAll('[data-tavik-motion]')) {
      if (inStrip(el)) continue;
      let declaration;
      try {
        declaration = JSON.parse(el.getAttribute('data-tavik-motion'));
      } catch (_) {
        continue;
      }
      if (!declaration || typeof declaration !== 'object') continue;
      const preset = declaration.preset;
      if (preset && typeof preset === 'object') {
        const beatStart = num(el.getAttribute('data-start'), 0);
        const beatEnd = beatStart + num(el.getAttribute('data-duration'), duration);
        presetPhase(el, preset, 'enter', rate, beatStart, beatEnd);
        presetPhase(el, preset, 'exit', rate, beatStart, beatEnd);
      }
      if (declaration.tracks && typeof declaration.tracks === 'object') {
        motionTracks(el, declaration.tracks, totalFrames, duration);
      }
    }
  };

  // ---------------------------------------------------------------- seeking

  const animationTarget = (animation) => animation.effect?.target || null;

  const seekAnimations = (t) => {
    for (const animation of documentAnimations()) {
      const target = animationTarget(animation);
      if (target && inStrip(target)) continue;
      let time = t;
      if (!editorAnimations.has(animation) && target) {
        const beat = beatOf(target);
        if (beat) time = beat.local(t);
      }
      try {
        animation.pause();
        animation.currentTime = time * 1000;
      } catch (_) {
        // an animation without a timeline cannot be seeked
      }
    }
  };

  const blankUnsourced = () => {
    for (const el of document.querySelectorAll('[data-var-type="number"]')) {
      if ((el.getAttribute('data-source') || '').trim() === '' && el.textContent !== '') el.textContent = '';
    }
  };

  const seek = (t, reset) => {
    if (typeof window.__tavikTime === 'function') window.__tavikTime(t * 1000);
    applyState();
    fitBody();
    applyClipRanges(t);
    placeTracked(t);
    retimeRootTimeline();
    const timeline = rootTimeline();
    if (timeline && typeof timeline.seek === 'function') {
      if (MACOS && reset) call(timeline, 'seek', 0, false);
      call(timeline, 'seek', t, false);
    }
    compileEditorMotion();
    seekAnimations(t);
    blankUnsourced();
  };

  // ---------------------------------------------------------------- editor views

  const scaleView = changeLog();
  const maskView = changeLog();

  const restoreViews = () => {
    maskView.restore();
    scaleView.restore();
  };

  const hasOwnTransform = (style) => style.transform !== 'none' || style.scale !== 'none' || style.rotate !== 'none';

  // Whether a translation in the element's own space moves it by as much on
  // the page: nothing above it (to the body) transforms and it neither
  // scales nor rotates by its own properties.
  const movesPlainly = (el) => {
    const own = css(el);
    if (own.scale !== 'none' || own.rotate !== 'none') return false;
    for (let node = el.parentElement; node && node !== document.documentElement; node = node.parentElement) {
      if (hasOwnTransform(css(node))) return false;
      if (node === document.body) break;
    }
    return true;
  };

  // Sets transform = translate(...) rest so the box's top-left moves by
  // (wantX, wantY) on the page.
  const translateBy = (log, el, wantX, wantY, rest) => {
    const place = (x, y) => el.style.setProperty('transform', `translate(${x}px, ${y}px) ${rest}`.trim(), 'important');
    if (!movesPlainly(el)) {
      place(0, 0);
      const r0 = el.getBoundingClientRect();
      place(1, 0);
      const r1 = el.getBoundingClientRect();
      place(0, 1);
      const r2 = el.getBoundingClientRect();
      const a = r1.left - r0.left;
      const c = r1.top - r0.top;
      const b = r2.left - r0.left;
      const d = r2.top - r0.top;
      const det = a * d - b * c;
      if (Math.abs(det) > 1e-6) {
        log.set(el, 'transform', `translate(${(wantX * d - b * wantY) / det}px, ${(a * wantY - c * wantX) / det}px) ${rest}`.trim());
        return;
      }
    }
    log.set(el, 'transform', `translate(${wantX}px, ${wantY}px) ${rest}`.trim());
  };

  const editorElements = () => [...document.querySelectorAll('[data-el]')].filter((el) => !inStrip(el));

  const viewNumber = (style, name, fallback) => {
    const value = Number.parseFloat(style.getPropertyValue(name));
    return Number.isFinite(value) ? value : fallback;
  };

  const applyScaleView = () => {
    const entries = currentState()?.editorMask?.scales;
    const given = new Map();
    if (Array.isArray(entries)) for (const entry of entries) if (entry && entry.element != null) given.set(String(entry.element), entry);
    for (const el of editorElements()) {
      const style = css(el);
      const entry = given.get(el.getAttribute('data-el'));
      let sx = viewNumber(style, '--tavik-editor-scale-x', 1);
      let sy = viewNumber(style, '--tavik-editor-scale-y', 1);
      let ox = viewNumber(style, '--tavik-editor-offset-x', 0);
      let oy = viewNumber(style, '--tavik-editor-offset-y', 0);
      if (entry) {
        if (Number.isFinite(entry.scaleX)) sx = entry.scaleX;
        if (Number.isFinite(entry.scaleY)) sy = entry.scaleY;
        if (Number.isFinite(entry.offsetX)) ox = entry.offsetX;
        if (Number.isFinite(entry.offsetY)) oy = entry.offsetY;
      }
      if (!(sx > 0)) sx = 1;
      if (!(sy > 0)) sy = 1;
      if (sx === 1 && sy === 1 && ox === 0 && oy === 0) continue;
      const before = el.getBoundingClientRect();
      const authored = style.transform === 'none' ? '' : style.transform;
      const rest = `scale(${sx}, ${sy}) ${authored}`.trim();
      scaleView.set(el, 'transform-origin', '0 0');
      scaleView.set(el, 'transform', rest);
      const after = el.getBoundingClientRect();
      translateBy(scaleView, el, before.left + ox - after.left, before.top + oy - after.top, rest);
    }
  };

  const applyMaskView = () => {
    const mask = currentState()?.editorMask;
    if (!mask || typeof mask !== 'object') return;
    const ids = [];
    if (mask.element != null) ids.push(String(mask.element));
    if (Array.isArray(mask.elements)) for (const id of mask.elements) if (id != null) ids.push(String(id));
    const all = editorElements();
    const selected = [];
    for (const id of ids) {
      const el = all.find((candidate) => candidate.getAttribute('data-el') === id);
      if (el && !selected.includes(el)) selected.push(el);
    }
    if (selected.length === 0) return;
    const inside = (el) => selected.some((chosen) => chosen === el || chosen.contains(el));
    if (mask.mode === 'hide') {
      for (const el of selected) {
        maskView.set(el, 'visibility', 'hidden');
        for (const child of el.querySelectorAll('*')) maskView.set(child, 'visibility', 'hidden');
      }
      return;
    }
    if (mask.mode !== 'isolate') return;
    const first = selected[0];
    if (Number.isFinite(mask.widthPx) || Number.isFinite(mask.heightPx)) {
      maskView.set(first, 'box-sizing', 'border-box');
      if (Number.isFinite(mask.widthPx)) maskView.set(first, 'width', `${mask.widthPx}px`);
      if (Number.isFinite(mask.heightPx)) maskView.set(first, 'height', `${mask.heightPx}px`);
    }
    const body = document.body;
    if (body) maskView.set(body, 'visibility', 'hidden');
    for (const el of body ? body.querySelectorAll('*') : []) {
      if (!inside(el) && !inStrip(el)) maskView.set(el, 'visibility', 'hidden');
    }
    for (const el of selected) maskView.set(el, 'visibility', 'visible');
    maskView.set(document.documentElement, 'background', 'transparent');
    if (body) maskView.set(body, 'background', 'transparent');
    if (Number.isFinite(mask.viewportWidth)) {
      const opened = new Set([compositionRoot(), body].filter(Boolean));
      for (const el of selected) {
        for (let node = el.parentElement; node && node !== document.documentElement; node = node.parentElement) opened.add(node);
      }
      for (const el of opened) maskView.set(el, 'overflow', 'visible');
      const ox = Number(mask.offsetX) || 0;
      const oy = Number(mask.offsetY) || 0;
      for (const el of selected) {
        const authored = css(el).transform;
        translateBy(maskView, el, ox, oy, authored === 'none' ? '' : authored);
      }
    }
  };

  // ---------------------------------------------------------------- frames

  const RESTARTS_WHEN_MOVED = 'iframe, frame, object, embed, video, audio';

  const drawAt = (t) => {
    restoreViews();
    // Overflow hidden stops the user, not scripts: a page that scrolled
    // itself would otherwise draw shifted, and differently by history.
    if (window.scrollX !== 0 || window.scrollY !== 0) window.scrollTo(0, 0);
    if (typeof window.__tavikTime === 'function') window.__tavikTime(t * 1000);
    applyState();
    retimeRootTimeline();
    const root = compositionRoot();
    const base = !root || root === document.documentElement ? document.body : root;
    const timeline = rootTimeline();
    if (MACOS && timeline) {
      if (t === 0) call(timeline, 'seek', 0.000001, false);
      call(timeline, 'seek', 0, false);
    }
    // Fresh layout objects for everything that moves; but frames reload and
    // media elements stop when they leave the document, so a base holding
    // one stays where it is.
    if (base && base.parentNode && !base.querySelector(RESTARTS_WHEN_MOVED)) {
      const parent = base.parentNode;
      const next = base.nextSibling;
      parent.removeChild(base);
      parent.insertBefore(base, next);
    }
    seek(t, false);
    applyScaleView();
    applyMaskView();
  };

  // ---------------------------------------------------------------- authored motion and edits

  const timelineTweens = () => {
    const timeline = rootTimeline();
    if (!isTimeline(timeline)) return [];
    return call(timeline, 'getChildren', true, true, false) || [];
  };

  const within = (el, target) => target === el || el.contains(target);

  const scriptMotion = (el) => {
    if (!isElement(el)) return false;
    if ((el.tagName === 'CANVAS' || el.querySelector('canvas')) && hasAuthoredScript()) return true;
    for (const animation of documentAnimations()) {
      if (editorAnimations.has(animation)) continue;
      const target = animationTarget(animation);
      if (target && !inStrip(target) && within(el, target)) return true;
    }
    return timelineTweens().some((tween) => elementTargets(tween).some((target) => within(el, target)));
  };

  const edit = (request) => {
    const changes = request && Array.isArray(request.elements) ? request.elements : null;
    if (!changes) return false;
    if (hasAuthoredScript()) return false;
    const resolved = [];
    for (const change of changes) {
      if (!change || change.element == null) return false;
      const id = String(change.element);
      const matches = editorElements().filter((el) => el.getAttribute('data-el') === id);
      if (matches.length !== 1) return false;
      const el = matches[0];
      if (el === document.documentElement || el === document.body) return false;
      if (el.hasAttribute('data-track') || scriptMotion(el)) return false;
      if (typeof change.text === 'string' && (el.children.length > 0 || el.closest('[data-tavik-motion]'))) return false;
      resolved.push([el, change]);
    }
    // Inline values the runtime remembered would otherwise be written back
    // over the new style; the next frame applies them afresh.
    restoreViews();
    clipStyles.restore();
    tracked.restore();
    fitted.restore();
    for (const [el, change] of resolved) {
      if (typeof change.style === 'string') {
        if (change.style === '') el.removeAttribute('style');
        else el.setAttribute('style', change.style);
      }
      if (typeof change.text === 'string') el.textContent = change.text;
    }
    void document.body?.offsetHeight;
    for (const animation of documentAnimations()) {
      if (typeof CSSTransition === 'function' && animation instanceof CSSTransition && animation.playState !== 'finished') {
        try {
          animation.finish();
        } catch (_) {
          // an infinite transition cannot finish
        }
      }
    }
    if (document.fonts && document.fonts.status === 'loading') {
      const previous = window.__tavikReady;
      window.__tavikReady = Promise.all([previous, document.fonts.ready]);
    }
    undoBeats();
    stateKey = undefined;
    return true;
  };

  // ---------------------------------------------------------------- readable text

  const ownText = (el) => {
    let text = '';
    for (const node of el.childNodes) if (node.nodeType === Node.TEXT_NODE) text += node.data;
    return text.trim();
  };

  const combinedOpacity = (el) => {
    let opacity = 1;
    for (let node = el; node && node.nodeType === Node.ELEMENT_NODE; node = node.parentElement) {
      const style = css(node);
      if (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse') return 0;
      opacity *= Number.parseFloat(style.opacity);
      if (!(opacity > 0)) return 0;
    }
    return opacity;
  };

  const glyphBoxes = (el) => {
    const box = el.getBoundingClientRect();
    const boxes = [];
    for (const node of el.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || node.data.trim() === '') continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      for (const rect of range.getClientRects()) {
        const left = Math.max(rect.left, box.left);
        const top = Math.max(rect.top, box.top);
        const right = Math.min(rect.right, box.right);
        const bottom = Math.min(rect.bottom, box.bottom);
        if (right - left > 1 && bottom - top > 1) boxes.push({ left, top, right, bottom });
      }
    }
    return boxes;
  };

  const frameRect = () => ({ left: 0, top: 0, right: frameWidth(), bottom: HEIGHT });
  const intersects = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

  const readableText = () => {
    const frameBox = frameRect();
    let textNodeCount = 0;
    let hiddenCount = 0;
    let offFrameCount = 0;
    const visible = [];
    for (const el of document.body ? document.body.querySelectorAll('*') : []) {
      if (inStrip(el) || el.tagName === 'SCRIPT' || el.tagName === 'STYLE') continue;
      if (ownText(el) === '') continue;
      textNodeCount += 1;
      if (combinedOpacity(el) <= 0.3) {
        hiddenCount += 1;
        continue;
      }
      const box = el.getBoundingClientRect();
      if (box.width <= 2 || box.height <= 2 || !glyphBoxes(el).some((glyph) => intersects(glyph, frameBox))) {
        offFrameCount += 1;
        continue;
      }
      visible.push(el);
    }
    const lines = [];
    for (const el of visible) {
      if (visible.some((other) => other !== el && other.contains(el))) continue;
      const text = (el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim();
      if (text === '') continue;
      if (lines.length < 32) lines.push(text.slice(0, 200));
    }
    return { lines, textNodeCount, hiddenCount, offFrameCount };
  };

  // ---------------------------------------------------------------- layout audit

  const READ_MIN_PX = 48;
  const LABEL_MIN_PX = 40;
  const LABEL_MAX_CHARS = 6;
  const CREDIT_MIN_PX = 24;
  const HEADLINE_MIN_PX = 100;
  const MAX_UPSCALE = 1.5;
  const LINE_MIN_PX = 80;
  const JOIN_SECS = 1 / 40;
  const LURCH_SPEED = 0.15;
  const MAX_ISSUES = 10;

  const NUMBER_TEXT = /^[+\-\u2212]?\d[\d,]*(?:\.\d+)?(?:[A-Za-z\u1100-\u11FF\u3130-\u318F\uAC00-\uD7A3%]{0,3})$/u;
  const CREDIT_TEXT = /^\s*(?:출처|자료|source|credit|©)/iu;

  const collapse = (text) => (text || '').replace(/\s+/g, ' ').trim();
  const labelOf = (el) => collapse(ownText(el)).slice(0, 40);
  const nameOf = (el) => (el.id ? `#${el.id}` : el.tagName.toLowerCase());

  const colorParts = (text) => {
    const numbers = (String(text).match(/-?\d*\.?\d+(?:e[-+]?\d+)?%?/gi) || []).map((part) => (
      part.endsWith('%') ? Number.parseFloat(part) / 100 : Number.parseFloat(part)));
    return numbers;
  };
  const colorAlpha = (text) => {
    if (!text || text === 'transparent') return 0;
    const parts = colorParts(text);
    if (parts.length >= 4) return parts[3];
    return parts.length === 3 ? 1 : 0;
  };
  const luminance = (text) => {
    const [r, g, b] = colorParts(text);
    const channel = (c) => {
      const v = (c || 0) / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  };

  const clippedToText = (style) => style.backgroundClip === 'text' || style.webkitBackgroundClip === 'text';

  const backdropOf = (el) => {
    for (let node = el.parentElement; node; node = node.parentElement) {
      if (colorAlpha(css(node).backgroundColor) >= 0.5) return node;
    }
    return null;
  };

  const isFaint = (el) => {
    if (combinedOpacity(el) < 0.5) return true;
    const style = css(el);
    const clipped = clippedToText(style);
    if (!clipped && colorAlpha(style.color) < 0.5) return true;
    const backdrop = backdropOf(el);
    if (backdrop && !clipped) {
      const a = luminance(style.color);
      const b = luminance(css(backdrop).backgroundColor);
      const ratio = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
      if (ratio < 1.6) return true;
    }
    return false;
  };

  const isOpaqueBox = (el) => {
    const style = css(el);
    if (clippedToText(style)) return false;
    const painted = colorAlpha(style.backgroundColor) >= 0.6 || style.backgroundImage !== 'none';
    return painted && combinedOpacity(el) >= 0.6;
  };

  const rounded = (rect) => [Math.round(rect.left), Math.round(rect.top), Math.round(rect.right), Math.round(rect.bottom)];
  const onScreen = (rect, frameBox) => intersects(rect, frameBox);
  const bodyIndex = () => {
    const index = new Map();
    [...(document.body ? document.body.querySelectorAll('*') : [])].forEach((el, i) => index.set(el, i));
    return index;
  };

  const isSvg = (el) => el instanceof SVGElement;
  const paints = (value) => value && value !== 'none' && colorAlpha(value) > 0;

  const fillPainted = (style) => style.fill && style.fill !== 'none' && !/^(transparent|rgba\([^)]*,\s*0\))$/.test(style.fill);

  const drawnLines = () => {
    const lines = [];
    for (const el of document.querySelectorAll('path, line, polyline')) {
      if (inStrip(el)) continue;
      const style = css(el);
      const width = Number.parseFloat(style.strokeWidth);
      if (!paints(style.stroke) || !(width > 0) || combinedOpacity(el) <= 0.3) continue;
      let length = 0;
      try {
        length = el.getTotalLength();
      } catch (_) {
        continue;
      }
      const matrix = el.getScreenCTM();
      if (!matrix || !(length > 0)) continue;
      const scale = Math.sqrt(Math.abs(matrix.a * matrix.d - matrix.b * matrix.c)) || 1;
      const dashes = style.strokeDasharray === 'none' ? [] : colorParts(style.strokeDasharray).filter((v) => v >= 0);
      const dashTotal = dashes.length ? dashes.concat(dashes.length % 2 ? dashes : []).reduce((a, b) => a + b, 0) : 0;
      const pattern = dashes.length % 2 ? dashes.concat(dashes) : dashes;
      const dashOffset = Number.parseFloat(style.strokeDashoffset) || 0;
      const steps = Math.min(800, Math.max(2, Math.ceil((length * scale) / 3)));
      const points = [];
      for (let i = 0; i <= steps; i += 1) {
        const along = (length * i) / steps;
        if (dashTotal > 0) {
          let pos = (((along + dashOffset) % dashTotal) + dashTotal) % dashTotal;
          let drawn = true;
          for (let j = 0; j < pattern.length; j += 1) {
            if (pos < pattern[j]) {
              drawn = j % 2 === 0;
              break;
            }
            pos -= pattern[j];
          }
          if (!drawn) continue;
        }
        const point = el.getPointAtLength(along);
        points.push({
          x: matrix.a * point.x + matrix.c * point.y + matrix.e,
          y: matrix.b * point.x + matrix.d * point.y + matrix.f,
        });
      }
      if (points.length === 0) continue;
      const box = el.getBoundingClientRect();
      lines.push({
        el, points, box, name: nameOf(el), halfWidth: (width * scale) / 2,
        filled: el.tagName.toLowerCase() !== 'line' && fillPainted(style),
        size: Math.max(box.width, box.height),
      });
    }
    return lines;
  };

  const hairlines = (frameBox) => {
    const lines = [];
    for (const el of document.body ? document.body.querySelectorAll('*') : []) {
      if (inStrip(el) || el.children.length > 0 || ownText(el) !== '' || isSvg(el)) continue;
      const box = el.getBoundingClientRect();
      const thin = Math.min(box.width, box.height);
      const long = Math.max(box.width, box.height);
      if (!(thin <= 6 && long >= LINE_MIN_PX) || !onScreen(box, frameBox) || !isOpaqueBox(el)) continue;
      const steps = Math.min(800, Math.max(2, Math.ceil(long / 3)));
      const points = [];
      for (let i = 0; i <= steps; i += 1) {
        const k = i / steps;
        points.push(box.width >= box.height
          ? { x: box.left + box.width * k, y: box.top + box.height / 2 }
          : { x: box.left + box.width / 2, y: box.top + box.height * k });
      }
      lines.push({ el, points, box, name: nameOf(el), halfWidth: thin / 2, filled: false, size: long });
    }
    return lines;
  };

  const paintsBorder = (style) => Number.parseFloat(style.borderTopWidth) > 0 && style.borderTopStyle !== 'none'
    && colorAlpha(style.borderTopColor) > 0;
  const topLeftRadius = (style, width) => {
    const text = style.borderTopLeftRadius.split(' ')[0];
    return text.endsWith('%') ? (Number.parseFloat(text) / 100) * width : Number.parseFloat(text) || 0;
  };

  const roundShapes = () => {
    const shapes = [];
    const seen = new Set();
    for (const el of document.body ? document.body.querySelectorAll('*') : []) {
      if (inStrip(el) || combinedOpacity(el) <= 0.3) continue;
      const box = el.getBoundingClientRect();
      if (box.width < 40 || Math.abs(box.width - box.height) > 0.02 * box.width) continue;
      const style = css(el);
      let round = false;
      if (el.tagName.toLowerCase() === 'circle') round = true;
      else if (!isSvg(el)) {
        const radius = topLeftRadius(style, box.width);
        const bordered = paintsBorder(style);
        round = (style.borderTopLeftRadius.trim().endsWith('%') ? Number.parseFloat(style.borderTopLeftRadius) >= 50 : false)
          || radius >= box.width / 2 - 1;
        round = round && (colorAlpha(style.backgroundColor) > 0.3 || bordered);
      }
      if (!round) continue;
      const cx = box.left + box.width / 2;
      const cy = box.top + box.height / 2;
      const r = box.width / 2;
      const key = `${Math.round(cx)},${Math.round(cy)},${Math.round(r)}`;
      if (seen.has(key)) continue;
      seen.add(key);
      shapes.push({ el, cx, cy, r });
    }
    return shapes;
  };

  const roundMarkers = (frameBox) => {
    const markers = [];
    for (const el of document.body ? document.body.querySelectorAll('*') : []) {
      if (inStrip(el) || combinedOpacity(el) <= 0.3) continue;
      const box = el.getBoundingClientRect();
      const large = Math.max(box.width, box.height);
      const small = Math.min(box.width, box.height);
      if (large < 6 || large > 100 || small < large * 0.85 || !onScreen(box, frameBox)) continue;
      const style = css(el);
      let marker = false;
      if (el.tagName.toLowerCase() === 'circle') marker = paints(style.fill) || paints(style.stroke);
      else if (!isSvg(el) && ownText(el) === '') {
        const text = style.borderTopLeftRadius.trim();
        const roundEnough = text.endsWith('%') ? Number.parseFloat(text) >= 40 : topLeftRadius(style, box.width) >= 0.4 * box.width;
        const painted = colorAlpha(style.backgroundColor) >= 0.5
          || (Number.parseFloat(style.borderTopWidth) > 0 && style.borderTopStyle !== 'none' && colorAlpha(style.borderTopColor) >= 0.5);
        marker = roundEnough && painted;
      }
      if (!marker) continue;
      let name = null;
      let node = el.parentElement;
      for (let i = 0; i < 3 && node; i += 1, node = node.parentElement) {
        const text = collapse('innerText' in node ? node.innerText : node.textContent);
        if (text) {
          name = `dot of ${text.slice(0, 40)}`;
          break;
        }
      }
      if (!name) name = el.id ? `dot #${el.id}` : 'dot';
      markers.push({ el, name, cx: box.left + box.width / 2, cy: box.top + box.height / 2, r: large / 2 });
    }
    return markers;
  };

  const fileName = (url) => {
    const last = String(url).split(/[?#]/)[0].split('/').filter(Boolean).pop() || '';
    try {
      return decodeURIComponent(last);
    } catch (_) {
      return last;
    }
  };

  const fitScale = (fit, w, h, nw, nh) => {
    const cover = Math.max(w / nw, h / nh);
    const contain = Math.min(w / nw, h / nh);
    const first = String(fit || '').trim().split(/\s+/)[0];
    if (first === 'cover' || first === 'fill') return cover;
    if (first === 'contain') return contain;
    if (first === 'scale-down') return Math.min(1, contain);
    if (/^[\d.]+px$/.test(first)) return Number.parseFloat(first) / nw;
    if (/^[\d.]+%$/.test(first)) return ((Number.parseFloat(first) / 100) * w) / nw;
    return 1;
  };

  const imageSizes = new Map();
  const naturalSize = (url) => {
    if (imageSizes.has(url)) return imageSizes.get(url);
    const image = new Image();
    image.src = url;
    const size = image.complete && image.naturalWidth > 0 ? [image.naturalWidth, image.naturalHeight] : null;
    if (size) imageSizes.set(url, size);
    return size;
  };

  const enlargedPictures = (frameBox, W, H) => {
    const found = [];
    for (const el of document.body ? document.body.querySelectorAll('*') : []) {
      if (inStrip(el) || combinedOpacity(el) <= 0.3) continue;
      const box = el.getBoundingClientRect();
      if (box.width < 8 || !onScreen(box, frameBox)) continue;
      const style = css(el);
      if (/blur\(/.test(style.filter)) continue;
      let nw = 0;
      let nh = 0;
      let fit = '';
      let source = '';
      if (el.tagName === 'IMG' && el.naturalWidth > 0) {
        nw = el.naturalWidth;
        nh = el.naturalHeight;
        fit = style.objectFit;
        source = el.currentSrc || el.src;
      } else {
        const match = /url\(["']?([^"')]+)["']?\)/.exec(style.backgroundImage);
        if (!match) continue;
        const size = naturalSize(match[1]);
        if (!size) continue;
        [nw, nh] = size;
        fit = style.backgroundSize;
        source = match[1];
      }
      const layoutWidth = el.offsetWidth || box.width;
      const zoom = layoutWidth > 0 ? box.width / layoutWidth : 1;
      const w = layoutWidth;
      const h = el.offsetHeight || box.height;
      let scale = fitScale(fit, w, h, nw, nh) * zoom;
      if (!(scale > MAX_UPSCALE)) continue;
      const covers = box.left <= 1 && box.top <= 1 && box.right >= W - 1 && box.bottom >= H - 1;
      const fill = covers ? Math.max(W / nw, H / nh) : null;
      if (fill !== null) scale = Math.max(scale, fill);
      let detail = `drawn ${scale.toFixed(2)}x its own ${nw}x${nh} pixels, so it is soft on screen: `;
      if (fill !== null && fill <= MAX_UPSCALE) {
        const push = MAX_UPSCALE / fill;
        detail += `it fills the frame, so keep it full frame and ${push < 1.01 ? 'drop the push' : `push it at most ${push.toFixed(2)}x`} on it, or use a larger source; never shrink it into a card`;
      } else {
        detail += `draw it at most ${Math.round(nw * MAX_UPSCALE)} px wide, rebuild it in HTML, or use a larger source`;
      }
      found.push({ el, box, text: fileName(source), detail });
    }
    return found;
  };

  const frameFilled = (W, H) => {
    const covers = (el) => {
      const box = el.getBoundingClientRect();
      return box.left <= 1 && box.top <= 1 && box.right >= W - 1 && box.bottom >= H - 1
        && colorAlpha(css(el).backgroundColor) >= 0.99;
    };
    const root = compositionRoot();
    if (root && covers(root)) return true;
    for (const el of [document.documentElement, document.body, ...(document.body ? document.body.querySelectorAll('*') : [])]) {
      if (el && !inStrip(el) && covers(el)) return true;
    }
    return false;
  };

  const drawnSize = (el) => {
    if (isSvg(el) || !(el.offsetHeight > 0)) return null;
    const box = el.getBoundingClientRect();
    return (Number.parseFloat(css(el).fontSize) * box.height) / el.offsetHeight;
  };

  const union = (boxes) => boxes.reduce((u, b) => ({
    left: Math.min(u.left, b.left), top: Math.min(u.top, b.top),
    right: Math.max(u.right, b.right), bottom: Math.max(u.bottom, b.bottom),
  }), { left: Infinity, top: Infinity, right: -Infinity, bottom: -Infinity });
  const area = (b) => Math.max(0, b.right - b.left) * Math.max(0, b.bottom - b.top);
  const overlapArea = (a, b) => area({
    left: Math.max(a.left, b.left), top: Math.max(a.top, b.top),
    right: Math.min(a.right, b.right), bottom: Math.min(a.bottom, b.bottom),
  });
  const touches = (a, b) => a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
  const inside = (p, b) => p.x >= b.left && p.x <= b.right && p.y >= b.top && p.y <= b.bottom;

  const layoutIssues = () => {
    const W = frameWidth();
    const H = HEIGHT;
    const frameBox = { left: 0, top: 0, right: W, bottom: H };
    const floorScale = Math.min(W, H) / 1080;
    const index = bodyIndex();
    const issues = [];
    const reported = new Set();
    const report = (issue, el) => {
      const key = `${issue.kind}\u0000${issue.text}`;
      if (reported.has(key)) return;
      reported.add(key);
      const out = { kind: issue.kind, text: issue.text };
      if (issue.detail !== undefined) out.detail = issue.detail;
      if (issue.at) out.at = issue.at;
      if (el && index.has(el)) out.node = index.get(el);
      if (issue.value !== undefined) out.value = issue.value;
      issues.push(out);
    };
    const atOf = (el, other) => {
      const box = el.getBoundingClientRect();
      const at = [Math.round(box.left), Math.round(box.top)];
      if (other) at.push(...rounded(other));
      return at;
    };

    const texts = [];
    for (const el of document.body ? document.body.querySelectorAll('*') : []) {
      if (inStrip(el) || el.tagName === 'SCRIPT' || el.tagName === 'STYLE' || ownText(el) === '') continue;
      if (combinedOpacity(el) <= 0.3) continue;
      const glyphs = glyphBoxes(el);
      const box = el.getBoundingClientRect();
      if (glyphs.length === 0 || !(box.width > 2 && box.height > 2) || !intersects(box, frameBox)) continue;
      texts.push({ el, glyphs, box, label: labelOf(el), own: collapse(ownText(el)), faint: isFaint(el), drawn: drawnSize(el) });
    }

    const numbers = texts.filter((text) => NUMBER_TEXT.test(text.label));
    for (const text of numbers) {
      const value = Number.parseFloat(text.label.replace(/,/g, '').replace('\u2212', '-'));
      report({ kind: 'number', text: text.label, at: atOf(text.el), value }, text.el);
    }

    for (const text of texts) {
      const { el, glyphs } = text;
      if (!text.faint && glyphs.some((g) => g.left < -2 || g.top < -2 || g.right > W + 2 || g.bottom > H + 2)) {
        report({ kind: 'off-frame', text: text.label, at: atOf(el) }, el);
      }
      if (el.scrollWidth > el.clientWidth + 2 && css(el).overflowX !== 'visible') {
        report({ kind: 'cut-off', text: text.label, at: atOf(el) }, el);
      }
      if (!text.faint && text.drawn !== null) {
        let floor = READ_MIN_PX;
        if (CREDIT_TEXT.test(text.own)) floor = CREDIT_MIN_PX;
        else if (text.own.replace(/\s/g, '').length <= LABEL_MAX_CHARS) floor = LABEL_MIN_PX;
        floor *= floorScale;
        if (text.drawn < floor - 0.5) {
          report({
            kind: 'small', text: text.label, at: atOf(el),
            detail: `${Math.round(text.drawn)}px, under the ${Math.round(floor)}px a line meant to be read needs here: make it bigger and cut words until it fits; never shrink type to fit`,
          }, el);
        }
      }
      let covered = 0;
      let clear = 0;
      let cover = null;
      for (const glyph of glyphs) {
        const y = (glyph.top + glyph.bottom) / 2;
        for (const f of [0.04, 0.2, 0.5, 0.8, 0.96]) {
          const x = glyph.left + (glyph.right - glyph.left) * f;
          if (x < 0 || y < 0 || x >= W || y >= H) continue;
          let hit = null;
          for (const above of document.elementsFromPoint(x, y)) {
            if (above === el || above.contains(el)) break;
            if (inStrip(above) || el.contains(above)) continue;
            if (isOpaqueBox(above)) {
              hit = above;
              break;
            }
          }
          if (hit) {
            covered += 1;
            cover = cover || hit;
          } else {
            clear += 1;
          }
        }
      }
      if (covered > 0 && clear > 0) {
        report({
          kind: 'covered', text: text.label, at: atOf(el, cover.getBoundingClientRect()),
          detail: `under ${labelOf(cover) || cover.tagName.toLowerCase()}`,
        }, el);
      }
    }

    const headline = HEADLINE_MIN_PX * floorScale;
    const sized = texts.filter((text) => text.drawn !== null);
    if (sized.length > 0) {
      const largest = sized.reduce((a, b) => (b.drawn > a.drawn ? b : a));
      const bigText = [...(document.body ? document.body.querySelectorAll('*') : [])].some((el) => (
        !inStrip(el) && ownText(el) !== '' && !isFaint(el) && Number.parseFloat(css(el).fontSize) >= headline));
      if (largest.drawn < headline - 0.5 && !bigText && numbers.length <= 1 && frameFilled(W, H)) {
        report({
          kind: 'small', text: largest.label, at: atOf(largest.el),
          detail: `the largest line is ${Math.round(largest.drawn)}px: a full-frame graphic's headline reads at ${Math.round(headline)}px and up; make it bigger and cut words until it fits`,
        }, largest.el);
      }
    }

    const clearTexts = texts.filter((text) => !text.faint);
    for (let i = 0; i < clearTexts.length; i += 1) {
      for (let j = i + 1; j < clearTexts.length; j += 1) {
        const a = clearTexts[i];
        const b = clearTexts[j];
        if (a.el.contains(b.el) || b.el.contains(a.el)) continue;
        if (a.label.includes(b.label) || b.label.includes(a.label)) continue;
        const hit = a.glyphs.some((ga) => b.glyphs.some((gb) => overlapArea(ga, gb) > 0.15 * Math.min(area(ga), area(gb))));
        if (hit) {
          report({ kind: 'overlap', text: a.label, at: atOf(a.el, b.box), detail: `with ${b.label}` }, a.el);
        }
      }
    }

    const firstCopy = new Map();
    for (const text of clearTexts) {
      if ((text.own.match(/\p{L}/gu) || []).length < 2) continue;
      const first = firstCopy.get(text.own);
      if (!first) {
        firstCopy.set(text.own, text);
        continue;
      }
      if (text.glyphs.some((g) => first.glyphs.some((f) => touches(g, f)))) continue;
      report({
        kind: 'repeat', text: text.own, at: atOf(text.el, union(first.glyphs)),
        detail: `on screen twice at once (also ${first.label}): say each name once; cut the copy (a legend or a label repeating the headline) or put something new in its place`,
      }, text.el);
    }

    for (const ring of roundShapes()) {
      const held = clearTexts.filter((text) => {
        if (text.el === ring.el) return false;
        const u = union(text.glyphs);
        return [[u.left, u.top], [u.right, u.top], [u.left, u.bottom], [u.right, u.bottom]]
          .every(([x, y]) => Math.hypot(x - ring.cx, y - ring.cy) <= ring.r);
      });
      if (held.length === 0) continue;
      const u = union(held.flatMap((text) => text.glyphs));
      const dx = (u.left + u.right) / 2 - ring.cx;
      const dy = (u.top + u.bottom) / 2 - ring.cy;
      const limit = Math.max(6, 0.08 * ring.r);
      if (Math.abs(dx) > limit || Math.abs(dy) > limit) {
        report({
          kind: 'off-center', text: held[0].label,
          at: atOf(held[0].el, { left: ring.cx - ring.r, top: ring.cy - ring.r, right: ring.cx + ring.r, bottom: ring.cy + ring.r }),
          detail: `${Math.round(dx)} px across and ${Math.round(dy)} px down from the centre of the ring it sits in: centre it by layout (a box the ring's size, flex-centred), not by a guessed left/top; a ring holds its number, or nothing`,
        }, held[0].el);
      }
    }

    const lines = drawnLines();
    const strokes = lines.filter((line) => !line.filled);
    for (const text of clearTexts) {
      const tallest = Math.max(...text.glyphs.map((g) => g.bottom - g.top));
      for (const line of strokes) {
        if (line.size < tallest) continue;
        const hits = line.points.filter((p) => text.glyphs.some((g) => {
          const inset = (g.bottom - g.top) * 0.12;
          return inside(p, { left: g.left - line.halfWidth, right: g.right + line.halfWidth, top: g.top + inset, bottom: g.bottom - inset });
        })).length;
        if (hits >= 2) {
          report({ kind: 'crossed', text: text.label, at: atOf(text.el, line.box), detail: `the line ${line.name} runs through it` }, text.el);
          break;
        }
      }
    }

    const shapes = [];
    const half = (W * H) / 2;
    for (const el of document.body ? document.body.querySelectorAll('*') : []) {
      if (inStrip(el)) continue;
      const box = el.getBoundingClientRect();
      if (isSvg(el)) {
        if (!['circle', 'rect', 'ellipse', 'polygon', 'path'].includes(el.tagName.toLowerCase())) continue;
        const style = css(el);
        if (!(fillPainted(style) || paints(style.stroke))) continue;
      } else if (ownText(el) !== '' || !isOpaqueBox(el) || area(box) >= half) {
        continue;
      }
      shapes.push({ el, box });
    }
    for (const line of [...strokes.filter((l) => l.size >= LINE_MIN_PX), ...hairlines(frameBox)]) {
      const crossings = new Map();
      const reach = line.halfWidth + 4;
      line.points.forEach((p, i) => {
        const a = line.points[Math.max(0, i - 1)];
        const b = line.points[Math.min(line.points.length - 1, i + 1)];
        const len = Math.hypot(b.x - a.x, b.y - a.y);
        if (!(len > 0)) return;
        const nx = -(b.y - a.y) / len;
        const ny = (b.x - a.x) / len;
        const one = { x: p.x + nx * reach, y: p.y + ny * reach };
        const two = { x: p.x - nx * reach, y: p.y - ny * reach };
        for (const shape of shapes) {
          if (shape.el === line.el || shape.el.contains(line.el)) continue;
          if (inside(one, shape.box) && inside(two, shape.box)) crossings.set(shape, (crossings.get(shape) || 0) + 1);
        }
      });
      for (const [shape, count] of crossings) {
        if (count < 2) continue;
        report({
          kind: 'crossed', text: `the line ${line.name}`, at: atOf(line.el, shape.box),
          detail: `runs through ${nameOf(shape.el)}: move one clear of the other`,
        }, line.el);
        break;
      }
    }

    const allLines = [...lines, ...hairlines(frameBox)];
    for (const marker of roundMarkers(frameBox)) {
      let best = null;
      for (const line of allLines) {
        if (line.el === marker.el) continue;
        for (const p of line.points) {
          const d = Math.hypot(p.x - marker.cx, p.y - marker.cy);
          if (!best || d < best.d) best = { d, line };
        }
      }
      if (!best) continue;
      const { d, line } = best;
      if (d > Math.max(line.halfWidth, 0.35 * marker.r) + 2 && d <= 1.5 * marker.r + line.halfWidth + 20) {
        report({
          kind: 'off-line', text: marker.name, at: atOf(marker.el, line.box),
          detail: `${Math.round(d)}px off ${line.name}; take its spot from ${line.name}.getPointAtLength`,
        }, marker.el);
      }
    }

    for (const picture of enlargedPictures(frameBox, W, H)) {
      report({ kind: 'enlarged', text: picture.text, at: atOf(picture.el), detail: picture.detail }, picture.el);
    }
    return issues;
  };

  const pageIssues = (t) => {
    if (typeof window.__tavikAudit !== 'function') return [];
    try {
      const found = window.__tavikAudit(t);
      return Array.isArray(found) ? found : [];
    } catch (error) {
      return [{ kind: 'audit-failed', text: errorText(error) }];
    }
  };

  const auditAt = (t) => {
    restoreViews();
    window.__tavikState = null;
    seek(t, true);
    applyScaleView();
    const issues = layoutIssues().concat(pageIssues(t));
    return issues.slice(0, MAX_ISSUES);
  };

  // ---------------------------------------------------------------- motion reports

  const round3 = (value) => Math.round(value * 1000) / 1000;
  const START_SPEED = {
    none: 1, linear: 1, 'power0.out': 1, 'power1.out': 2, 'power2.out': 3, 'power3.out': 4, 'power4.out': 5,
    'expo.out': 6.9, 'sine.out': 1.57, 'circ.out': 3, 'back.out': 3,
  };
  const EASE_FAMILIES = /^(power[0-4]|expo|sine|circ|back|elastic|bounce)$/;
  const NOT_PROPERTIES = new Set([
    'duration', 'ease', 'delay', 'repeat', 'repeatDelay', 'yoyo', 'stagger', 'overwrite', 'immediateRender',
    'paused', 'reversed', 'id', 'data', 'keyframes', 'defaults', 'inherit', 'runBackwards', 'startAt',
    'onStart', 'onUpdate', 'onComplete', 'onRepeat', 'onReverseComplete', 'callbackScope', 'lazy', 'yoyoEase',
  ]);
  const PIXELS_PER_UNIT = { x: 1, y: 1, left: 1, top: 1, right: 1, bottom: 1, width: 0.5, height: 0.5 };

  const easeName = (tween) => {
    let ease = tween?.vars?.ease;
    if (ease === undefined) ease = tween?.parent?.vars?.defaults?.ease;
    if (ease === undefined) ease = 'power1.out';
    if (typeof ease !== 'string') return null;
    return EASE_FAMILIES.test(ease) ? `${ease}.out` : ease;
  };

  // A tween's start and duration in seconds of the root timeline.
  const rootSpan = (animation, root) => {
    let start = Number(call(animation, 'startTime')) || 0;
    let duration = (Number(call(animation, 'duration')) || 0) / (Number(call(animation, 'timeScale')) || 1);
    for (let parent = animation.parent; parent && parent !== root; parent = parent.parent) {
      const scale = Number(call(parent, 'timeScale')) || 1;
      start = (Number(call(parent, 'startTime')) || 0) + start / scale;
      duration /= scale;
    }
    return { start, duration, end: start + duration };
  };

  const hasUpdate = (animation) => typeof animation?.vars?.onUpdate === 'function'
    || typeof call(animation, 'eventCallback', 'onUpdate') === 'function';

  const whatOf = (el) => el.getAttribute('data-label') || (el.id ? `#${el.id}` : el.tagName.toLowerCase());

  const isCreditLine = (el) => CREDIT_TEXT.test(collapse(el.textContent));

  const motionReady = async () => {
    const promise = window.__tavikReady;
    if (promise) {
      try {
        await promise;
      } catch (_) {
        // a page that cannot draw still has the motion it declares
      }
    }
    window.__tavikState = null;
  };

  const lurches = async () => {
    const timeline = rootTimeline();
    const gsap = window.gsap;
    if (!isTimeline(timeline) || !gsap || typeof gsap.getProperty !== 'function') return [];
    await motionReady();
    const W = frameWidth();
    const groups = new Map();
    for (const tween of timelineTweens()) {
      const span = rootSpan(tween, timeline);
      if (!(span.duration > 0)) continue;
      for (const target of elementTargets(tween)) {
        if (!groups.has(target)) groups.set(target, []);
        groups.get(target).push({ tween, ...span, ease: easeName(tween) });
      }
    }
    const valueAt = (target, prop, t) => {
      call(timeline, 'seek', 0, false);
      call(timeline, 'seek', t, false);
      const value = Number.parseFloat(gsap.getProperty(target, prop));
      return Number.isFinite(value) ? value : null;
    };
    const found = [];
    for (const [target, list] of groups) {
      list.sort((a, b) => a.start - b.start);
      for (let i = 0; i < list.length; i += 1) {
        const a = list[i];
        if (!a.ease || !(a.ease.endsWith('.out') || a.ease.endsWith('.inOut'))) continue;
        for (let j = i + 1; j < list.length; j += 1) {
          const b = list[j];
          if (Math.abs(b.start - a.end) > JOIN_SECS) continue;
          const speedFactor = START_SPEED[b.ease];
          if (speedFactor === undefined) continue;
          const props = Object.keys(a.tween.vars || {}).filter((p) => !NOT_PROPERTIES.has(p) && b.tween.vars && p in b.tween.vars);
          for (const prop of props) {
            const v0 = valueAt(target, prop, a.start);
            const v1 = valueAt(target, prop, a.end);
            const v2 = valueAt(target, prop, b.end);
            if (v0 === null || v1 === null || v2 === null) continue;
            if (Math.sign(v1 - v0) !== Math.sign(v2 - v1) || v1 === v0 || v2 === v1) continue;
            let perUnit = PIXELS_PER_UNIT[prop];
            if (perUnit === undefined && (prop === 'scale' || prop === 'scaleX' || prop === 'scaleY')) {
              perUnit = (target.getBoundingClientRect().width / 2) / Math.max(Math.abs(v1), 0.001);
            }
            if (perUnit === undefined) continue;
            const speed = (Math.abs(v2 - v1) * perUnit * speedFactor) / b.duration;
            if (speed >= LURCH_SPEED * W) {
              found.push({ at: round3(a.end), what: whatOf(target), prop, from: a.ease, to: b.ease });
            }
          }
        }
      }
    }
    call(timeline, 'seek', 0, false);
    return found;
  };

  const stills = async () => {
    await motionReady();
    const timeline = rootTimeline();
    const duration = compositionDuration();
    if (!(duration > 0) || !frameFilled(frameWidth(), HEIGHT)) return [];
    if (timeline && hasUpdate(timeline)) return [];
    const spans = [];
    if (isTimeline(timeline)) {
      for (const tween of timelineTweens()) {
        const targets = elementTargets(tween);
        const counts = (targets.length > 0 && !targets.every(isCreditLine)) || hasUpdate(tween);
        if (!counts) continue;
        const span = rootSpan(tween, timeline);
        spans.push([span.start, span.end]);
      }
    }
    for (const animation of documentAnimations()) {
      const target = animationTarget(animation);
      if (target && (inStrip(target) || isCreditLine(target))) continue;
      const timing = animation.effect?.getComputedTiming?.();
      if (!timing) continue;
      if (!Number.isFinite(timing.activeDuration)) return [];
      const delay = (timing.delay || 0) / 1000;
      spans.push([delay, delay + timing.activeDuration / 1000]);
    }
    spans.sort((a, b) => a[0] - b[0]);
    const gaps = [];
    let cursor = 0;
    for (const [start, end] of spans) {
      if (start > cursor) gaps.push({ from: round3(cursor), to: round3(Math.min(start, duration)) });
      cursor = Math.max(cursor, end);
      if (cursor >= duration) break;
    }
    if (cursor < duration) gaps.push({ from: round3(cursor), to: round3(duration) });
    return gaps.filter((gap) => gap.to > gap.from);
  };

  const PICTURE_TAGS = new Set(['IMG', 'VIDEO', 'PICTURE', 'CANVAS']);
  const isPicture = (el) => collapse(el.textContent) === '' && (PICTURE_TAGS.has(el.tagName)
    || css(el).backgroundImage !== 'none' || el.querySelector('img, video, picture, canvas') !== null);

  const moves = async () => {
    await motionReady();
    const timeline = rootTimeline();
    const found = [];
    if (isTimeline(timeline)) {
      const parts = [];
      for (const tween of call(timeline, 'getChildren', true, true, false) || []) {
        const inner = tween.timeline;
        if (isTimeline(inner) && (tween.vars?.stagger !== undefined || tween.vars?.keyframes !== undefined)) {
          parts.push(...(call(inner, 'getChildren', true, true, false) || []));
        } else {
          parts.push(tween);
        }
      }
      for (const part of parts) {
        const span = rootSpan(part, timeline);
        if (!(span.duration > 0.05)) continue;
        const targets = elementTargets(part);
        let what;
        let count = false;
        if (targets.length > 0) {
          if (targets.every(isPicture)) continue;
          what = whatOf(targets[0]);
        } else if (hasUpdate(part)) {
          what = 'a number';
          count = true;
        } else {
          continue;
        }
        found.push({ what, start: round3(span.start), duration: round3(span.duration), count });
      }
    }
    for (const animation of documentAnimations()) {
      const target = animationTarget(animation);
      if (!target || inStrip(target) || isPicture(target)) continue;
      const timing = animation.effect?.getComputedTiming?.();
      const length = (timing?.activeDuration ?? 0) / 1000;
      if (!(length > 0.05)) continue;
      found.push({ what: whatOf(target), start: round3((timing.delay || 0) / 1000), duration: round3(length), count: false });
    }
    return found;
  };

  // ---------------------------------------------------------------- element inspection

  const INLINE_TAGS = new Set(['BR', 'SPAN', 'B', 'STRONG', 'EM', 'I', 'U', 'S', 'SMALL', 'SUB', 'SUP', 'MARK', 'A']);
  const TEXT_TAGS = new Set(['P', 'H1', 'H2', 'H3', 'H4', 'LABEL']);

  const inlineOnly = (el) => [...el.querySelectorAll('*')].every((child) => INLINE_TAGS.has(child.tagName));

  const roleOf = (el) => {
    const given = el.getAttribute('data-role') || el.getAttribute('role');
    if (given) return given;
    const classes = (el.getAttribute('class') || '').toLowerCase();
    if (/channel|time|when/.test(classes)) return 'time';
    if (/sender|bubble/.test(classes)) return 'message';
    if (/text/.test(classes) || (el.tagName === 'P' && el.closest('.msg'))) return 'body';
    if (/card|banner/.test(classes)) return 'notification';
    return null;
  };

  const inspectLabel = (el) => {
    const alt = el.getAttribute('alt');
    if (el.getAttribute('data-label')) return el.getAttribute('data-label');
    if (el.getAttribute('aria-label')) return el.getAttribute('aria-label');
    if (alt) return alt;
    if (el.tagName === 'IMG' && el.getAttribute('src')) {
      const name = fileName(el.getAttribute('src'));
      if (name) return name.replace(/\.[^.]*$/, '');
    }
    if (el.id) return el.id;
    return el.tagName.toLowerCase();
  };

  const elements = () => {
    const records = [];
    for (const el of editorElements().slice(0, 256)) {
      const style = css(el);
      const box = el.getBoundingClientRect();
      const hidden = style.display === 'none' || style.visibility === 'hidden' || Number.parseFloat(style.opacity) === 0;
      if (!hidden && (box.width === 0 || box.height === 0)) continue;
      const parent = el.parentElement?.closest('[data-el]') || null;
      const hasStart = el.hasAttribute('data-start');
      const textual = el.children.length === 0 || (el.tagName === 'DIV' && inlineOnly(el)) || TEXT_TAGS.has(el.tagName);
      records.push({
        id: el.getAttribute('data-el'),
        parent: parent ? parent.getAttribute('data-el') : null,
        tag: el.tagName.toLowerCase(),
        label: inspectLabel(el),
        role: roleOf(el),
        beat: el.getAttribute('data-beat') || (hasStart ? el.id || el.getAttribute('data-el') : null),
        beatStart: hasStart ? num(el.getAttribute('data-start'), null) : null,
        beatDuration: el.hasAttribute('data-duration') ? num(el.getAttribute('data-duration'), null) : null,
        root: el.hasAttribute('data-composition-id'),
        hidden,
        painted: style.backgroundImage !== 'none' || colorAlpha(style.backgroundColor) > 0
          || paintsBorder(style) || style.boxShadow !== 'none',
        x: box.left,
        y: box.top,
        w: box.width,
        h: box.height,
        text: textual ? (el.textContent || '').slice(0, 160) : null,
        color: style.color,
        fontSize: style.fontSize,
        fontFamily: style.fontFamily,
        textAlign: style.textAlign,
        translate: style.translate,
        scale: style.scale,
        rotate: style.rotate,
        position: style.position,
        display: style.display,
        scriptMotion: scriptMotion(el),
        zIndex: style.zIndex,
        visibility: style.visibility,
        backgroundColor: style.backgroundColor,
        backgroundImage: style.backgroundImage,
        borderColor: style.borderTopColor,
        borderWidth: style.borderTopWidth,
        borderStyle: style.borderTopStyle,
        borderRadius: style.borderTopLeftRadius,
        opacity: style.opacity,
        boxShadow: style.boxShadow,
        filter: style.filter,
        padding: style.padding,
        gap: style.gap,
        justifyContent: style.justifyContent,
        alignItems: style.alignItems,
        fontWeight: style.fontWeight,
        lineHeight: style.lineHeight,
        letterSpacing: style.letterSpacing,
        transform: style.transform,
        objectFit: style.objectFit,
        fill: style.fill,
        stroke: style.stroke,
        strokeWidth: style.strokeWidth,
        inlineStyle: el.getAttribute('style') || '',
        source: el.getAttribute('src'),
      });
    }
    return records;
  };

  const runtime = { drawAt, auditAt };

  // ---------------------------------------------------------------- start

  document.documentElement.style.setProperty('overflow', 'hidden', 'important');
  document.documentElement.appendChild(host);
  if (!isNative(console.log) || !isNative(JSON.stringify)) {
    const blank = document.createElement('iframe');
    lock(blank, { display: 'none' });
    shadow.appendChild(blank);
    const own = blank.contentWindow;
    if (own) {
      log = own.console.log.bind(own.console);
      stringify = own.JSON.stringify.bind(own.JSON);
    }
  }
  raiseStrip();

  const api = {
    frame, audit, seek, edit, readableText, scriptMotion, lurches, stills, moves, elements,
  };
  Object.defineProperty(api, MARK, { value: runtime });
  try {
    Object.defineProperty(window, '__tavik', { value: Object.freeze(api), configurable: false, writable: false });
  } catch (_) {
    window.__tavik = api;
  }
})();
