// The previz shot page runtime: builds the page's scene as a lit 3-D world,
// poses and draws it at any page time through the scene's cameras, and
// reports the shot's staging faults. Leaves only the three page hooks on
// the window.
import * as THREE from 'three';
import sedan from '../models/sedan.glb';
import van from '../models/van.glb';
import stall from '../models/stall.glb';
import male from '../models/figure-male.glb';
import female from '../models/figure-female.glb';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import { buildWorld } from './world.js';
import { Film } from './film.js';
import { Physics } from './physics.js';
import { buildFigure, loadFigures, poseFigure } from './figures.js';
import { cameraIdAt, cameraMissingMessage, NO_ROOT_MESSAGE, NO_WEBGL2_MESSAGE, sceneTime } from './pure/time.js';
import { cameraPoseAt, DEFAULT_SENSOR, shakeAt } from './pure/camera_pose.js';
import { bankAngle, isVehicle, pieceKind, piecePoseAt, vehicleAttitude, visibleAt, wheelieAngle } from './pure/pieces.js';
import { particlesAt, MAX_PARTICLES } from './pure/particles.js';
import { framedMovePose, trackOffset, verticalFov } from './pure/framing.js';
import { fastRun, personBox, solveFramedPlacement } from './pure/framing_search.js';
import { ease } from './pure/curves.js';
import { actorPlaceAt, chairDrawBack, eyeHeight, legPlan, prepareRises, seatingPlan } from './pure/people.js';
import { keyedSegments, knockablePieces, restingOverlaps } from './pure/knockables.js';
import { operatedTarget } from './pure/operator.js';
import { doorPasses, hiddenBeyond, leafSwing } from './pure/doors.js';
import { awayFromLens, chestFollow, gestureAt, headTowards, lookSpring } from './pure/looks.js';
import { carriedPlace, holdAt, mountSeat, restingHeight } from './pure/holds.js';
import { doorNameFor, mountedMarks, mountedPlace, vehicleToWorld } from './pure/boarding.js';
import { obstaclesOf, planPath } from './pure/paths.js';
import { frameAudit, planAudit } from './audit.js';

const toBuffer = (base64) => Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)).buffer;

async function loadVehicleModels() {
  const loader = new GLTFLoader();
  const parse = (data) => new Promise((resolve, reject) => loader.parse(toBuffer(data), '', (g) => resolve(g.scene), reject));
  const [s, v, st] = await Promise.all([parse(sedan), parse(van), parse(stall)]);
  return { sedan: s, van: v, stall: st };
}

function readPage() {
  const root = document.querySelector('[data-composition-id]');
  const sceneElement = document.getElementById('previz-scene');
  const sceneText = sceneElement ? sceneElement.textContent : '';
  if (!root || !sceneText || !sceneText.trim()) throw new Error(NO_ROOT_MESSAGE);
  const scene = JSON.parse(sceneText);
  const cameraId = root.getAttribute('data-camera');
  const camera = (scene.cameras || []).find((c) => c.id === cameraId);
  if (cameraId === null || !camera) throw new Error(cameraMissingMessage(cameraId));
  const startText = root.getAttribute('data-scene-start');
  const start = startText === null || startText === '' ? camera.in : Number(startText);
  const planText = root.getAttribute('data-plan');
  return {
    root,
    scene,
    camera,
    width: Number(root.getAttribute('data-width')),
    height: Number(root.getAttribute('data-height')),
    start: Number.isFinite(start) ? start : camera.in ?? 0,
    sequence: root.getAttribute('data-sequence') === 'true',
    plan: planText === null ? null : JSON.parse(planText),
  };
}

