// The page's staging findings: the frame audit of the last sought frame,
// and on a plan page the cut audit with the cached shot and scene audits.
import * as THREE from 'three';
import { luxAt, isJumpCut, sideOfLine } from './pure/audit_geometry.js';
import { boarding, collisions, farApart, hemmedIn, penetration, setInside } from './pure/scene_audit.js';
import { isWall, piecePoseAt, pieceKind } from './pure/pieces.js';
import { poseFigure } from './figures.js';

const finding = (kind, text, detail) => ({ kind, text, detail });
const nameOf = (x) => x.name || x.id;

function subjectPoint(shot, id) {
  const figure = shot.figureById(id);
  if (figure?.place) return { point: figure.place.head, person: figure };
  const piece = shot.pieceById(id);
  if (piece) return { point: new THREE.Box3().setFromObject(piece.object).getCenter(new THREE.Vector3()).toArray(), piece };
  return null;
}

function inFrame(view, point) {
  const p = new THREE.Vector3().fromArray(point);
  const local = p.clone().applyMatrix4(view.matrixWorldInverse);
  if (local.z >= 0) return null;
  const ndc = p.project(view);
  return { x: ndc.x, y: ndc.y };
}

// What the line from the lens to a point meets first, short of 1.5 m.
function blocker(shot, point, excluded) {
  const origin = shot.view.position.clone();
  const to = new THREE.Vector3().fromArray(point).sub(origin);
  const length = to.length();
  const ray = new THREE.Raycaster(origin.clone().addScaledVector(to.clone().normalize(), 0.05), to.normalize(), 0, Math.max(0, length - 1.5 - 0.05));
  const objects = [
    ...shot.world.pieces.filter((p) => p.object.visible && !excluded.has(p.piece.id)).map((p) => p.object),
    ...shot.figures.filter((f) => !excluded.has(f.actor.id)).map((f) => f.root),
  ];
  const hits = ray.intersectObjects(objects, true).filter((h) => h.object.visible && !h.object.userData.glass);
  if (!hits.length) return null;
  let o = hits[0].object;
  while (o && !o.userData.pieceId && !o.name.startsWith('actor-')) o = o.parent;
  if (!o) return null;
  if (o.userData.pieceId) return nameOf(shot.pieceById(o.userData.pieceId).piece);
  return o.name.slice('actor-'.length);
}


// The subject's brightness in the drawn frame: the subject alone drawn as a
// mask at an eighth of the size, then the mean over its cells of the frame's
// brightest channel, and the same over the cells within 3 cells round it.
// None when the subject does not show in the mask.
function subjectBrightness(shot, figure) {
  const { renderer, world, view } = shot;
  const w = shot.page.width;
  const h = shot.page.height;
  const mw = Math.ceil(w / 8);
  const mh = Math.ceil(h / 8);
  const frame = new Uint8Array(w * h * 4);
  const gl = renderer.getContext();
  renderer.setRenderTarget(null);
  gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, frame);
  if (!shot.maskTarget) shot.maskTarget = new THREE.WebGLRenderTarget(mw, mh);
  const saved = world.root.children.map((c) => c.visible);
  const background = world.root.background;
  world.root.children.forEach((c) => {
    c.visible = c === figure.root;
  });
  world.root.background = new THREE.Color(0x000000);
  world.root.overrideMaterial = new THREE.MeshBasicMaterial({ color: 0xffffff });
  renderer.setRenderTarget(shot.maskTarget);
  renderer.render(world.root, view);
  const mask = new Uint8Array(mw * mh * 4);
  renderer.readRenderTargetPixels(shot.maskTarget, 0, 0, mw, mh, mask);
  renderer.setRenderTarget(null);
  world.root.overrideMaterial = null;
  world.root.background = background;
  world.root.children.forEach((c, i) => {
    c.visible = saved[i];
  });
  const cell = new Float32Array(mw * mh);
  const count = new Uint32Array(mw * mh);
  for (let y = 0; y < h; y += 1) {
    for (let x = 0; x < w; x += 1) {
      const at = (y * w + x) * 4;
      const k = Math.floor(y / 8) * mw + Math.floor(x / 8);
      cell[k] += Math.max(frame[at], frame[at + 1], frame[at + 2]) / 255;
      count[k] += 1;
    }
  }
  const inMask = (k) => mask[k * 4] > 127;
  let subject = 0;
  let n = 0;
  let around = 0;
  let m = 0;
  for (let cy = 0; cy < mh; cy += 1) {
    for (let cx = 0; cx < mw; cx += 1) {
      const k = cy * mw + cx;
      const value = count[k] ? cell[k] / count[k] : 0;
      if (inMask(k)) {
        subject += value;
        n += 1;
        continue;
      }
      let near = false;
      for (let dy = -3; dy <= 3 && !near; dy += 1) {
        for (let dx = -3; dx <= 3 && !near; dx += 1) {
          const x = cx + dx;
          const y = cy + dy;
          near = x >= 0 && y >= 0 && x < mw && y < mh && inMask(y * mw + x);
        }
      }
      if (near) {
        around += value;
        m += 1;
      }
    }
  }
  if (n === 0) return null;
  return { subject: subject / n, around: m ? around / m : 0 };
}


