// Builds the lit world of a scene: ground, sky, hills, lights and the set
// pieces by kind. People and physics are added by their own modules.
import * as THREE from 'three';
import {
  KIND_COLOURS, alignToWall, carModelFor, depthOffsetUnits, isInterior, isPendantLamp, isWall, parseColour, pieceKind,
  surfaceProfile, tones,
} from './pure/pieces.js';

const matte = (colour, extra = {}) => new THREE.MeshStandardMaterial({ color: colour, roughness: 0.9, metalness: 0, ...extra });

export const GLOW = () =>
  new THREE.MeshStandardMaterial({ color: 0x8a8070, emissive: 0xffc98f, emissiveIntensity: 3, side: THREE.DoubleSide });

// The daylight factor: 1 without lights, else the strongest directional
// light / 2.6, clamped to 0..1.
export function daylight(scene) {
  const lights = scene.lights || [];
  if (lights.length === 0) return 1;
  const strongest = Math.max(0, ...lights.filter((l) => l.kind === 'directional').map((l) => l.intensity));
  return Math.min(1, Math.max(0, strongest / 2.6));
}

const mixColour = (a, b, k) => new THREE.Color(a).lerp(new THREE.Color(b), k);

function box(w, h, d, material, x = 0, y = 0, z = 0) {
  const mesh = new THREE.Mesh(new THREE.BoxGeometry(Math.max(w, 1e-3), Math.max(h, 1e-3), Math.max(d, 1e-3)), material);
  mesh.position.set(x, y, z);
  return mesh;
}
function cylinder(rTop, rBottom, h, material, x = 0, y = 0, z = 0, segments = 20) {
  const mesh = new THREE.Mesh(new THREE.CylinderGeometry(rTop, rBottom, Math.max(h, 1e-3), segments), material);
  mesh.position.set(x, y, z);
  return mesh;
}

// A linear congruential generator seeded by a piece's size.
function seeded(size) {
  let state = (Math.round(size[0] * 1000) * 73856093) ^ (Math.round(size[1] * 1000) * 19349663) ^ (Math.round(size[2] * 1000) * 83492791);
  state >>>= 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

function ground(day) {
  const canvas = typeof OffscreenCanvas !== 'undefined' ? new OffscreenCanvas(500, 500) : document.createElement('canvas');
  canvas.width = 500;
  canvas.height = 500;
  const g = canvas.getContext('2d');
  g.fillStyle = '#9a948a';
  g.fillRect(0, 0, 500, 500);
  for (let i = 0; i < 5; i += 1) {
    g.fillStyle = i === 0 ? 'rgba(0,0,0,0.28)' : 'rgba(0,0,0,0.16)';
    g.fillRect(i * 100, 0, 3, 500);
    g.fillRect(0, i * 100, 500, 3);
  }
  const texture = new THREE.CanvasTexture(canvas);
  texture.wrapS = THREE.RepeatWrapping;
  texture.wrapT = THREE.RepeatWrapping;
  texture.repeat.set(2800 / 5, 2800 / 5);
  texture.anisotropy = 8;
  texture.colorSpace = THREE.SRGBColorSpace;
  const mesh = new THREE.Mesh(new THREE.PlaneGeometry(2800, 2800), matte(0xffffff, { map: texture }));
  mesh.rotation.x = -Math.PI / 2;
  mesh.receiveShadow = true;
  mesh.name = 'floor';
  mesh.userData.surface = 'floor';
  void day;
  return mesh;
}

function sky(background, day) {
  const zenith = mixColour(0x03050b, 0x86a9cf, day);
  const material = new THREE.ShaderMaterial({
    side: THREE.BackSide,
    depthWrite: false,
    uniforms: { horizon: { value: background.clone() }, zenith: { value: zenith } },
    vertexShader: 'varying vec3 vDir; void main(){ vDir = normalize(position); gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }',
    fragmentShader: 'uniform vec3 horizon; uniform vec3 zenith; varying vec3 vDir; void main(){ float h = pow(clamp(vDir.y, 0.0, 1.0), 0.55); gl_FragColor = vec4(mix(horizon, zenith, h), 1.0); }',
  });
  const dome = new THREE.Mesh(new THREE.SphereGeometry(380, 32, 16), material);
  dome.name = 'sky';
  dome.userData.surface = 'nothing';
  return dome;
}

function hills(background, day) {
  const group = new THREE.Group();
  const rings = [
    { radius: 360, low: 10, high: 34, land: mixColour(0x080b14, 0xa9b6bf, day), seed: 1.7 },
    { radius: 320, low: 4, high: 16, land: mixColour(0x05070c, 0x7f8a78, day), seed: 4.1 },
  ];
  for (const ring of rings) {
    const segments = 2880;
    const positions = [];
    const colours = [];
    const index = [];
    for (let i = 0; i <= segments; i += 1) {
      const a = (2 * Math.PI * i) / segments;
      const wave = 0.5 + 0.25 * Math.sin(3 * a + ring.seed) + 0.15 * Math.sin(7 * a + 2 * ring.seed) + 0.1 * Math.sin(17 * a);
      const noise = 5 * (Math.sin(a * 131 + ring.seed) * 0.5 + 0.5) * 0.4;
      const crest = ring.low + (ring.high - ring.low) * Math.max(0, Math.min(1, wave)) + noise;
      const x = Math.sin(a) * ring.radius;
      const z = Math.cos(a) * ring.radius;
      positions.push(x, -60, z, x, crest, z);
      const top = crest > 14 ? ring.land : background.clone().lerp(ring.land, crest / 14);
      colours.push(background.r, background.g, background.b, top.r, top.g, top.b);
      if (i < segments) {
        const k = 2 * i;
        index.push(k, k + 1, k + 2, k + 1, k + 3, k + 2);
      }
    }
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.Float32BufferAttribute(positions, 3));
    geometry.setAttribute('color', new THREE.Float32BufferAttribute(colours, 3));
    geometry.setIndex(index);
    const mesh = new THREE.Mesh(geometry, new THREE.MeshBasicMaterial({ vertexColors: true, side: THREE.DoubleSide, fog: false }));
    mesh.userData.surface = 'nothing';
    group.add(mesh);
  }
  return group;
}