class Shot {
  constructor(page, renderer, world, models) {
    this.page = page;
    this.renderer = renderer;
    this.world = world;
    this.models = models;
    const { scene } = page;
    this.fps = scene.fps > 0 ? scene.fps : 30;
    this.cameras = new Map((scene.cameras || []).map((c) => [c.id, c]));
    this.film = new Film(renderer, page.width, page.height);
    this.view = new THREE.PerspectiveCamera(40, page.width / page.height, 0.05, 400);
    const set = world.pieces.map((p) => p.piece);
    const obstacles = obstaclesOf(set);
    // Planned legs are remembered, oldest dropped first.
    const legs = new Map();
    const pathFor = (a, b) => {
      const key = `${a[0]},${a[1]}>${b[0]},${b[1]}`;
      let path = legs.get(key);
      if (!path) {
        path = planPath(a, b, obstacles);
        if (legs.size >= 512) legs.delete(legs.keys().next().value);
        legs.set(key, path);
      }
      return path;
    };
    // Chairs that someone sits on are drawn back to the sitter's knee room.
    const seating = seatingPlan(scene.actors || [], set);
    for (const [id, at] of seating.chairs) {
      const entry = world.pieces.find((p) => p.piece.id === id);
      entry.piece.position = [at[0], entry.piece.position[1], at[1]];
      entry.object.position.set(at[0], entry.piece.position[1], at[1]);
    }
    // Chairs whose sitter stands up further back are drawn back while
    // they are not seated.
    const risen = prepareRises(seating.actors, set);
    this.drawnChairs = [];
    risen.forEach((actor, i) => {
      for (const m of actor.marks) {
        if (!(m.rise > 0) || !m.seat || this.drawnChairs.some((c) => c.id === m.seat)) continue;
        const entry = world.pieces.find((p) => p.piece.id === m.seat);
        if (entry) this.drawnChairs.push({ id: m.seat, entry, mark: m, actorIndex: i, height: actor.height ?? 1.75 });
      }
    });
    this.lateWalks = [];
    this.figures = risen.map((seated, i) => {
      const vehicle = seated.mount ? set.find((p) => p.id === seated.mount.piece) : null;
      const mounted = mountedMarks(seated, vehicle, (t) => piecePoseAt(vehicle, t));
      const { marks, passes } = doorPasses({ ...seated, marks: mounted.marks }, set);
      const figure = buildFigure({ ...seated, marks }, i);
      figure.pathFor = pathFor;
      figure.passes = passes;
      return figure;
    });
    this.passes = this.figures.flatMap((f) => f.passes);
    this.carDoors = world.pieces
      .filter((entry) => pieceKind(entry.piece) === 'car')
      .map((entry) => ({ id: entry.piece.id, entry, left: entry.object.getObjectByName('car-door-left'), right: entry.object.getObjectByName('car-door-right') }))
      .filter((c) => c.left);
    this.leaves = world.pieces
      .map((entry) => ({ entry, leaf: entry.object.getObjectByName('door-leaf') }))
      .filter((d) => d.leaf);
    for (const f of this.figures) world.root.add(f.root);
    // Light pieces near where people walk or pieces are keyed to move can
    // be knocked over; walking people push them.
    const walkedSegments = [];
    this.lastWalk = 0;
    const seats = new Set();
    for (const f of this.figures) {
      const marks = (f.actor.marks || []).slice().sort((a, b) => a.t - b.t);
      for (const m of marks) if (m.seat) seats.add(m.seat);
      for (let k = 1; k < marks.length; k += 1) {
        const leg = legPlan(marks[k - 1], marks[k], pathFor);
        if (leg.length > 0) for (let j = 1; j < leg.path.length; j += 1) walkedSegments.push([leg.path[j - 1], leg.path[j]]);
        if (leg.length > 0) this.lastWalk = Math.max(this.lastWalk, leg.arrive);
      }
    }
    this.knockables = knockablePieces(set, [...walkedSegments, ...keyedSegments(set)], seats);
    const walkersAt = (t) => this.figures.map((f) => {
      const place = actorPlaceAt(f.actor, t, f.pathFor);
      const riding = f.actor.mount && mountedPlace(this.pieceById(f.actor.mount.piece)?.piece, f.actor.mount, t);
      return { id: f.actor.id, x: place.x, z: place.z, height: f.actor.height ?? 1.75, walking: place.walking && !riding };
    });
    this.physics = Physics.needed(set, this.knockables)
      ? new Physics(set, { knockables: this.knockables, overlaps: restingOverlaps(set, this.knockables), walkersAt, quietAfter: this.lastWalk })
      : null;
    this.effects = (scene.effects || []).map((effect) => this.makeEffect(effect));
    this.solved = new Map();
    this.last = null;
  }