// What each of 32 × 18 rays through the frame meets first: a piece (by
// entry), a person, "floor", "ceiling" or nothing, with the distance.
function frameRays(shot) {
  const ray = new THREE.Raycaster();
  const pieces = shot.world.pieces.filter((p) => p.object.visible);
  const objects = [...pieces.map((p) => p.object), ...shot.figures.map((f) => f.root),
    ...shot.world.root.children.filter((c) => c.userData.surface === 'floor' || c.userData.surface === 'ceiling')];
  const out = [];
  for (let j = 0; j < 18; j += 1) {
    for (let i = 0; i < 32; i += 1) {
      ray.setFromCamera(new THREE.Vector2(((i + 0.5) / 32) * 2 - 1, ((j + 0.5) / 18) * 2 - 1), shot.view);
      const hit = ray.intersectObjects(objects, true).find((h) => h.object.visible && !h.object.userData.glass);
      if (!hit) {
        out.push({ surface: 'nothing', distance: Infinity });
        continue;
      }
      let o = hit.object;
      while (o && !o.userData.pieceId && !o.name.startsWith('actor-') && !o.userData.surface) o = o.parent;
      if (o?.userData.pieceId) out.push({ entry: shot.pieceById(o.userData.pieceId), distance: hit.distance });
      else if (o?.name.startsWith('actor-')) out.push({ person: o.name.slice(6), distance: hit.distance });
      else out.push({ surface: o?.userData.surface || 'nothing', distance: hit.distance });
    }
  }
  return out;
}

const footprintOverlaps = (a, b) => {
  // b's footprint shrunk by 0.05 m; a's footprint sampled every 0.05 m.
  const pose = (p, shrink) => ({ position: p.position, size: [p.size[0] - 2 * shrink, p.size[1], p.size[2] - 2 * shrink], rotationY: p.rotationY || 0 });
  return penetration(pose(a, 0), pose(b, 0.05)) > 0.05;
};

function backgroundFindings(shot, subjectId, found) {
  const out = [];
  const rays = frameRays(shot);
  const eye = shot.view.position;
  const limit = found ? eye.distanceTo(new THREE.Vector3().fromArray(found.point)) + 0.4 : 0;
  if (found) {
    const behind = rays.filter((r) => !(r.distance < limit));
    const bare = new Map();
    let count = 0;
    for (const r of behind) {
      let surface = null;
      if (r.surface) surface = r.surface;
      else if (r.entry && isWall(r.entry.piece)) surface = nameOf(r.entry.piece);
      if (surface) {
        count += 1;
        bare.set(surface, (bare.get(surface) || 0) + 1);
      }
    }
    if (behind.length && count / behind.length > 0.7) {
      const top = [...bare.entries()].sort((a, b) => b[1] - a[1]).slice(0, 3).map(([name]) => name);
      out.push(finding('bare-background', subjectId, `${Math.round((100 * count) / behind.length)}% of what is behind them is bare (${top.join(', ')})`));
    }
  }
  const seen = new Map();
  for (const r of rays) if (r.entry) seen.set(r.entry.piece.id, r.entry.piece);
  const furniture = [...seen.values()].filter((p) => ['table', 'counter', 'shelf', 'sofa', 'box'].includes(pieceKind(p)) && !isWall(p) && p.size[1] >= 0.3);
  const others = shot.world.pieces.map((e) => e.piece).filter((p) => ['table', 'counter', 'shelf', 'sofa', 'box'].includes(pieceKind(p)) && !isWall(p));
  for (const p of furniture) {
    const other = others.find((q) => q !== p && footprintOverlaps(p, q));
    if (other) out.push(finding('overlapping-pieces', nameOf(p), `it stands inside ${nameOf(other)}`));
  }
  const seats = [...seen.values()].filter((p) => ['chair', 'sofa', 'table'].includes(pieceKind(p)));
  const seated = shot.figures.filter((f) => f.place && f.place.seated >= 0.5);
  const empty = seats.filter((p) => {
    const reach = pieceKind(p) === 'table' ? Math.max(p.size[0], p.size[2]) / 2 + 0.7 : 0.35;
    return !seated.some((f) => Math.hypot(f.place.x - p.position[0], f.place.z - p.position[2]) <= reach);
  });
  if (empty.length >= 2) out.push(finding('empty-place', subjectId || 'the frame', `${empty.length} tables and seats in the frame stand empty`));
  return out;
}