function shadowed(light, size, bias, normalBias) {
  light.castShadow = true;
  light.shadow.mapSize.set(size, size);
  light.shadow.bias = bias;
  light.shadow.normalBias = normalBias;
  return light;
}

// The scene's lights, or the page's own rig for a scene without any.
function lights(root, scene, set, day, interior) {
  const sceneLights = scene.lights || [];
  const h = day;
  if (sceneLights.length > 0) {
    for (const l of sceneLights) {
      const colour = parseColour(l.color, '#ffffff');
      let light;
      if (l.kind === 'directional') {
        light = new THREE.DirectionalLight(colour, l.intensity);
        const cam = light.shadow.camera;
        Object.assign(cam, { left: -20, right: 20, top: 20, bottom: -20, near: 0.05, far: 400 });
      } else if (l.kind === 'spot') {
        light = new THREE.SpotLight(colour, l.intensity, l.range ?? 0, ((l.angle ?? 45) * Math.PI) / 180, l.softness ?? 0.5, 2);
      } else {
        light = new THREE.PointLight(colour, l.intensity, l.range ?? 0, 2);
      }
      light.position.fromArray(l.position);
      if (light.target) {
        light.target.position.fromArray(l.target || [0, 0, 0]);
        root.add(light.target);
      }
      if (l.shadow !== false) shadowed(light, 1024, -0.0006, 0.02);
      root.add(light);
    }
    root.add(new THREE.HemisphereLight(0xcfdcef, 0x6b655c, 0.9 + 0.4 * h));
    return;
  }
  const actors = scene.actors || [];
  const points = actors.flatMap((a) => (a.marks || []).map((m) => m.position));
  const cx = points.length ? points.reduce((s, p) => s + p[0], 0) / points.length : 0;
  const cz = points.length ? points.reduce((s, p) => s + p[1], 0) / points.length : 0;
  const windows = set.filter((p) => pieceKind(p) === 'window');
  const walls = set.filter(isWall);
  const ceiling = walls.length ? Math.max(...walls.map((w) => w.position[1] + w.size[1])) : null;
  let key;
  if (windows.length) {
    const w = windows[0];
    const a = ((w.rotationY || 0) * Math.PI) / 180;
    const inward = new THREE.Vector3(cx - w.position[0], 0, cz - w.position[2]);
    const normal = new THREE.Vector3(Math.sin(a), 0, Math.cos(a));
    if (normal.dot(inward) < 0) normal.negate();
    key = new THREE.Vector3(w.position[0], w.position[1] + w.size[1], w.position[2]).addScaledVector(normal, 0.4);
  } else {
    key = new THREE.Vector3(cx + 3.5, ceiling !== null ? ceiling - 0.4 : 3.4, cz + 2.6);
  }
  if (interior) {
    root.add(new THREE.HemisphereLight(0xdfe6f2, 0x6b655c, 1.5));
    const aim = new THREE.Vector3(cx, 0.9, cz);
    const spot = new THREE.SpotLight(windows.length ? 0xeef3ff : 0xfff1e0, 4 * key.distanceToSquared(aim), 0, 0.8, 1, 2);
    spot.position.copy(key);
    spot.target.position.copy(aim);
    shadowed(spot, 2048, -0.0006, 0.02);
    spot.shadow.radius = 6;
    root.add(spot, spot.target);
    const mirrored = aim.clone().multiplyScalar(2).sub(key);
    mirrored.y = 2;
    const weak = new THREE.DirectionalLight(0xdfe8f2, 0.15);
    weak.position.copy(mirrored);
    weak.target.position.copy(aim);
    root.add(weak, weak.target);
    const back = new THREE.DirectionalLight(0xfff4e6, 0.7);
    back.position.set(cx, 3.5, cz - 6);
    back.target.position.set(cx, 1.2, cz);
    root.add(back, back.target);
    for (const lamp of set.filter((p) => pieceKind(p) === 'lamp')) {
      const warm = new THREE.PointLight(0xffc58a, 2.5, 6, 2);
      warm.position.set(lamp.position[0], lamp.position[1] + 0.85 * lamp.size[1], lamp.position[2]);
      root.add(warm);
    }
  } else {
    root.add(new THREE.HemisphereLight(0xcfdcef, 0x8a8172, 1.3));
    const sun = new THREE.DirectionalLight(0xfff6ea, 2.6);
    const dir = new THREE.Vector3(key.x - cx, 0, key.z - cz).normalize();
    if (!Number.isFinite(dir.x)) dir.set(1, 0, 0);
    const e = (38 * Math.PI) / 180;
    sun.position.set(cx + dir.x * Math.cos(e) * 60, Math.sin(e) * 60, cz + dir.z * Math.cos(e) * 60);
    sun.target.position.set(cx, 0, cz);
    shadowed(sun, 2048, -0.0005, 0.04);
    sun.shadow.radius = 2;
    const extent = Math.max(12, ...set.map((p) => Math.hypot(p.position[0] - cx, p.position[2] - cz) + Math.max(...p.size)));
    Object.assign(sun.shadow.camera, { left: -extent, right: extent, top: extent, bottom: -extent, near: 0.05, far: 200 });
    root.add(sun, sun.target);
  }
}

