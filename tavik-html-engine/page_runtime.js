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

  // Captured before any page script can replace them.
  const log = console.log.bind(console);
  const stringify = JSON.stringify.bind(JSON);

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
    runtime.drawAt(time);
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

  // Filled in below; kept as one object so later sections can extend it.
  const runtime = {
    drawAt: (t) => {
      if (typeof window.__tavikTime === 'function') window.__tavikTime(t * 1000);
      for (const animation of document.getAnimations()) {
        animation.pause();
        animation.currentTime = t * 1000;
      }
    },
    auditAt: () => [],
  };

  // ---------------------------------------------------------------- start

  document.documentElement.style.setProperty('overflow', 'hidden', 'important');
  document.documentElement.appendChild(host);
  raiseStrip();

  const api = { frame, audit };
  Object.defineProperty(api, MARK, { value: runtime });
  try {
    Object.defineProperty(window, '__tavik', { value: Object.freeze(api), configurable: false, writable: false });
  } catch (_) {
    window.__tavik = api;
  }
})();
