// People: a figure per actor on one of the two rigged skeletons, drawn from
// simple solids on its bones, posed from the marks at each seek.
import * as THREE from 'three';
import { GLTFLoader } from 'three/examples/jsm/loaders/GLTFLoader.js';
import * as SkeletonUtils from 'three/examples/jsm/utils/SkeletonUtils.js';
import { actorHeight, actorPlaceAt, eyeHeight, legPlan } from './pure/people.js';
import { BACK_BEND, breathing, leanAndBank, leanLift, walkCycle } from './pure/body_motion.js';

const PALETTE = ['#4f7fd0', '#4fa375', '#9064c8', '#c9a43a', '#c45f84', '#3fa6b0', '#6c7a8c', '#8a9a3e'];
const MODEL_EYE = 1.63;

let figuresLoaded = null;
let figureModels = null;

const toBuffer = (base64) => {
  const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
  return bytes.buffer;
};

// Loads the two figure models once per page; later calls share the promise.
export function loadFigures(male, female) {
  if (!figuresLoaded) {
    const loader = new GLTFLoader();
    const parse = (data) => new Promise((resolve, reject) => loader.parse(toBuffer(data), '', resolve, reject));
    figuresLoaded = Promise.all([parse(male), parse(female)]).then(([m, f]) => {
      figureModels = { male: m.scene, female: f.scene };
    });
  }
  return figuresLoaded;
}

const matte = (colour) => new THREE.MeshStandardMaterial({ color: colour, roughness: 0.85 });

function capsuleBetween(a, b, radius, material, depth = 1) {
  // The caps end at the two points.
  const length = Math.max(0.01, a.distanceTo(b) - 2 * radius);
  const mesh = new THREE.Mesh(new THREE.CapsuleGeometry(radius, length, 4, 10), material);
  mesh.position.copy(a).add(b).multiplyScalar(0.5);
  mesh.quaternion.setFromUnitVectors(new THREE.Vector3(0, 1, 0), b.clone().sub(a).normalize());
  mesh.scale.z = depth;
  return mesh;
}

// One actor's figure: root "actor-{id}" holding the skeleton and body.
export function buildFigure(actor, index) {
  if (!figureModels) throw new Error('previz figure: loadFigures() has not finished');
  const build = actor.appearance?.build ?? (index % 2 === 0 ? 'male' : 'female');
  const skeleton = SkeletonUtils.clone(build === 'female' ? figureModels.female : figureModels.male);
  skeleton.traverse((o) => {
    if (o.isMesh) o.visible = false;
  });
  const actorColour = actor.color || PALETTE[index % PALETTE.length];
  const tint = new THREE.Color(0xb8b8b6).lerp(new THREE.Color(actorColour), 0.25);
  const a = actor.appearance || {};
  const taviko = a.character === 'taviko';
  const top = matte(taviko ? 0x306bea : a.top || tint);
  const bottom = matte(taviko ? 0x306bea : a.bottom || tint);
  const skin = matte(taviko ? 0x306bea : a.skin || tint);
  const bone = (name) => skeleton.getObjectByName(name);
  skeleton.updateMatrixWorld(true);
  const at = (name) => bone(name).getWorldPosition(new THREE.Vector3());
  const hips = at('Hips');
  const neck = at('Neck');
  const head = at('Head');
  const shoulders = at('LeftArm').distanceTo(at('RightArm'));
  const torso = capsuleBetween(hips.clone().add(new THREE.Vector3(0, -0.15, 0)), neck.clone().add(new THREE.Vector3(0, 0.03, 0)), 0.6 * shoulders, top, 0.6);
  const lower = capsuleBetween(new THREE.Vector3(0, 0, 0), hips, 0.15, bottom, 0.7);
  lower.name = 'lower-body';
  const neckPart = capsuleBetween(neck, head, 0.042, skin);
  const headPart = new THREE.Mesh(new THREE.SphereGeometry(1, 16, 12), skin);
  headPart.scale.set(0.076, 0.12, 0.1);
  headPart.position.set(0, 0.06, -0.03);
  const nose = new THREE.Mesh(new THREE.SphereGeometry(0.015, 8, 6), skin);
  nose.position.set(0, 0.05, 0.09);
  const headBone = bone('Head');
  // Solids attached to the bones follow the bones' turns.
  headBone.add(headPart, nose);
  const style = a.hair?.style ?? 'short';
  if (!taviko && style !== 'bald') {
    const hair = new THREE.Mesh(new THREE.SphereGeometry(1, 16, 10, 0, Math.PI * 2, 0, style === 'short' ? 1.2 : 1.8), matte(a.hair?.color || '#2a2622'));
    hair.scale.set(0.082, 0.13, 0.108);
    hair.position.set(0, 0.07, -0.035);
    headBone.add(hair);
  }
  if (taviko) {
    const helmet = new THREE.Mesh(new THREE.SphereGeometry(1, 16, 12), matte(0xffffff));
    helmet.name = 'taviko-helmet';
    helmet.scale.set(0.1, 0.158, 0.132);
    helmet.position.set(0, 0.06, -0.03);
    const visor = new THREE.Mesh(new THREE.SphereGeometry(1, 12, 8), matte(0x142132));
    visor.name = 'taviko-visor';
    visor.scale.set(0.08, 0.05, 0.04);
    visor.position.set(0, 0.07, 0.08);
    headBone.add(helmet, visor);
    for (const side of [-1, 1]) {
      const eye = new THREE.Mesh(new THREE.SphereGeometry(0.012, 8, 6), matte(0xffffff));
      eye.name = 'taviko-eye';
      eye.position.set(side * 0.03, 0.075, 0.115);
      headBone.add(eye);
    }
  }
  const body = new THREE.Group();
  body.add(torso, neckPart);
  const root = new THREE.Group();
  root.name = `actor-${actor.id}`;
  const scaled = new THREE.Group();
  scaled.add(skeleton, body, lower);
  // The torso and neck ride on the spine, so that the back bends and the
  // chest swells with it.
  scaled.updateMatrixWorld(true);
  bone('Spine').attach(torso);
  bone('Neck').attach(neckPart);
  const torsoScale = torso.scale.clone();
  const k = (0.93 * actorHeight(actor)) / MODEL_EYE;
  scaled.scale.setScalar(k);
  root.add(scaled);
  root.traverse((o) => {
    if (o.isMesh && o.visible) {
      o.castShadow = true;
      o.receiveShadow = true;
    }
  });
  return { actor, root, scaled, lower, headBone, chest: bone('Spine1'), spine: bone('Spine'), torso, torsoScale, k, twist: 0 };
}