// The drawing of one piece by its kind, in its own frame: base at y = 0,
// centred on x and z, front towards +z.
function drawKind(piece, models, ctx) {
  const kind = pieceKind(piece);
  const [w, h, d] = piece.size;
  const colour = parseColour(piece.color, KIND_COLOURS[kind] || KIND_COLOURS.box);
  const t = tones(colour, piece.shade ?? 1);
  const base = matte(t.base);
  const dark = matte(t.dark);
  const light = matte(t.light);
  const g = new THREE.Group();
  const add = (...meshes) => meshes.forEach((m) => g.add(m));
  switch (kind) {
    case 'table': {
      add(box(w, 0.04, d, light, 0, h - 0.02, 0));
      for (const sx of [-1, 1]) for (const sz of [-1, 1]) add(box(0.05, h - 0.04, 0.05, base, sx * (w / 2 - 0.025), (h - 0.04) / 2, sz * (d / 2 - 0.025)));
      break;
    }
    case 'chair': {
      const seat = Math.min(0.45, 0.55 * h);
      add(box(w, 0.04, d, base, 0, seat, 0));
      for (const sx of [-1, 1]) for (const sz of [-1, 1]) add(box(0.04, seat, 0.04, dark, sx * (w / 2 - 0.02), seat / 2, sz * (d / 2 - 0.02)));
      add(box(w, h - seat, 0.04, base, 0, seat + (h - seat) / 2, -d / 2 + 0.02));
      break;
    }
    case 'sofa': {
      const seat = Math.min(0.42, h / 2);
      const arm = Math.min(0.18, w / 6);
      add(box(w, seat, d, base, 0, seat / 2, 0), box(w, h, 0.2, base, 0, h / 2, -d / 2 + 0.1));
      for (const sx of [-1, 1]) add(box(arm, seat + 0.2, d, dark, sx * (w / 2 - arm / 2), (seat + 0.2) / 2, 0));
      break;
    }
    case 'counter':
      add(box(w, h - 0.05, d, dark, 0, (h - 0.05) / 2, 0), box(w + 0.06, 0.05, d + 0.06, light, 0, h - 0.025, 0));
      break;
    case 'door': {
      const frame = Math.min(0.08, w / 6);
      add(box(frame, h, d, light, -w / 2 + frame / 2, h / 2, 0), box(frame, h, d, light, w / 2 - frame / 2, h / 2, 0));
      add(box(w, frame, d, light, 0, h - frame / 2, 0));
      const beyond = box(w - 2 * frame, h - frame, d * 0.2, matte(0x16130f), 0, (h - frame) / 2, -d * 0.3);
      beyond.name = 'door-beyond';
      add(beyond);
      const hinge = new THREE.Group();
      hinge.name = 'door-leaf';
      hinge.position.set(-w / 2 + frame, 0, 0);
      const leaf = box(w - 2 * frame, h - frame, d / 2, dark, (w - 2 * frame) / 2, (h - frame) / 2, 0);
      hinge.add(leaf);
      for (const side of [-1, 1]) {
        const knob = new THREE.Mesh(new THREE.SphereGeometry(0.03, 10, 8), light);
        knob.name = 'door-knob';
        knob.position.set(w - 2 * frame - 0.08, Math.min(1, 0.45 * h), (side * d) / 4 + side * 0.02);
        hinge.add(knob);
      }
      add(hinge);
      break;
    }
    case 'window': {
      const frame = Math.min(0.06, w / 10, h / 10);
      add(box(w, frame, d, light, 0, frame / 2, 0), box(w, frame, d, light, 0, h - frame / 2, 0));
      add(box(frame, h, d, light, -w / 2 + frame / 2, h / 2, 0), box(frame, h, d, light, w / 2 - frame / 2, h / 2, 0));
      add(box(w, frame / 2, d, light, 0, h / 2, 0), box(frame / 2, h, d, light, 0, h / 2, 0));
      const paneColour = mixColour(0x0b1020, new THREE.Color(0xeef3fa).multiplyScalar(3), ctx.day);
      const opacity = piece.glassOpacity ?? 1;
      const glass = box(w - 2 * frame, h - 2 * frame, d * 0.2, new THREE.MeshStandardMaterial({
        color: paneColour, emissive: paneColour, emissiveIntensity: 0.3, roughness: 0.2, transparent: opacity < 1, opacity,
      }), 0, h / 2, 0);
      glass.name = 'window-glass';
      glass.castShadow = false;
      glass.userData.glass = true;
      add(glass);
      break;
    }
    case 'shelf': {
      add(box(0.03, h, d, base, -w / 2 + 0.015, h / 2, 0), box(0.03, h, d, base, w / 2 - 0.015, h / 2, 0));
      add(box(w, h, 0.02, dark, 0, h / 2, -d / 2 + 0.01));
      const boards = Math.max(2, Math.round(h / 0.4)) + 1;
      const random = seeded(piece.size);
      for (let i = 0; i < boards; i += 1) {
        const y = (i * (h - 0.02)) / (boards - 1) + 0.01;
        add(box(w, 0.02, d, light, 0, y, 0));
        if (i === boards - 1) continue;
        for (let x = -w / 2 + 0.1, k = 0; x < w / 2 - 0.06; x += 0.12, k += 1) {
          const bh = 0.12 + 0.16 * random();
          add(box(0.08, bh, d * 0.7, k % 2 ? light : dark, x, y + 0.01 + bh / 2, 0));
        }
      }
      break;
    }
    case 'plant':
      add(cylinder(Math.min(w, d) * 0.3, Math.min(w, d) * 0.24, 0.3 * h, matte(0xc48c6c), 0, 0.15 * h, 0));
      add(Object.assign(new THREE.Mesh(new THREE.SphereGeometry(0.5, 16, 12), matte(0x93ad88)), {}));
      g.children[g.children.length - 1].scale.set(w, 0.7 * h, d);
      g.children[g.children.length - 1].position.set(0, 0.3 * h + 0.35 * h, 0);
      break;
    case 'lamp': {
      if (isPendantLamp(piece)) {
        const radius = Math.min(w, d) / 2;
        const shade = Math.min(h, Math.max(0.12, 0.6 * radius));
        const top = ctx.ceiling !== null ? ctx.ceiling - piece.position[1] : h;
        add(cylinder(radius * 0.5, radius, shade, ctx.glow, 0, shade / 2, 0));
        add(cylinder(0.006, 0.006, Math.max(0.01, top - shade), dark, 0, shade + Math.max(0.01, top - shade) / 2, 0, 6));
        g.userData.pendant = true;
      } else {
        add(cylinder(Math.min(w, d) * 0.3, Math.min(w, d) * 0.35, 0.03, dark, 0, 0.015, 0));
        add(cylinder(0.015, 0.015, 0.82 * h, dark, 0, 0.41 * h, 0, 8));
        const shade = cylinder(Math.min(w, d) * 0.3, Math.min(w, d) * 0.5, 0.18 * h, ctx.glow, 0, 0.91 * h, 0);
        shade.material = ctx.glow;
        add(shade);
      }
      break;
    }
    case 'cup':
      add(cylinder(Math.min(w, d) / 2, Math.min(w, d) * 0.4, h, base, 0, h / 2, 0, 16));
      break;
    case 'ramp': {
      const shape = new THREE.Shape([new THREE.Vector2(-d / 2, 0), new THREE.Vector2(d / 2, 0), new THREE.Vector2(d / 2, h)]);
      const geometry = new THREE.ExtrudeGeometry(shape, { depth: w, bevelEnabled: false });
      geometry.rotateY(-Math.PI / 2);
      geometry.translate(w / 2, 0, 0);
      add(new THREE.Mesh(geometry, base));
      break;
    }
    case 'hill': {
      const geometry = new THREE.SphereGeometry(0.5, 32, 12, 0, Math.PI * 2, 0, Math.PI / 2);
      const p = geometry.attributes.position;
      for (let i = 0; i < p.count; i += 1) {
        const r = Math.min(1, Math.hypot(p.getX(i), p.getZ(i)) * 2);
        p.setY(i, Math.cos((Math.PI * r) / 2) ** 2);
      }
      geometry.computeVertexNormals();
      const mesh = new THREE.Mesh(geometry, base);
      mesh.scale.set(w, h, d);
      add(mesh);
      break;
    }
    case 'building': {
      add(box(w - 0.5, h - 0.25, d - 0.5, base, 0, (h - 0.25) / 2, 0), box(w - 0.5, 0.25, d - 0.5, dark, 0, h - 0.125, 0));
      const random = seeded(piece.size);
      const lit = matte(0xffc98f, { emissive: 0xffc98f, emissiveIntensity: 1 - ctx.day });
      const unlit = matte(0x2a3038);
      for (let y = 1.6; y + 1 < h; y += 3.2) {
        for (let x = -w / 2 + 1.6; x < w / 2 - 0.6; x += 2.8) {
          add(box(1.4, y < 3 ? 2.2 : 1.4, 0.02, random() < 0.45 ? lit : unlit, x, y, d / 2 - 0.24));
        }
      }
      break;
    }
    case 'tree':
      add(cylinder(Math.min(w, d) * 0.06, Math.min(w, d) * 0.08, h / 2, matte(t.base), 0, h / 4, 0, 10));
      for (const [x, y, z, r] of [[0, 0.62, 0, 0.3], [0.12, 0.78, 0.05, 0.22], [-0.1, 0.74, -0.08, 0.24]]) {
        const blob = new THREE.Mesh(new THREE.SphereGeometry(1, 14, 10), matte(0x93ad88));
        blob.scale.set(r * w, r * h, r * d);
        blob.position.set(x * w, y * h, z * d);
        add(blob);
      }
      break;
    case 'streetlight': {
      add(cylinder(0.06, 0.08, h, base, 0, h / 2, 0, 10), box(0.05, 0.05, Math.max(0.6, d), base, 0, h - 0.05, Math.max(0.6, d) / 2));
      const head = box(0.3, 0.08, 0.4, matte(0xfff1d0, { emissive: 0xffe2b0, emissiveIntensity: 3 * (1 - ctx.day) }), 0, h - 0.12, Math.max(0.6, d));
      head.name = 'street-lamp';
      add(head);
      break;
    }
    case 'fence': {
      const posts = Math.max(2, Math.ceil(w / 2) + 1);
      for (let i = 0; i < posts; i += 1) add(box(0.08, h, 0.08, base, -w / 2 + (i * w) / (posts - 1), h / 2, 0));
      add(box(w, 0.06, 0.04, light, 0, h * 0.35, 0), box(w, 0.06, 0.04, light, 0, h * 0.8, 0));
      break;
    }
    case 'water': {
      const sheet = box(w, Math.min(h, 0.05), d, new THREE.MeshStandardMaterial({ color: t.base, roughness: 0.18, metalness: 0.2 }), 0, Math.min(h, 0.05) / 2, 0);
      sheet.userData.surface = 'water';
      add(sheet);
      break;
    }
    case 'sign': {
      const face = box(w, h * 0.8, Math.min(0.08, d), matte(t.base, { emissive: t.base, emissiveIntensity: 1.2 * (1 - ctx.day) }), 0, h * 0.4, 0);
      face.name = 'sign-face';
      add(face, box(w, h * 0.06, d, dark, 0, h * 0.83, 0));
      for (let i = 0; i < 3; i += 1) add(box(w * 0.7, h * 0.04, 0.01, dark, 0, h * (0.2 + 0.2 * i), Math.min(0.08, d) / 2 + 0.005));
      break;
    }
    case 'festoon': {
      const sag = Math.min(0.8, 0.08 * w);
      add(cylinder(0.04, 0.04, h, dark, -w / 2, h / 2, 0, 8), cylinder(0.04, 0.04, h, dark, w / 2, h / 2, 0, 8));
      const n = Math.max(2, Math.round(w / 0.6));
      for (let i = 0; i <= n; i += 1) {
        const x = -w / 2 + (i * w) / n;
        const u = (2 * x) / w;
        const bulb = new THREE.Mesh(new THREE.SphereGeometry(0.04, 8, 6), ctx.glow);
        bulb.position.set(x, h - sag * (1 - u * u) - 0.05, 0);
        add(bulb);
      }
      break;
    }
    case 'crowd': {
      const count = Math.max(1, Math.min(60, Math.round((w * d) / 1.6)));
      const random = seeded(piece.size);
      const clothes = [0x4f7fd0, 0x4fa375, 0x9064c8, 0xc9a43a, 0xc45f84, 0x3fa6b0, 0x6c7a8c, 0x8a9a3e];
      const skins = [0xf1c9a5, 0xe0ac69, 0xc68642, 0x8d5524, 0x5b3a1e];
      const cols = Math.ceil(Math.sqrt((count * w) / Math.max(d, 0.1)));
      for (let i = 0; i < count; i += 1) {
        const tall = h * (0.86 + 0.14 * random());
        const x = -w / 2 + (((i % cols) + 0.5 + (random() - 0.5) * 0.5) * w) / cols;
        const z = -d / 2 + ((Math.floor(i / cols) + 0.5 + (random() - 0.5) * 0.5) * d) / Math.ceil(count / cols);
        add(cylinder(0.17, 0.15, tall * 0.85, matte(clothes[Math.floor(random() * 8)]), x, tall * 0.425, z, 10));
        const head = new THREE.Mesh(new THREE.SphereGeometry(0.1, 10, 8), matte(skins[Math.floor(random() * 5)]));
        head.position.set(x, tall * 0.92, z);
        add(head);
      }
      break;
    }
    case 'cart': {
      for (const sx of [-1, 1]) for (const sz of [-1, 1]) {
        const wheel = cylinder(0.06, 0.06, 0.04, dark, sx * (w / 2 - 0.05), 0.06, sz * (d / 2 - 0.08), 12);
        wheel.rotation.z = Math.PI / 2;
        add(wheel);
      }
      add(box(w, h * 0.45, d, base, 0, h * 0.5, 0), box(w, 0.03, 0.03, dark, 0, h, -d / 2 - 0.1));
      break;
    }
    case 'motorcycle': {
      const r = Math.min(0.27 * h, 0.16 * d);
      for (const z of [-d / 2 + r, d / 2 - r]) {
        const wheel = cylinder(r, r, 0.16 * w, dark, 0, r, z, 16);
        wheel.rotation.z = Math.PI / 2;
        wheel.name = 'wheel';
        add(wheel);
      }
      add(box(w * 0.35, h * 0.3, d * 0.55, base, 0, h * 0.5, 0), box(w * 0.4, h * 0.15, d * 0.22, light, 0, h * 0.7, d * 0.1));
      add(box(w * 0.3, h * 0.08, d * 0.28, dark, 0, h * 0.66, -d * 0.12), box(w, 0.03, 0.03, dark, 0, h * 0.95, d * 0.3));
      add(box(0.04, h * 0.6, 0.04, dark, 0, h * 0.6, d * 0.36));
      break;
    }
    case 'drone': {
      add(box(w * 0.3, h * 0.4, d * 0.3, base, 0, h * 0.6, 0), box(w * 0.12, h * 0.25, d * 0.12, dark, 0, h * 0.25, 0));
      for (const sx of [-1, 1]) for (const sz of [-1, 1]) {
        add(box(0.02, 0.02, Math.hypot(w, d) * 0.35, dark, sx * w * 0.25, h * 0.7, sz * d * 0.25));
        add(cylinder(w * 0.16, w * 0.16, 0.01, light, sx * w * 0.38, h * 0.85, sz * d * 0.38, 16));
      }
      break;
    }
    case 'car':
    case 'stall': {
      const model = kind === 'car' ? models[carModelFor(piece)] : models.stall;
      if (model) {
        const copy = model.clone(true);
        copy.traverse((o) => {
          if (o.isMesh) o.material = new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.6, color: kind === 'car' ? colour : 0xffffff });
        });
        copy.scale.set(w, h, d);
        // A wheel keeps its roundness: its own scale undoes the squash of
        // its axle plane.
        copy.traverse((o) => {
          if (o.name.startsWith('wheel')) {
            const k = Math.min(h, d);
            o.scale.set(1, k / h, k / d);
          }
        });
        g.userData.model = kind === 'car' ? carModelFor(piece) : 'stall';
        add(copy);
      } else {
        add(box(w, h, d, base, 0, h / 2, 0));
      }
      if (kind === 'stall') {
        const bulb = new THREE.Mesh(new THREE.SphereGeometry(0.05, 8, 6), ctx.glow);
        bulb.position.set(0, h * 0.88, 0);
        add(bulb);
        const goods = [0xd94f3d, 0xe9a23b, 0x7fae4d, 0x5b8bd1, 0xc86fb5, 0xefe2c0];
        const random = seeded(piece.size);
        for (let x = -w / 2 + 0.12; x < w / 2 - 0.1; x += 0.18) add(box(0.14, 0.08, 0.14, matte(goods[Math.floor(random() * 6)]), x, h * 0.5, d * 0.2));
      }
      break;
    }
    default:
      add(box(w, h, d, base, 0, h / 2, 0));
  }
  return g;
}

