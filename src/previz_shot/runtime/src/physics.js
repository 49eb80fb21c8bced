// Rigid bodies for the pieces with `physics`: keyed until their start, then
// free. Steps run forward from time 0 and are remembered, so any seek order
// gives the same pose.
import * as CANNON from 'cannon-es';
import { piecePoseAt } from './pure/pieces.js';

export const STEP = 1 / 120;
const MEMORY = 4096;

const quatFromPose = (pose) => {
  const q = new CANNON.Quaternion();
  q.setFromEuler((pose.pitch * Math.PI) / 180, (pose.rotationY * Math.PI) / 180, (pose.roll * Math.PI) / 180, 'YZX');
  return q;
};

// Bodies of people walking: upright cylinders 0.4 m wide from 0.25 m up
// to the top of the head.
const WALKER_RADIUS = 0.2;
const WALKER_FOOT = 0.25;

export class Physics {
  // `knockables` (Map id -> mass): pieces free from the start but asleep
  // until touched; `overlaps`: "a|b" pairs that overlap where they stand and
  // never touch; `walkersAt(t)`: the people as { id, x, z, height, walking }.
  // `quietAfter`: the scene time after which nobody walks and nothing keyed
  // or free starts; once every body then sleeps, that state holds.
  constructor(pieces, { knockables = new Map(), overlaps = new Set(), walkersAt = null, quietAfter = Infinity } = {}) {
    this.knockables = knockables;
    this.quietAfter = Math.max(quietAfter, ...pieces.flatMap((p) => [
      ...(p.marks || []).map((m) => m.t), p.physics ? p.physics.start : -Infinity, p.visible ? p.visible.end ?? p.visible.start : -Infinity]));
    this.settled = null;
    this.overlaps = overlaps;
    this.walkersAt = walkersAt;
    this.entries = pieces.filter((p) => p.physics || (p.marks && p.marks.length) || knockables.has(p.id));
    this.free = this.entries.filter((p) => p.physics);
    this.statics = pieces.filter((p) => !p.physics && !(p.marks && p.marks.length) && !knockables.has(p.id));
    this.reset();
  }

  static needed(pieces, knockables = new Map()) {
    return pieces.some((p) => p.physics) || knockables.size > 0;
  }

  reset() {
    const world = new CANNON.World({ gravity: new CANNON.Vec3(0, -9.81, 0) });
    world.allowSleep = true;
    world.solver.iterations = 12;
    const ground = new CANNON.Body({ mass: 0, material: new CANNON.Material({ friction: 1, restitution: 1 }) });
    ground.addShape(new CANNON.Plane());
    ground.quaternion.setFromEuler(-Math.PI / 2, 0, 0);
    world.addBody(ground);
    this.bodies = new Map();
    const shapeOf = (piece) => {
      const [w, h, d] = piece.size;
      return piece.kind === 'cup'
        ? new CANNON.Cylinder(Math.min(w, d) / 2, Math.min(w, d) / 2, h, 12)
        : new CANNON.Box(new CANNON.Vec3(w / 2, h / 2, d / 2));
    };
    for (const piece of [...this.entries, ...this.statics]) {
      const free = Boolean(piece.physics);
      const knock = this.knockables.get(piece.id);
      const keyed = free || (piece.marks && piece.marks.length);
      const body = new CANNON.Body({
        mass: free ? piece.physics.mass : knock ?? 0,
        type: knock !== undefined ? CANNON.Body.DYNAMIC : keyed ? CANNON.Body.KINEMATIC : CANNON.Body.STATIC,
        material: new CANNON.Material({
          friction: free ? piece.physics.friction ?? 0.4 : 0.5,
          restitution: free ? piece.physics.restitution ?? 0.15 : 0.1,
        }),
        sleepSpeedLimit: 0.04,
        sleepTimeLimit: 0.5,
      });
      body.pieceId = piece.id;
      body.addShape(shapeOf(piece));
      this.place(body, piece, 0);
      // Keyed bodies stay awake so that their motion wakes what they touch.
      if (keyed && !free) body.allowSleep = false;
      world.addBody(body);
      if (knock !== undefined) body.sleep();
      this.bodies.set(piece.id, { body, piece, released: false, knock: knock !== undefined });
    }
    this.walkers = new Map();
    for (const w of this.walkersAt ? this.walkersAt(0) : []) {
      const body = new CANNON.Body({ mass: 0, type: CANNON.Body.KINEMATIC, material: new CANNON.Material({ friction: 0.5, restitution: 0.1 }) });
      body.addShape(new CANNON.Cylinder(WALKER_RADIUS, WALKER_RADIUS, Math.max(0.1, w.height - WALKER_FOOT), 12));
      body.allowSleep = false;
      body.walkerHeight = w.height;
      world.addBody(body);
      this.walkers.set(w.id, body);
      this.placeWalker(body, w, w);
    }
    // Pieces that overlap where they stand never touch: woken, a chair
    // tucked under its table would otherwise be thrown out of it.
    const broadphase = world.broadphase;
    const needs = broadphase.needBroadphaseCollision.bind(broadphase);
    broadphase.needBroadphaseCollision = (a, b) =>
      !(a.pieceId && b.pieceId && this.overlaps.has(`${a.pieceId}|${b.pieceId}`)) && needs(a, b);
    this.world = world;
    this.step = 0;
    this.memory = [this.snapshot()];
  }