export function frameAudit(shot, last) {
  const out = [];
  const { camera, subjects, mark, sceneTime } = last;
  const subjectId = mark?.frame?.subject ?? mark?.aim;
  const found = subjectId ? subjectPoint(shot, subjectId) : null;
  if (found) {
    const p = inFrame(shot.view, found.point);
    if (p === null) {
      out.push(finding('subject-on-edge', subjectId, 'their head is behind the lens; frame them near the centre or on a third'));
    } else if (Math.abs(p.x) > 0.8 || Math.abs(p.y) > 0.8) {
      out.push(finding('subject-on-edge', subjectId,
        `their head is at x ${p.x.toFixed(2)}, y ${p.y.toFixed(2)} (the edges are -1 and 1); frame them near the centre or on a third`));
    }
    if (p !== null) {
      const hiddenBy = blocker(shot, found.point, new Set(subjects));
      if (hiddenBy) out.push(finding('subject-hidden', subjectId, `${hiddenBy} stands between the lens and them`));
    }
    const lights = shot.page.scene.lights || [];
    const reading = found.person ? subjectBrightness(shot, found.person) : null;
    if (reading && reading.subject < 0.2) {
      out.push(finding('subject-in-dark', subjectId,
        `they read as a dark shape: their pixels average ${reading.subject.toFixed(2)} against ${reading.around.toFixed(2)} around them (0 black, 1 white; 0.2 reads); light the side the lens sees (a lamp or a sign's spot between them and the camera), dress them lighter, or turn the camera to the side the light falls on`));
    } else if (!reading && found.person && lights.length) {
      const lux = luxAt(found.point, lights);
      if (lux < 1) {
        out.push(finding('subject-in-dark', subjectId,
          `${lux.toFixed(1)} lux falls on their face, under the 1 it takes to read; put a light on them (a streetlamp's or a sign's spot over where they stand) or stage them under one`));
      }
    }
  } else {
    const points = [
      ...shot.figures.filter((f) => f.root.visible && f.place).map((f) => f.place.head),
      ...shot.world.pieces.filter((p) => p.piece.marks && p.piece.marks.length > 1 && p.object.visible)
        .map((p) => new THREE.Box3().setFromObject(p.object).getCenter(new THREE.Vector3()).toArray()),
    ];
    const seen = points.some((pt) => {
      const q = inFrame(shot.view, pt);
      return q && Math.abs(q.x) <= 1 && Math.abs(q.y) <= 1;
    });
    if (points.length && !seen) {
      out.push(finding('nobody-in-frame', 'the frame',
        'no one in the scene and nothing keyed to move is in it; keep them in frame (aim or frame) or cut away'));
    }
  }
  out.push(...backgroundFindings(shot, subjectId, found));
  const { rate } = shot.turnRate(camera, sceneTime);
  if (rate >= 135) {
    out.push(finding('whip-pan', camera.code,
      `the camera turns ${Math.round(rate)}°/s here and the frame is a smear; travel alongside them instead of turning (move track), or cut in after the whip`));
  }
  return out;
}