// A piece drawn from its parts: each a box, cylinder, cone or sphere.
function drawParts(piece) {
  const g = new THREE.Group();
  for (const part of piece.parts) {
    const colour = parseColour(part.color || piece.color, KIND_COLOURS[pieceKind(piece)] || KIND_COLOURS.box);
    const t = tones(colour, part.shade ?? piece.shade ?? 1);
    const glass = Boolean(part.glass);
    const material = matte(t.base, glass ? { transparent: true, opacity: 0.35 } : {});
    const [w, h, d] = part.size;
    let geometry;
    switch (part.shape) {
      case 'cylinder': geometry = new THREE.CylinderGeometry(0.5, 0.5, 1, 20); break;
      case 'cone': geometry = new THREE.ConeGeometry(0.5, 1, 20); break;
      case 'sphere': geometry = new THREE.SphereGeometry(0.5, 20, 14); break;
      default: geometry = new THREE.BoxGeometry(1, 1, 1);
    }
    const mesh = new THREE.Mesh(geometry, material);
    mesh.scale.set(w, h, d);
    mesh.position.fromArray(part.position || [0, 0, 0]);
    const r = part.rotation || [0, 0, 0];
    mesh.rotation.set((r[0] * Math.PI) / 180, (r[1] * Math.PI) / 180, (r[2] * Math.PI) / 180, 'YZX');
    if (glass) {
      mesh.castShadow = false;
      mesh.userData.glass = true;
    }
    g.add(mesh);
  }
  return g;
}