  // One drawing object per effect: points sized in metres at their
  // distance (1 to 256 pixels), each with its own colour and opacity, in
  // the effect's shape.
  makeEffect(effect) {
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(3 * MAX_PARTICLES), 3));
    geometry.setAttribute('colour', new THREE.BufferAttribute(new Float32Array(4 * MAX_PARTICLES), 4));
    geometry.setAttribute('size', new THREE.BufferAttribute(new Float32Array(MAX_PARTICLES), 1));
    geometry.setDrawRange(0, 0);
    const shapes = { soft: 0, disc: 1, streak: 2, square: 3 };
    const material = new THREE.ShaderMaterial({
      transparent: true,
      depthWrite: false,
      blending: effect.additive ? THREE.AdditiveBlending : THREE.NormalBlending,
      uniforms: { viewHeight: { value: this.page.height }, shape: { value: shapes[effect.shape] ?? 0 } },
      vertexShader: `
        attribute vec4 colour;
        attribute float size;
        uniform float viewHeight;
        varying vec4 vColour;
        void main() {
          vColour = colour;
          vec4 at = modelViewMatrix * vec4(position, 1.0);
          gl_Position = projectionMatrix * at;
          gl_PointSize = clamp(size * projectionMatrix[1][1] * viewHeight * 0.5 / max(-at.z, 1e-3), 1.0, 256.0);
        }`,
      fragmentShader: `
        uniform int shape;
        varying vec4 vColour;
        void main() {
          vec2 p = gl_PointCoord * 2.0 - 1.0;
          float a = 1.0;
          if (shape == 0) a = max(0.0, 1.0 - dot(p, p));
          else if (shape == 1) a = dot(p, p) <= 1.0 ? 1.0 : 0.0;
          else if (shape == 2) a = max(0.0, 1.0 - abs(p.x) * 4.0) * max(0.0, 1.0 - abs(p.y));
          if (a <= 0.0) discard;
          gl_FragColor = vec4(vColour.rgb, vColour.a * a);
        }`,
    });
    const points = new THREE.Points(geometry, material);
    points.frustumCulled = false;
    this.world.root.add(points);
    return { effect, points };
  }

  figureById(id) {
    return this.figures.find((f) => f.actor.id === id);
  }

  pieceById(id) {
    return this.world.pieces.find((p) => p.piece.id === id);
  }

  // The point an aim names at the current pose: a person's eyes, or the
  // centre of a piece.
  aimPoint(id) {
    const figure = this.figureById(id);
    if (figure?.place) return figure.place.eye;
    const rider = this.figures.find((f) => f.place?.riding === id);
    if (rider) return rider.place.eye;
    const piece = this.pieceById(id);
    if (piece) {
      const box = new THREE.Box3().setFromObject(piece.object);
      return box.getCenter(new THREE.Vector3()).toArray();
    }
    return null;
  }

  // Where a camera's subject is at scene time t, computed from the records
  // without posing the world: a person's eyes or a piece's centre.
  subjectPointAt(id, t) {
    const figure = this.figureById(id);
    if (figure) {
      const mount = figure.actor.mount;
      const vehicle = mount ? this.pieceById(mount.piece) : null;
      const riding = vehicle ? mountedPlace(vehicle.piece, mount, t) : null;
      if (riding) {
        const p = vehicleToWorld(piecePoseAt(vehicle.piece, t), riding.position);
        const height = figure.actor.height ?? 1.75;
        return [p[0], p[1] - 0.45 * riding.seated + riding.rise + eyeHeight(height, riding.seated), p[2]];
      }
      const place = actorPlaceAt(figure.actor, t, figure.pathFor);
      return [place.x, eyeHeight(figure.actor.height ?? 1.75, place.seated), place.z];
    }
    const entry = this.pieceById(id);
    if (entry) {
      const pose = piecePoseAt(entry.piece, t);
      return [pose.position[0], pose.position[1] + pose.size[1] / 2, pose.position[2]];
    }
    return null;
  }

  // A framed mark's placement, solved once and kept: at the mark's time
  // (a fast single subject under "follow": at the middle of its run), by
  // the clearance search round the subject.
  solveFrame(camera, mark, index) {
    const key = `${camera.id}#${index}`;
    if (this.solved.has(key)) return this.solved.get(key);
    const subject = this.figureById(mark.frame.subject);
    let answer = null;
    if (subject) {
      const marks = (camera.marks || []).slice().sort((x, y) => x.t - y.t);
      const next = marks[index + 1];
      const end = next ? next.t : camera.out ?? mark.t;
      const frame = { ...mark.frame, focal: mark.focal };
      const eyeAt = (id) => (t) => this.subjectPointAt(id, t);
      const move = mark.move ?? 'follow';
      const single = !frame.with && !frame.over;
      const fast = single && move === 'follow' ? fastRun(eyeAt(subject.actor.id), mark.t, end) : null;
      const at = fast ? fast.middle : mark.t;
      const place = poseFigure(subject, at);
      const partnerId = frame.with || frame.over || this.lookPartner(subject.actor.id, at);
      const partner = partnerId ? this.figureById(partnerId) : null;
      const partnerPlace = partner ? { id: partnerId, eye: this.subjectPointAt(partnerId, at) } : null;
      const sensor = camera.sensor || DEFAULT_SENSOR;
      const skip = new Set([subject.actor.id, frame.with, frame.over].filter(Boolean));
      if (place.mark?.seat) skip.add(place.mark.seat);
      const obstacles = this.obstaclesAt(at, skip);
      const times = [];
      for (let t = mark.t; t <= end + 1e-9; t += 0.25) times.push(t);
      const followTimes = [];
      if (fast) for (let t = mark.t; t <= end + 1e-9; t += 1 / 30) followTimes.push(t);
      answer = solveFramedPlacement(frame, {
        subject: { id: subject.actor.id, eye: place.eye, height: place.height, facing: place.facing },
        partner: partnerPlace,
        over: frame.over && partnerPlace ? partnerPlace : null,
        sensor,
        obstacles,
        skip,
        pairAt: frame.with ? (t) => [this.subjectPointAt(subject.actor.id, t), this.subjectPointAt(frame.with, t)] : null,
        times,
        subjectAt: fast ? eyeAt(subject.actor.id) : null,
        followTimes,
      });
      answer.subjectEye = this.subjectPointAt(subject.actor.id, at);
      answer.solvedAt = at;
      // A framed mark whose placement lands more than 1.5 m from the framed
      // mark before it keeps that mark's bearing, so the camera does not
      // jump across the set; a "track" move travels instead.
      const before = index > 0 ? marks[index - 1] : null;
      if (before?.frame && mark.move !== 'track') {
        const earlier = this.solveFrame(camera, before, index - 1);
        if (earlier && Math.hypot(...[0, 1, 2].map((k) => answer.position[k] - earlier.position[k])) > 1.5) {
          const dir = [0, 1, 2].map((k) => earlier.position[k] - earlier.target[k]);
          const n = Math.hypot(...dir) || 1;
          const distance = Math.hypot(...[0, 1, 2].map((k) => answer.position[k] - answer.target[k]));
          answer.position = [0, 1, 2].map((k) => answer.target[k] + (dir[k] / n) * distance);
        }
      }
      // Solving posed the subject at the solving time; back to the posed time.
      poseFigure(subject, this.posedAt ?? 0);
    }
    this.solved.set(key, answer);
    return answer;
  }

  // The person a subject is paired with when its framing names none: the
  // one it looks at, else one who looks at it.
  lookPartner(id, t) {
    const figure = this.figureById(id);
    const look = figure ? actorPlaceAt(figure.actor, t, figure.pathFor).mark?.look : null;
    if (look && look !== id && this.figureById(look)) return look;
    const looker = this.figures.find((f) => f.actor.id !== id && actorPlaceAt(f.actor, t, f.pathFor).mark?.look === id);
    return looker ? looker.actor.id : null;
  }

  // The set and the people as boxes at scene time t, for the framing
  // solver's clearance search; water, hills and the floor-level pieces do
  // not stand in the way, and door openings let the line through.
  obstaclesAt(t, skip) {
    const boxes = [];
    for (const { piece } of this.world.pieces) {
      if (skip.has(piece.id) || !visibleAt(piece, t)) continue;
      if (['water', 'hill', 'door', 'festoon'].includes(pieceKind(piece))) continue;
      const pose = piecePoseAt(piece, t);
      if (pose.size[1] < 0.05) continue;
      boxes.push({ id: piece.id, x: pose.position[0], y: pose.position[1], z: pose.position[2], w: pose.size[0],
        h: pose.size[1], d: pose.size[2], a: (pose.rotationY * Math.PI) / 180 });
    }
    for (const f of this.figures) {
      if (skip.has(f.actor.id)) continue;
      const p = actorPlaceAt(f.actor, t, f.pathFor);
      boxes.push(personBox(f.actor.id, p.x, p.z, f.actor.height ?? 1.75));
    }
    return boxes;
  }

  cameraAt(s) {
    const id = cameraIdAt(s, {
      sequence: this.page.sequence,
      cuts: this.page.scene.camera_cuts,
      cameraIds: [...this.cameras.keys()],
      pageCamera: this.page.camera.id,
    });
    return this.cameras.get(id) || this.page.camera;
  }

  camPose(camera, s) {
    const marks = (camera.marks || []).slice().sort((a, b) => a.t - b.t);
    // Over a framed mark's span its move drives the camera from the kept
    // placement; the subject is followed where it is now.
    let i = -1;
    for (let k = 0; k < marks.length; k += 1) if (marks[k].t <= s) i = k;
    const mark = marks[i];
    if (mark?.frame) {
      const placed = this.solveFrame(camera, mark, i);
      const next = marks[i + 1];
      if (placed) {
        const span = next ? next.t - mark.t : 0;
        const u = span > 0 ? ease((s - mark.t) / span, mark.curve) : 1;
        // A pair is followed by its middle.
        const centreAt = (t) => {
          const a = this.subjectPointAt(mark.frame.subject, t);
          const b = mark.frame.with ? this.subjectPointAt(mark.frame.with, t) : null;
          return a && b ? a.map((v, k) => (v + b[k]) / 2) : a;
        };
        const now = centreAt(s);
        const then = placed.centre ?? (placed.centre = centreAt(placed.solvedAt ?? mark.t));
        const follow = now && then
          ? [now[0] + placed.target[0] - then[0], placed.target[1], now[2] + placed.target[2] - then[2]]
          : null;
        if (!next || next.frame || mark.move) {
          const pose = framedMovePose(placed, mark.move ?? 'follow', next ? u : 0, follow);
          if (mark.move === 'track') {
            // The camera travels alongside, keeping its height.
            const by = trackOffset((t) => this.subjectPointAt(mark.frame.subject, t), mark.t, s);
            pose.position = pose.position.map((v, k) => v + by[k]);
          }
          return { ...pose, roll: mark.roll ?? 0 };
        }
      }
    }
    return cameraPoseAt({ ...camera, marks }, s, {
      resolveAim: (id) => this.aimPoint(id),
      solveFrame: (m) => this.solveFrame(camera, m, marks.indexOf(m)),
    });
  }

  currentMark(camera, s) {
    const marks = (camera.marks || []).slice().sort((a, b) => a.t - b.t);
    let mark = marks[0] || null;
    for (const m of marks) if (m.t <= s) mark = m;
    return mark;
  }

  // Poses the whole world at scene time s.
  poseWorld(s) {
    this.posedAt = s;
    const bodies = this.physics ? this.physics.at(s) : null;
    for (const entry of this.world.pieces) {
      const { piece, object } = entry;
      object.visible = visibleAt(piece, s);
      const free = ((piece.physics && s >= piece.physics.start) || this.knockables.has(piece.id)) && bodies?.get(piece.id);
      if (free) {
        const b = bodies.get(piece.id);
        const q = new THREE.Quaternion(...b.q);
        const lift = new THREE.Vector3(0, -piece.size[1] / 2, 0).applyQuaternion(q);
        object.position.set(b.p[0] + lift.x, b.p[1] + lift.y, b.p[2] + lift.z);
        object.quaternion.copy(q);
        continue;
      }
      if (!(piece.marks && piece.marks.length) && !piece.pitch && !piece.roll && !piece.wheelie) continue;
      const pose = piecePoseAt(piece, s);
      if (isVehicle(piece) && piece.marks && piece.marks.length > 1) {
        Object.assign(pose, vehicleAttitude(piece, s));
        pose.roll += bankAngle(piece, s);
      }
      const lift = wheelieAngle(piece, s);
      object.position.fromArray(pose.position);
      object.rotation.set(((pose.pitch - lift) * Math.PI) / 180, (pose.rotationY * Math.PI) / 180, (pose.roll * Math.PI) / 180, 'YZX');
      object.scale.set(pose.size[0] / piece.size[0], pose.size[1] / piece.size[1], pose.size[2] / piece.size[2]);
      if (lift) {
        // The front lifts about the rear wheel's contact with the ground.
        object.updateMatrixWorld(true);
        const rear = new THREE.Vector3(0, 0, -pose.size[2] / 2 / (pose.size[2] / piece.size[2]));
        const turned = rear.clone().applyMatrix4(object.matrixWorld);
        const flat = new THREE.Vector3(Math.sin((pose.rotationY * Math.PI) / 180), 0, Math.cos((pose.rotationY * Math.PI) / 180))
          .multiplyScalar(-pose.size[2] / 2).add(new THREE.Vector3().fromArray(pose.position));
        object.position.add(flat.sub(turned));
      } else if ((pose.pitch || pose.roll) && !piece.surface) {
        // (A vehicle on a ramp or hill pitches with the surface it stands on.)
        object.updateMatrixWorld(true);
        const low = new THREE.Box3().setFromObject(object).min.y;
        object.position.y += pose.position[1] - low;
      }
    }
    for (const figure of this.figures) {
      poseFigure(figure, s);
      this.ride(figure, s);
      figure.root.visible = !hiddenBeyond(figure.passes, figure.place.x, figure.place.z, s);
    }
    for (const { entry, leaf } of this.leaves) leaf.rotation.y = leafSwing(entry.piece.id, this.passes, s);
    for (const chair of this.drawnChairs) {
      const place = this.figures[chair.actorIndex].place;
      const seated = place.seat === chair.id ? place.seated : 0;
      const back = chairDrawBack(chair.mark, chair.height, chair.entry.piece.size[2], seated);
      const f = ((chair.entry.piece.rotationY || 0) * Math.PI) / 180;
      const at = chair.entry.piece.position;
      chair.entry.object.position.set(at[0] - Math.sin(f) * back, at[1], at[2] - Math.cos(f) * back);
    }
    this.swingCarDoors(s);
    for (const figure of this.figures) this.turnHead(figure, s);
    this.carry(s);
    for (const { effect, points } of this.effects) {
      let origin = effect.position;
      if (effect.source) {
        const source = this.pieceById(effect.source);
        if (source) origin = new THREE.Vector3().fromArray(effect.position).applyMatrix4(source.object.matrixWorld).toArray();
      }
      const alive = s >= effect.start ? particlesAt(effect, s, origin) : [];
      const { position, colour, size } = points.geometry.attributes;
      alive.forEach((p, i) => {
        position.setXYZ(i, ...p.position);
        colour.setXYZW(i, p.colour[0], p.colour[1], p.colour[2], p.opacity);
        size.setX(i, p.size);
      });
      position.needsUpdate = true;
      colour.needsUpdate = true;
      size.needsUpdate = true;
      points.geometry.setDrawRange(0, alive.length);
    }
    this.world.root.updateMatrixWorld(true);
  }

  // The head's turn (yaw, pitch) towards what a look names: a person's
  // eyes, a piece (its top, or 0.7 of its height but at most 1.6 m for
  // pieces taller than 1.2 m) or "down".
  lookAngles(place, look, s) {
    if (look === 'down') return { yaw: 0, pitch: 0.55 };
    if (!look) return { yaw: 0, pitch: 0 };
    let point = this.subjectPointAt(look, s);
    const entry = this.pieceById(look);
    if (entry) {
      const pose = piecePoseAt(entry.piece, s);
      const h = pose.size[1];
      point = [pose.position[0], pose.position[1] + (h > 1.2 ? Math.min(1.6, 0.7 * h) : h), pose.position[2]];
    }
    return point ? headTowards(place.facing, place.eye, point) : { yaw: 0, pitch: 0 };
  }

  // The head turns towards what the current mark looks at like a damped
  // spring, the chest following by 35 % from 0.1 s later; looking fades
  // out while walking; nods and shakes on top.
  turnHead(figure, s) {
    const place = figure.place;
    const mark = place.mark;
    const marks = figure.sortedMarks ?? (figure.sortedMarks = (figure.actor.marks || []).slice().sort((a, b) => a.t - b.t));
    const index = marks.indexOf(mark);
    const before = index > 0 ? marks[index - 1] : null;
    const now = this.lookAngles(place, mark?.look, s);
    let head = now;
    let chest = now.yaw;
    if (before && before.look !== mark.look) {
      const was = this.lookAngles(place, before.look, s);
      const k = lookSpring(s - mark.t);
      const c = chestFollow(s - mark.t);
      head = { yaw: was.yaw + (now.yaw - was.yaw) * k, pitch: was.pitch + (now.pitch - was.pitch) * k };
      chest = was.yaw + (now.yaw - was.yaw) * c;
    }
    const fade = place.walking ? 0.2 : 1;
    const gesture = gestureAt(mark, s);
    const chestYaw = 0.35 * chest * fade;
    figure.headYaw = head.yaw * fade - chestYaw + gesture.yaw;
    figure.headBone.rotation.set(head.pitch * fade + gesture.pitch, figure.headYaw, 0, 'YXZ');
    figure.chest.rotation.set(0, chestYaw + (figure.twist || 0), 0);
  }

  // Just before a frame is drawn the subject's face turns at least 25°
  // away from the lens.
  keepFaceFromLens(subjectId) {
    const figure = subjectId ? this.figureById(subjectId) : null;
    if (!figure?.place) return;
    const yaw = figure.chest.rotation.y + figure.headYaw;
    const kept = awayFromLens(figure.place.facing, yaw, figure.place.eye, this.view.position.toArray());
    if (kept !== yaw) {
      figure.headBone.rotation.y = kept - figure.chest.rotation.y;
      figure.root.updateMatrixWorld(true);
    }
  }

  // A mounted person from `on` to `off`: getting on in stages, sitting on
  // the vehicle and moving with it, getting off; the door on their side
  // swings for it. Answers the door's opening in degrees (0 when none).
  ride(figure, s) {
    const mount = figure.actor.mount;
    const vehicle = mount ? this.pieceById(mount.piece) : null;
    const at = vehicle ? mountedPlace(vehicle.piece, mount, s) : null;
    if (!at) return 0;
    vehicle.object.updateMatrixWorld(true);
    const local = new THREE.Vector3().fromArray(at.position).applyMatrix4(vehicle.object.matrixWorld);
    const turn = new THREE.Euler().setFromQuaternion(vehicle.object.getWorldQuaternion(new THREE.Quaternion()), 'YXZ');
    const height = figure.place.height;
    const k = at.seated;
    const eye = eyeHeight(height, k);
    // Seated, the seat point carries the hips: the feet drop 0.45 m below it.
    const base = local.y - 0.45 * k + at.rise;
    const facing = turn.y + (at.facing * Math.PI) / 180;
    figure.root.position.set(local.x, base, local.z);
    figure.root.rotation.set((at.pitch * Math.PI) / 180, facing, (at.roll * Math.PI) / 180, 'YXZ');
    figure.scaled.position.set(0, -(0.93 * height - eye), -0.19 * k);
    figure.lower.visible = k < 0.5;
    figure.spine.rotation.set(0, 0, 0);
    figure.place = { ...figure.place, x: local.x, z: local.z, seated: k, riding: mount.piece, walking: false,
      facing: (facing * 180) / Math.PI,
      eye: [local.x, base + eye, local.z], head: [local.x, base + eye + 0.04, local.z] };
    return at.door;
  }

  // Car doors swing open for the people getting in and out on their side;
  // the widest swing wins.
  swingCarDoors(s) {
    for (const car of this.carDoors) {
      car.left.rotation.y = 0;
      if (car.right) car.right.rotation.y = 0;
    }
    for (const figure of this.figures) {
      const mount = figure.actor.mount;
      const car = mount && this.carDoors.find((c) => c.id === mount.piece);
      if (!car) continue;
      const at = mountedPlace(car.entry.piece, mount, s);
      if (!at || !(at.door > 0)) continue;
      const name = doorNameFor(mountSeat(mount, car.entry.piece));
      const door = name === 'car-door-left' ? car.left : car.right;
      const angle = ((name === 'car-door-left' ? -1 : 1) * at.door * Math.PI) / 180;
      if (door && Math.abs(angle) > Math.abs(door.rotation.y)) door.rotation.y = angle;
    }
  }

  // Held pieces go to their holder, and come to rest where they are put
  // down; each hold begins with a transfer of 0.35 s from where the piece
  // was, so any seek order gives the same place.
  carry(s) {
    const set = this.world.pieces.map((p) => p.piece);
    const placeOf = (id, t) => {
      const f = this.figureById(id);
      if (!f) return null;
      if (Math.abs(t - s) < 1e-9) return f.place;
      const at = poseFigure(f, t);
      this.ride(f, t);
      const answer = f.place;
      poseFigure(f, s);
      this.ride(f, s);
      return answer || at;
    };
    for (const entry of this.world.pieces) {
      const { piece, object } = entry;
      if (!piece.held || !piece.held.length) continue;
      const hold = holdAt(piece, s);
      if (!hold) continue;
      const carriedBy = (id, t) => {
        const at = placeOf(id, t);
        return at ? carriedPlace(piece, at) : piece.position;
      };
      const from = hold.previous ? carriedBy(hold.previous, hold.since) : piece.position;
      let target;
      if (hold.by) target = carriedBy(hold.by, s);
      else target = [from[0], restingHeight(from, set, piece), from[2]];
      const k = Math.min(1, Math.max(0, (s - hold.since) / 0.35));
      object.position.set(...[0, 1, 2].map((i) => from[i] + (target[i] - from[i]) * k));
    }
  }

  // Places the view camera for `camera` at s, operated and shaken.
  placeView(camera, s) {
    const pose = this.camPose(camera, s);
    const sensor = camera.sensor || DEFAULT_SENSOR;
    const view = this.view;
    view.fov = (verticalFov(sensor.height, pose.focal) * 180) / Math.PI;
    view.aspect = this.page.width / this.page.height;
    view.near = 0.05;
    view.far = 400;
    view.position.fromArray(pose.position);
    view.up.set(0, 1, 0);
    const mark = this.currentMark(camera, s);
    const operated = mark && (mark.frame || mark.aim || mark.move === 'handheld');
    let target = pose.target;
    const subjectId = mark?.frame?.subject ?? mark?.aim;
    if (operated && subjectId) {
      const halfWidth = sensor.width / 2 / pose.focal;
      const halfHeight = sensor.height / 2 / pose.focal;
      target = operatedTarget(pose.position, pose.target, (t) => this.subjectPointAt(subjectId, t), s, halfWidth, halfHeight,
        !mark.frame && Boolean(mark.aim));
    }
    view.lookAt(new THREE.Vector3().fromArray(target));
    const shake = operated ? shakeAt(camera.id, s, mark.move === 'handheld') : { yaw: 0, pitch: 0, roll: 0 };
    view.rotateY(shake.yaw);
    view.rotateX(shake.pitch);
    view.rotateZ(((pose.roll || 0) * Math.PI) / 180 + shake.roll);
    view.updateProjectionMatrix();
    view.updateMatrixWorld(true);
    return { pose, sensor, mark };
  }

  subjectsOf(mark) {
    if (!mark) return [];
    if (mark.frame) return [mark.frame.subject, mark.frame.with, mark.frame.over].filter(Boolean);
    return mark.aim ? [mark.aim] : [];
  }

  // The camera's turn in degrees per second over the last 1/48 s.
  turnRate(camera, s) {
    const a = this.camPose(camera, s - 1 / 48);
    const b = this.camPose(camera, s);
    const dir = (p) => new THREE.Vector3().fromArray(p.target).sub(new THREE.Vector3().fromArray(p.position)).normalize();
    const da = dir(a);
    const db = dir(b);
    return { rate: (da.angleTo(db) * 180) / Math.PI * 48, previous: da };
  }

  draw(s, camera) {
    const { pose, sensor, mark } = this.placeView(camera, s);
    this.world.dome.position.copy(this.view.position);
    this.world.hills.position.set(this.view.position.x, 0, this.view.position.z);
    const subject = mark?.frame?.subject ?? mark?.aim;
    this.keepFaceFromLens(subject);
    const focusPoint = (subject && this.aimPoint(subject)) || pose.target;
    const focus = this.view.position.distanceTo(new THREE.Vector3().fromArray(focusPoint));
    const { rate, previous } = this.turnRate(camera, s);
    const weight = THREE.MathUtils.smoothstep(rate, 90, 180);
    let travel = [0, 0];
    if (weight > 0) {
      const ahead = this.view.position.clone().add(previous).project(this.view);
      travel = [(-ahead.x * this.page.width) / 2 * weight, (-ahead.y * this.page.height) / 2 * weight];
    }
    const length = Math.hypot(...travel);
    this.film.draw(this.world.root, this.view, {
      focal: pose.focal,
      sensorWidth: sensor.width,
      focus,
      travel,
      smear: length > 1 ? Math.min(1, length / 6) : 0,
      sceneTime: s,
    });
  }

  seek(t) {
    const pageTime = Number(t);
    const s = sceneTime(Number.isFinite(pageTime) ? pageTime : 0, this.page.start, this.fps);
    const camera = this.cameraAt(s);
    this.poseWorld(s);
    this.draw(s, camera);
    const mark = this.currentMark(camera, s);
    this.last = { pageTime, sceneTime: s, camera, subjects: this.subjectsOf(mark), mark };
  }

  audit() {
    if (!this.last) this.seek(0);
    const last = this.last;
    if (this.page.plan) {
      const findings = planAudit(this);
      this.seek(last.pageTime);
      return findings;
    }
    this.poseWorld(last.sceneTime);
    this.draw(last.sceneTime, last.camera);
    return frameAudit(this, last);
  }
}