// The people visible in a view at s, with their eyes and facing.
function viewOf(shot, camera, s, travelSpan = 0) {
  shot.poseWorld(s);
  const { mark } = shot.placeView(camera, s);
  const roles = new Map();
  if (mark?.frame) {
    roles.set(mark.frame.subject, 'subject');
    if (mark.frame.with) roles.set(mark.frame.with, 'with');
    if (mark.frame.over) roles.set(mark.frame.over, 'over');
  }
  const sensor = camera.sensor || { width: 36, height: 24 };
  const pose = shot.camPose(camera, s);
  const people = [];
  for (const f of shot.figures) {
    if (!f.root.visible) continue;
    const p = inFrame(shot.view, f.place.eye);
    if (!p || Math.abs(p.x) > 1 || Math.abs(p.y) > 1) continue;
    const depth = shot.view.position.distanceTo(new THREE.Vector3().fromArray(f.place.eye));
    // Its travel across the screen over the span, counted at 0.5 m/s or
    // more and at least 20 degrees off the line of sight.
    let travel = 0;
    if (travelSpan) {
      const a = shot.subjectPointAt(f.actor.id, travelSpan < 0 ? s + travelSpan : s);
      const b = shot.subjectPointAt(f.actor.id, travelSpan < 0 ? s : s + travelSpan);
      const move = new THREE.Vector3().fromArray(b).sub(new THREE.Vector3().fromArray(a));
      const sight = new THREE.Vector3().fromArray(a).sub(shot.view.position).normalize();
      const speed = move.length() / Math.abs(travelSpan);
      const off = move.length() > 0 ? Math.asin(Math.min(1, move.clone().normalize().cross(sight).length())) : 0;
      if (speed >= 0.5 && (off * 180) / Math.PI >= 20) {
        const pa = new THREE.Vector3().fromArray(a).project(shot.view);
        const pb = new THREE.Vector3().fromArray(b).project(shot.view);
        travel = Math.sign(pb.x - pa.x);
      }
    }
    people.push({ id: f.actor.id, name: nameOf(f.actor), eye: f.place.eye, role: roles.get(f.actor.id), depth, travel,
      span: (sensor.height / 1000) * depth / (pose.focal / 1000) });
  }
  people.sort((a, b) => a.depth - b.depth);
  const keyed = people.filter((p) => p.role);
  const key = keyed.length ? keyed : people.filter((p) => p.span <= 6.4).slice(0, 2);
  return { people, key, position: shot.view.position.clone() };
}

function cutAudit(shot, plan) {
  const out = [];
  const frame = 1 / shot.fps;
  for (let i = 1; i < plan.length; i += 1) {
    const before = plan[i - 1];
    const after = plan[i];
    if (before.camera_id === after.camera_id && Math.abs(after.start_sec - before.end_sec) <= frame) continue;
    const ca = shot.cameras.get(before.camera_id);
    const cb = shot.cameras.get(after.camera_id);
    if (!ca || !cb) continue;
    const va = viewOf(shot, ca, before.end_sec - frame, -0.25);
    const vb = viewOf(shot, cb, after.start_sec, 0.25);
    const text = `${ca.code} -> ${cb.code}`;
    const ids = [...new Set([...va.key, ...vb.key].map((p) => p.id))];
    let crossed = false;
    const crossedNames = new Set();
    for (let x = 0; x < ids.length && !crossed; x += 1) {
      for (let y = x + 1; y < ids.length && !crossed; y += 1) {
        const inA = va.people.filter((p) => p.id === ids[x] || p.id === ids[y]);
        const inB = vb.people.filter((p) => p.id === ids[x] || p.id === ids[y]);
        if (!inA.length || !inB.length) continue;
        if (inA.length < 2 && inB.length < 2) continue;
        const fa = shot.figureById(ids[x]).place;
        const fb = shot.figureById(ids[y]).place;
        const a = [fa.eye[0], fa.eye[2]];
        const b = [fb.eye[0], fb.eye[2]];
        const sa = sideOfLine(a, b, [va.position.x, va.position.z]);
        const sb = sideOfLine(a, b, [vb.position.x, vb.position.z]);
        if (sa !== 0 && sb !== 0 && sa !== sb) {
          crossed = true;
          crossedNames.add(ids[x]).add(ids[y]);
          out.push(finding('axis-crossing', text,
            `the cut crosses the 180-degree line between ${nameOf(shot.figureById(ids[x]).actor)} and ${nameOf(shot.figureById(ids[y]).actor)}: they swap sides of the frame`));
        }
      }
    }
    for (const p of va.people) {
      const q = vb.people.find((o) => o.id === p.id);
      if (!q || crossedNames.has(p.id) || !p.travel || !q.travel || p.travel === q.travel) continue;
      const side = (d) => (d > 0 ? 'right' : 'left');
      out.push(finding('screen-direction', text,
        `${p.name} travels toward the frame's ${side(p.travel)} in ${ca.code} and toward its ${side(q.travel)} in ${cb.code}: the cut reverses the screen direction`));
    }
    for (const p of [...va.key.filter((k) => k.role === 'subject'), ...va.key]) {
      const q = vb.people.find((o) => o.id === p.id);
      if (!q) continue;
      const eye = new THREE.Vector3().fromArray(p.eye);
      const turn = (va.position.clone().sub(eye).angleTo(vb.position.clone().sub(eye)) * 180) / Math.PI;
      if (isJumpCut(turn, p.span, q.span)) {
        out.push(finding('jump-cut', text,
          `the cut comes back to ${p.name} only ${Math.round(turn)} degrees round them at nearly the same size (${p.span.toFixed(1)} -> ${q.span.toFixed(1)} m of frame): under 30 degrees and the same size, the picture jumps`));
      }
      break;
    }
  }
  return out;
}