// The times a figure walks: from leaving one mark to arriving at the next.
function walkWindows(figure) {
  if (!figure.walks) {
    const marks = (figure.actor.marks || []).slice().sort((a, b) => a.t - b.t);
    figure.walks = [];
    for (let i = 0; i + 1 < marks.length; i += 1) {
      const leg = legPlan(marks[i], marks[i + 1], figure.pathFor);
      if (leg.length > 0 && !leg.hold) figure.walks.push([leg.leave, leg.arrive]);
    }
  }
  return figure.walks;
}

// Poses a figure at s; answers its place with the eye point. On top of the
// place: the keyed lean and height, the walk cycle, the lean into
// acceleration and the bank into turns, the back bending as it sits down
// or stands up, breathing and sway.
export function poseFigure(figure, s, pathFor = figure.pathFor) {
  const { actor } = figure;
  const place = actorPlaceAt(actor, s, pathFor);
  const height = actorHeight(actor);
  const eye = eyeHeight(height, place.seated);
  const cycle = walkCycle(place);
  const walks = walkWindows(figure);
  const motion = leanAndBank((t) => {
    const p = actorPlaceAt(actor, t, pathFor);
    return [p.x, p.z];
  }, s, (t0, t1) => walks.some(([a, b]) => a < t1 && b > t0));
  const alive = breathing(actor.id, s);
  const pitch = (place.pitch * Math.PI) / 180 + motion.lean + alive.swayX;
  const roll = (place.roll * Math.PI) / 180 + motion.bank + cycle.roll + alive.swayZ;
  figure.root.position.set(place.x, place.elevation + leanLift(pitch, roll) + cycle.bob, place.z);
  figure.root.rotation.set(pitch, (place.facing * Math.PI) / 180, roll, 'YXZ');
  // Seated, the body drops and the legs fold away.
  const drop = 0.93 * height - eye;
  figure.scaled.position.set(0, -drop, -0.19 * place.seated);
  figure.lower.visible = place.seated < 0.5;
  figure.spine.rotation.set(BACK_BEND * place.bend, 0, 0);
  figure.torso.scale.set(figure.torsoScale.x * (1 + alive.swell), figure.torsoScale.y, figure.torsoScale.z * (1 + alive.swell));
  figure.twist = cycle.twist;
  const f = (place.facing * Math.PI) / 180;
  const back = 0.19 * place.seated;
  const lifted = place.elevation;
  const eyePoint = [place.x - Math.sin(f) * back + Math.sin(f) * 0.08, eye + lifted, place.z - Math.cos(f) * back + Math.cos(f) * 0.08];
  figure.place = { ...place, eye: eyePoint, head: [eyePoint[0], eye + lifted + 0.04, eyePoint[2]], height };
  return figure.place;
}