  place(body, piece, s) {
    const pose = piecePoseAt(piece, s);
    body.position.set(pose.position[0], pose.position[1] + pose.size[1] / 2, pose.position[2]);
    body.quaternion.copy(quatFromPose(pose));
  }

  snapshot() {
    const out = new Map();
    for (const [id, { body }] of this.bodies) {
      out.set(id, { p: [body.position.x, body.position.y, body.position.z], q: [body.quaternion.x, body.quaternion.y, body.quaternion.z, body.quaternion.w] });
    }
    return out;
  }

  // A walker's cylinder at `now`, moving towards `next` over the step; it
  // pushes only while walking.
  placeWalker(body, now, next) {
    const h = Math.max(0.1, body.walkerHeight - WALKER_FOOT);
    body.position.set(now.x, WALKER_FOOT + h / 2, now.z);
    body.velocity.set((next.x - now.x) / STEP, 0, (next.z - now.z) / STEP);
    const on = now.walking ? 1 : 0;
    body.collisionFilterGroup = on;
    body.collisionFilterMask = on ? -1 : 0;
  }

  advance() {
    const s = this.step * STEP;
    if (this.walkers.size) {
      const now = new Map(this.walkersAt(s).map((w) => [w.id, w]));
      const next = new Map(this.walkersAt(s + STEP).map((w) => [w.id, w]));
      for (const [id, body] of this.walkers) this.placeWalker(body, now.get(id), next.get(id));
    }
    for (const entry of this.bodies.values()) {
      const { body, piece } = entry;
      if (body.type === CANNON.Body.STATIC || entry.knock) continue;
      const start = piece.physics ? piece.physics.start : Infinity;
      if (s + STEP < start) {
        // Keyed: the body moves to its next keyed place over the step.
        const next = piecePoseAt(piece, s + STEP);
        const now = piecePoseAt(piece, s);
        body.velocity.set(
          (next.position[0] - now.position[0]) / STEP,
          (next.position[1] - now.position[1]) / STEP,
          (next.position[2] - now.position[2]) / STEP,
        );
        this.place(body, piece, s);
      } else if (!entry.released) {
        entry.released = true;
        this.place(body, piece, start);
        const v = piece.physics.velocity;
        const keyed = piecePoseAt(piece, start);
        const before = piecePoseAt(piece, start - STEP);
        body.type = CANNON.Body.DYNAMIC;
        body.mass = piece.physics.mass;
        body.updateMassProperties();
        if (v) body.velocity.set(v[0], v[1], v[2]);
        else body.velocity.set(...[0, 1, 2].map((k) => (keyed.position[k] - before.position[k]) / STEP));
        const w = piece.physics.angularVelocity;
        if (w) body.angularVelocity.set(...w.map((x) => (x * Math.PI) / 180));
        body.wakeUp();
      }
    }
    this.world.step(STEP);
    this.step += 1;
    if (this.memory.length < MEMORY) this.memory.push(this.snapshot());
    // Nothing moves any more and nothing will start: the state holds from
    // here on, whatever order later seeks come in.
    if (!this.settled && this.step * STEP > this.quietAfter
      && [...this.bodies.values()].every(({ body }) => body.type !== CANNON.Body.DYNAMIC || body.sleepState === CANNON.Body.SLEEPING)) {
      this.settled = { step: this.step, state: this.snapshot() };
    }
  }

  // The body poses at s: Map id -> { p, q } of the body's centre.
  at(s) {
    if (!Number.isFinite(s)) throw new Error('Invalid physics clock');
    const t = Math.max(0, s);
    const k = Math.floor(t / STEP);
    const f = t / STEP - k;
    const stateAt = (n) => {
      if (this.settled && n >= this.settled.step) return this.settled.state;
      if (n < this.memory.length) return this.memory[n];
      if (n < this.step) this.reset();
      while (this.step < n && !(this.settled && n >= this.settled.step)) this.advance();
      if (this.settled && n >= this.settled.step) return this.settled.state;
      return this.snapshot();
    };
    const a = stateAt(k);
    if (f < 1e-9) return a;
    const b = stateAt(k + 1);
    const out = new Map();
    for (const [id, sa] of a) {
      const sb = b.get(id);
      const qa = new CANNON.Quaternion(...sa.q);
      const qb = new CANNON.Quaternion(...sb.q);
      const q = new CANNON.Quaternion();
      qa.slerp(qb, f, q);
      out.set(id, { p: [0, 1, 2].map((i) => sa.p[i] + (sb.p[i] - sa.p[i]) * f), q: [q.x, q.y, q.z, q.w] });
    }
    return out;
  }
}