// The cuts the shot audits go through: the scene's camera cuts, else each
// camera from its in to its out.
function shotCuts(shot) {
  const cuts = shot.page.scene.camera_cuts || [];
  if (cuts.length) return cuts.map((c) => ({ camera: shot.cameras.get(c.camera_id), start: c.start_sec, end: c.end_sec })).filter((c) => c.camera);
  return [...shot.cameras.values()].map((c) => ({ camera: c, start: c.in ?? 0, end: c.out ?? 0 }));
}

// Runs of instants, 1/30 s apart, at which a cut's camera turns at 135°/s
// or more.
function whipRuns(shot) {
  const out = [];
  for (const cut of shotCuts(shot)) {
    let run = null;
    const flush = () => {
      if (run) {
        out.push(finding('whip-pan', cut.camera.code,
          `${cut.camera.code} whips from t ${run.from.toFixed(2)} to ${run.to.toFixed(2)} s at up to ${Math.round(run.fastest)}°/s, the frame a smear; travel alongside them instead of turning (move track), or cut before it or after it`));
      }
      run = null;
    };
    for (let s = cut.start; s <= cut.end + 1e-9; s += 1 / 30) {
      for (const f of shot.figures) poseFigure(f, s);
      const { rate } = shot.turnRate(cut.camera, s);
      if (rate >= 135) {
        if (!run) run = { from: s, to: s, fastest: rate };
        run.to = s;
        run.fastest = Math.max(run.fastest, rate);
      } else flush();
    }
    flush();
  }
  return out;
}


// The picture's pace of a cut at each 0.1 s: the mean screen travel, in
// frame widths a second (capped at 3), of what 12 × 7 rays hit, carried
// with its piece or person over 1/30 s; and the fastest action in frame.
function paceOf(shot, cut) {
  const instants = [];
  const ray = new THREE.Raycaster();
  const dt = 1 / 30;
  const poseMatrix = (piece, t) => {
    const pose = piecePoseAt(piece, t);
    const m = new THREE.Matrix4().compose(
      new THREE.Vector3().fromArray(pose.position),
      new THREE.Quaternion().setFromEuler(new THREE.Euler((pose.pitch * Math.PI) / 180, (pose.rotationY * Math.PI) / 180, (pose.roll * Math.PI) / 180, 'YZX')),
      new THREE.Vector3(1, 1, 1));
    return m;
  };
  for (let s = cut.start; s + dt <= cut.end + 1e-9; s += 0.1) {
    shot.poseWorld(s);
    shot.placeView(cut.camera, s);
    const view = shot.view.clone();
    const objects = [...shot.world.pieces.filter((p) => p.object.visible).map((p) => p.object), ...shot.figures.filter((f) => f.root.visible).map((f) => f.root)];
    const carried = [];
    for (let j = 0; j < 7; j += 1) {
      for (let i = 0; i < 12; i += 1) {
        const ndc = new THREE.Vector2(((i + 0.5) / 12) * 2 - 1, ((j + 0.5) / 7) * 2 - 1);
        ray.setFromCamera(ndc, view);
        const hit = ray.intersectObjects(objects, true).find((h) => h.object.visible);
        if (!hit) {
          carried.push(null);
          continue;
        }
        let o = hit.object;
        while (o && !o.userData.pieceId && !o.name.startsWith('actor-')) o = o.parent;
        if (o?.userData.pieceId) {
          const piece = shot.pieceById(o.userData.pieceId).piece;
          if (['water', 'hill', 'ramp'].includes(pieceKind(piece))) {
            carried.push(null);
            continue;
          }
          const local = hit.point.clone().applyMatrix4(poseMatrix(piece, s).invert());
          carried.push({ ndc, later: () => local.clone().applyMatrix4(poseMatrix(piece, s + dt)) });
        } else if (o) {
          const id = o.name.slice(6);
          const a = shot.subjectPointAt(id, s);
          const b = shot.subjectPointAt(id, s + dt);
          const moved = new THREE.Vector3(b[0] - a[0], b[1] - a[1], b[2] - a[2]);
          carried.push({ ndc, later: () => hit.point.clone().add(moved) });
        } else carried.push(null);
      }
    }
    // Action: a keyed piece or person in frame moving at 8 m/s or more.
    let action = 0;
    const inView = (p) => {
      const q = new THREE.Vector3().fromArray(p).project(view);
      return q.z < 1 && Math.abs(q.x) <= 1 && Math.abs(q.y) <= 1;
    };
    for (const entry of shot.world.pieces.filter((p) => p.piece.marks && p.piece.marks.length > 1)) {
      const a = piecePoseAt(entry.piece, s).position;
      const b = piecePoseAt(entry.piece, s + dt).position;
      const speed = Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]) / dt;
      if (speed >= 8 && inView(a)) action = Math.max(action, speed);
    }
    for (const f of shot.figures) {
      const a = shot.subjectPointAt(f.actor.id, s);
      const b = shot.subjectPointAt(f.actor.id, s + dt);
      const speed = Math.hypot(b[0] - a[0], b[1] - a[1], b[2] - a[2]) / dt;
      if (speed >= 8 && inView(a)) action = Math.max(action, speed);
    }
    shot.poseWorld(s + dt);
    shot.placeView(cut.camera, s + dt);
    const aspect = shot.page.width / shot.page.height;
    let sum = 0;
    for (const c of carried) {
      if (!c) continue;
      const q = c.later().project(shot.view);
      const travel = Math.hypot((q.x - c.ndc.x) / 2, ((q.y - c.ndc.y) / 2) / aspect) / dt;
      sum += Math.min(3, travel);
    }
    instants.push({ pace: sum / carried.length, action });
  }
  return instants;
}