let shot = null;

async function start() {
  const page = readPage();
  const canvas = document.createElement('canvas');
  canvas.width = page.width;
  canvas.height = page.height;
  canvas.style.cssText = `display:block;width:${page.width}px;height:${page.height}px`;
  const gl = canvas.getContext('webgl2', { antialias: true, preserveDrawingBuffer: true, alpha: true });
  if (!gl) throw new Error(NO_WEBGL2_MESSAGE);
  const renderer = new THREE.WebGLRenderer({ canvas, context: gl, antialias: true, preserveDrawingBuffer: true });
  renderer.setPixelRatio(1);
  renderer.setSize(page.width, page.height, false);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFShadowMap;
  renderer.toneMapping = THREE.NeutralToneMapping;
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  page.root.appendChild(canvas);
  await loadFigures(male, female);
  const models = await loadVehicleModels();
  const world = buildWorld(page.scene, models);
  shot = new Shot(page, renderer, world, models);
  shot.seek(0);
}

const ready = start();
// The engine reads the failure from the promise itself; the page does not
// log it a second time as unhandled.
ready.catch(() => {});
window.__tavikReady = ready;
window.__timelines = {
  main: {
    seek(t) {
      if (shot) shot.seek(t);
    },
  },
};
window.__tavikAudit = function tavikAudit() {
  if (!shot) return [];
  return shot.audit();
};
// three.js marks its presence on the window when it loads; the page keeps
// only its own three hooks there.
delete window.__THREE__;