// The world of a scene: answers { root, pieces: [{ piece, object }], day,
// interior, background }.
export function buildWorld(scene, models) {
  const root = new THREE.Scene();
  const day = daylight(scene);
  const background = mixColour(0x0b1020, 0xe4e9ec, day * day);
  root.background = background.clone();
  const set = (scene.set || []).map((p) => ({ ...p, position: p.position.slice(), size: p.size.slice() }));
  const walls = set.filter(isWall);
  const tidy = set.map((p) => alignToWall(p, walls));
  // A chair near a table or counter that faces away from it turns round.
  for (const chair of tidy.filter((p) => pieceKind(p) === 'chair')) {
    const a = ((chair.rotationY || 0) * Math.PI) / 180;
    const facing = [Math.sin(a), Math.cos(a)];
    for (const table of tidy.filter((p) => ['table', 'counter'].includes(pieceKind(p)))) {
      const dx = table.position[0] - chair.position[0];
      const dz = table.position[2] - chair.position[2];
      const gap = Math.hypot(dx, dz) - Math.max(table.size[0], table.size[2]) / 2;
      if (gap <= 0.6 && dx * facing[0] + dz * facing[1] < 0) {
        chair.rotationY = (chair.rotationY || 0) + 180;
        break;
      }
    }
  }
  // Cars and motorcycles keyed to move follow the ramps and hills.
  const grounds = tidy.filter((p) => ['ramp', 'hill'].includes(pieceKind(p)));
  for (const piece of tidy) {
    const profile = surfaceProfile(piece, grounds);
    if (profile) piece.surface = profile;
  }
  const interior = isInterior(tidy);
  const ceiling = walls.length && interior ? Math.max(...walls.map((w) => w.position[1] + w.size[1])) : null;
  root.add(ground(day));
  const dome = sky(background, day);
  const hillRings = hills(background, day);
  root.add(dome, hillRings);
  lights(root, scene, tidy, day, interior);
  const ctx = { day, ceiling, glow: GLOW() };
  const pieces = [];
  for (const piece of tidy) {
    const object = piece.parts && piece.parts.length ? drawParts(piece) : drawKind(piece, models, ctx);
    const holder = new THREE.Group();
    holder.name = `piece-${piece.id}`;
    holder.userData.pieceId = piece.id;
    holder.add(object);
    const offset = depthOffsetUnits(piece.size);
    const wall = interior && isWall(piece);
    holder.traverse((o) => {
      if (!o.isMesh) return;
      o.castShadow = !wall && !o.userData.glass && o.castShadow !== false ? true : false;
      o.receiveShadow = true;
      if (offset > 0 && o.material && !o.material.polygonOffset) {
        o.material = o.material.clone();
        o.material.polygonOffset = true;
        o.material.polygonOffsetFactor = -offset;
        o.material.polygonOffsetUnits = -offset;
      }
      if (wall && o.material?.color) {
        o.material = o.material.clone();
        o.material.color.multiplyScalar(0.6);
      }
    });
    holder.position.fromArray(piece.position);
    holder.rotation.set(0, ((piece.rotationY || 0) * Math.PI) / 180, 0);
    root.add(holder);
    pieces.push({ piece, object: holder, inner: object, wall });
  }
  if (interior) {
    const xs = walls.flatMap((w) => [w.position[0] - Math.max(w.size[0], w.size[2]) / 2, w.position[0] + Math.max(w.size[0], w.size[2]) / 2]);
    const zs = walls.flatMap((w) => [w.position[2] - Math.max(w.size[0], w.size[2]) / 2, w.position[2] + Math.max(w.size[0], w.size[2]) / 2]);
    const shade = Math.max(...walls.map((w) => w.shade ?? 1));
    const slab = box(Math.max(...xs) - Math.min(...xs), 0.1, Math.max(...zs) - Math.min(...zs),
      matte(tones(parseColour(null, KIND_COLOURS.box), shade).base, { emissive: 0xffffff, emissiveIntensity: 0.04 }),
      (Math.max(...xs) + Math.min(...xs)) / 2, ceiling + 0.05, (Math.max(...zs) + Math.min(...zs)) / 2);
    slab.name = 'ceiling';
    slab.userData.surface = 'ceiling';
    slab.castShadow = false;
    root.add(slab);
  }
  return { root, pieces, day, interior, background, dome, hills: hillRings, ceiling };
}