function shotAudit(shot) {
  const out = [];
  const cuts = shotCuts(shot);
  const paces = cuts.map((cut) => ({ cut, instants: paceOf(shot, cut) }));
  const anyAction = paces.some((p) => p.instants.some((i) => i.action > 0));
  for (const { cut, instants } of paces) {
    const active = instants.filter((i) => i.action > 0);
    const overall = instants.length ? instants.reduce((a, i) => a + i.pace, 0) / instants.length : 0;
    const code = cut.camera.code;
    if (active.length * 0.1 >= 1) {
      const pace = active.reduce((a, i) => a + i.pace, 0) / active.length;
      if (pace < 0.25) {
        const fastest = Math.max(...active.map((i) => i.action));
        out.push(finding('reads-slow', code,
          `${code} plays action at ${Math.round(fastest * 3.6)} km/h but its picture moves ${pace.toFixed(2)} of the frame's width a second, so it reads slow; travel with it close past near things (move track, low, a wide lens), let it fill the frame as it passes the lens, or cut it short`));
      }
    } else if (anyAction && overall < 0.1) {
      out.push(finding('held-still', code,
        `${code} holds still for ${(cut.end - cut.start).toFixed(1)} s: its picture moves ${overall.toFixed(2)} of the frame's width a second, and a previz figure has no face to hold a beat on; give someone in it something to do, let the action run through it, or cut it shorter`));
    }
  }
  return out;
}

export function planAudit(shot) {
  const plan = Array.isArray(shot.page.plan) ? shot.page.plan : [];
  const cuts = cutAudit(shot, plan);
  if (!shot.sceneFindings) {
    const scene = shot.page.scene;
    const until = Math.max(0, ...(scene.cameras || []).map((c) => c.out ?? 0));
    // Seating is judged on the seats as drawn: sit marks on their chairs,
    // the chairs drawn back.
    const seated = { ...scene, set: shot.world.pieces.map((p) => p.piece), actors: shot.figures.map((f) => f.actor) };
    shot.sceneFindings = [
      ...shotAudit(shot), ...whipRuns(shot), ...boarding(scene), ...setInside(scene), ...collisions(scene, until),
      ...farApart(seated, until), ...hemmedIn(seated, until),
    ];
    shot.sceneAudits = (shot.sceneAudits || 0) + 1;
  }
  return [...cuts, ...shot.sceneFindings];
}
