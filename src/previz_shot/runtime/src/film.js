// The film: the scene drawn into a multisampled half-float target, then one
// full-screen pass for depth of field, motion smear, vignette, tone mapping
// and grain.
import * as THREE from 'three';

const vertexShader = `
varying vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }`;

const fragmentShader = `
#include <packing>
uniform sampler2D tColor;
uniform sampler2D tDepth;
uniform vec2 resolution;
uniform float cameraNear;
uniform float cameraFar;
uniform float cocScale;
uniform float focusInv;
uniform float maxRadius;
uniform vec2 travel;
uniform float smear;
uniform float grainSeed;
varying vec2 vUv;

float viewDepth(vec2 uv) {
  return -perspectiveDepthToViewZ(texture2D(tDepth, uv).x, cameraNear, cameraFar);
}
float blurOf(float z) { return min(maxRadius, cocScale * abs(focusInv - 1.0 / max(z, 1e-3))); }
float hash(vec2 p) { return fract(sin(dot(p, vec2(12.9898, 78.233)) + grainSeed * 0.618) * 43758.5453); }

void main() {
  float z0 = viewDepth(vUv);
  float r0 = blurOf(z0);
  vec3 sum = texture2D(tColor, vUv).rgb;
  float weight = 1.0;
  if (r0 > 0.5) {
    float spin = hash(gl_FragCoord.xy) * 6.2831853;
    for (int i = 0; i < 48; i++) {
      float fi = float(i);
      float radius = r0 * sqrt((fi + 0.5) / 48.0);
      float angle = fi * 2.39996323 + spin;
      vec2 offset = vec2(cos(angle), sin(angle)) * radius / resolution;
      vec2 uv = vUv + offset;
      float z = viewDepth(uv);
      float r = blurOf(z);
      // A sample behind the pixel spreads no further than the pixel's own blur.
      if (z > z0) r = min(r, r0);
      if (r >= radius) { sum += texture2D(tColor, uv).rgb; weight += 1.0; }
    }
  }
  vec3 colour = sum / weight;
  if (smear > 0.0) {
    vec3 streak = vec3(0.0);
    for (int i = 0; i < 16; i++) {
      float k = (float(i) / 15.0) - 0.5;
      streak += texture2D(tColor, vUv + travel * k / resolution).rgb;
    }
    colour = mix(colour, streak / 16.0, smear);
  }
  vec2 c = vUv - 0.5;
  colour *= 1.0 - 0.28 * smoothstep(0.2, 0.75, 2.0 * dot(c, c));
  gl_FragColor = vec4(colour, 1.0);
  #include <tonemapping_fragment>
  #include <colorspace_fragment>
  gl_FragColor.rgb += (hash(vUv * resolution) * 2.0 - 1.0) * 0.005;
}`;

export class Film {
  constructor(renderer, width, height) {
    this.renderer = renderer;
    this.width = width;
    this.height = height;
    const depthTexture = new THREE.DepthTexture(width, height);
    depthTexture.type = THREE.UnsignedIntType;
    this.target = new THREE.WebGLRenderTarget(width, height, {
      samples: 4,
      type: THREE.HalfFloatType,
      depthTexture,
    });
    this.material = new THREE.ShaderMaterial({
      vertexShader,
      fragmentShader,
      depthTest: false,
      depthWrite: false,
      uniforms: {
        tColor: { value: this.target.texture },
        tDepth: { value: depthTexture },
        resolution: { value: new THREE.Vector2(width, height) },
        cameraNear: { value: 0.05 },
        cameraFar: { value: 400 },
        cocScale: { value: 0 },
        focusInv: { value: 0 },
        maxRadius: { value: 0.006 * width },
        travel: { value: new THREE.Vector2() },
        smear: { value: 0 },
        grainSeed: { value: 0 },
      },
    });
    this.material.toneMapped = true;
    const quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), this.material);
    quad.frustumCulled = false;
    this.quadScene = new THREE.Scene();
    this.quadScene.add(quad);
    this.quadCamera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  }

  // Draws `scene` through `camera`: focal (mm), sensor width (mm), focus
  // distance (m), travel in pixels with its weight, scene time for grain.
  draw(scene, camera, { focal, sensorWidth, focus, travel, smear, sceneTime }) {
    const f = focal / 1000;
    const u = Math.max(focus, 1.5 * f);
    const aperture = f / 5.6;
    const u_ = this.material.uniforms;
    u_.cocScale.value = (((aperture * f * u) / (u - f)) / 2) * (this.width / (sensorWidth / 1000));
    u_.focusInv.value = 1 / u;
    u_.cameraNear.value = camera.near;
    u_.cameraFar.value = camera.far;
    u_.travel.value.set(travel[0], travel[1]);
    u_.smear.value = smear;
    u_.grainSeed.value = Math.floor(sceneTime * 24);
    this.renderer.setRenderTarget(this.target);
    this.renderer.render(scene, camera);
    this.renderer.setRenderTarget(null);
    this.renderer.render(this.quadScene, this.quadCamera);
  }
}
