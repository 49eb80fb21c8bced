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

export class Physics {
  constructor(pieces) {
    this.entries = pieces.filter((p) => p.physics || (p.marks && p.marks.length));
    this.free = this.entries.filter((p) => p.physics);
    this.statics = pieces.filter((p) => !p.physics && !(p.marks && p.marks.length));
    this.reset();
  }

  static needed(pieces) {
    return pieces.some((p) => p.physics);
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
      const body = new CANNON.Body({
        mass: free ? piece.physics.mass : 0,
        type: free || (piece.marks && piece.marks.length) ? CANNON.Body.KINEMATIC : CANNON.Body.STATIC,
        material: new CANNON.Material({
          friction: free ? piece.physics.friction ?? 0.4 : 0.5,
          restitution: free ? piece.physics.restitution ?? 0.15 : 0.1,
        }),
        sleepSpeedLimit: 0.04,
        sleepTimeLimit: 0.5,
      });
      body.addShape(shapeOf(piece));
      this.place(body, piece, 0);
      world.addBody(body);
      this.bodies.set(piece.id, { body, piece, released: false });
    }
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

  advance() {
    const s = this.step * STEP;
    for (const entry of this.bodies.values()) {
      const { body, piece } = entry;
      if (body.type === CANNON.Body.STATIC) continue;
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
  }

  // The body poses at s: Map id -> { p, q } of the body's centre.
  at(s) {
    if (!Number.isFinite(s)) throw new Error('Invalid physics clock');
    const t = Math.max(0, s);
    const k = Math.floor(t / STEP);
    const f = t / STEP - k;
    const stateAt = (n) => {
      if (n < this.memory.length) return this.memory[n];
      if (n < this.step) this.reset();
      while (this.step < n) this.advance();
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
