// Page time to scene time, and which camera a page shows at a scene time.

// Every frame shows a whole frame of the scene's own rate.
export function sceneTime(pageTime, sceneStart, fps) {
  const rate = Number(fps) > 0 ? Number(fps) : 30;
  return Math.round((sceneStart + pageTime) * rate) / rate;
}

// The camera shown at scene time s: the page camera, or on a sequence page
// the camera of the cut holding s (the first cut's before the cuts, the last
// cut's after them). A cut naming no camera of the scene, or no cut list,
// falls back to the page camera.
export function cameraIdAt(s, { sequence, cuts, cameraIds, pageCamera }) {
  if (!sequence || !Array.isArray(cuts) || cuts.length === 0) return pageCamera;
  const known = (id) => cameraIds.includes(id);
  let chosen = null;
  for (const cut of cuts) {
    if (cut.start_sec <= s && s < cut.end_sec) {
      chosen = cut;
      break;
    }
  }
  if (!chosen) {
    const first = cuts.reduce((a, b) => (b.start_sec < a.start_sec ? b : a));
    const last = cuts.reduce((a, b) => (b.end_sec >= a.end_sec ? b : a));
    chosen = s < first.start_sec ? first : s >= last.end_sec ? last : null;
  }
  return chosen && known(chosen.camera_id) ? chosen.camera_id : pageCamera;
}

// The page's attributes, read from a root element's getAttribute, with the
// start failures the page reports.
export function readPageAttributes(get, sceneText) {
  const number = (v) => (v === null || v === undefined || v === '' ? NaN : Number(v));
  return {
    camera: get('data-camera'),
    width: number(get('data-width')),
    height: number(get('data-height')),
    sceneStart: number(get('data-scene-start')),
    sequence: get('data-sequence') === 'true',
    plan: get('data-plan') === null || get('data-plan') === undefined ? null : JSON.parse(get('data-plan')),
    sceneText,
  };
}

export function cameraMissingMessage(id) {
  return `previz shot: camera ${id === null || id === undefined ? '(none)' : id} is not in the scene`;
}

export const NO_ROOT_MESSAGE = 'previz shot: the page has no composition root or scene';
export const NO_WEBGL2_MESSAGE = 'previz shot: this browser gives no WebGL2 context, so the scene cannot be drawn';
