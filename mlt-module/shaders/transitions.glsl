// Transitions: B mixed into A by the kind's coverage, dip, dissolve or
// spatial sample, in single precision; the CPU prepares the constants and
// the per-column and per-row axes table.

#ifdef TAVIK_KERNEL_transition
layout(std430, binding = 0) readonly buffer TransitionParams {
    uint kind;
    uint width;
    uint height;
    uint share_axis;
    uint endpoint; // 1 at p <= 0, 2 at p >= 1
    uint integer;
    float progress;
    float c0_;
    float c1_;
    float c2_;
} tr;
layout(binding = 0) uniform usampler2D src;
layout(binding = 1, rgba16ui) writeonly uniform uimage2D dst;
layout(binding = 2) uniform usampler2D transition_foreground;
layout(binding = 3) uniform sampler2D transition_axes; // max(W, H) x 2: row 0 columns, row 1 rows
float transition_smoothstep(float t) {
    t = clamp(t, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}
uint transition_hash(uint x, uint y, uint s) {
    uint v = (x * 2654435761u) ^ (y * 2246822519u) ^ (s * 3266489917u);
    v ^= v >> 16u;
    v *= 2146121005u;
    v ^= v >> 15u;
    v *= 2221713035u;
    v ^= v >> 16u;
    return v;
}
uint transition_code(float v) { return uint(floor(clamp(v, 0.0, 1.0) * 65535.0 + 0.5)); }
uvec4 transition_fetch(usampler2D picture, ivec2 at) {
    return texelFetch(picture, clamp(at, ivec2(0), ivec2(int(tr.width) - 1, int(tr.height) - 1)), 0);
}
// Coverage of the coverage kinds (1 to 7, 10, 28 to 31, 35, 38) at g.
float transition_coverage(ivec2 g, vec4 column, vec4 row, uvec4 a) {
    uint kind = tr.kind;
    if (kind == 10u) {
        uvec3 bytes = (a.rgb + 128u) / 257u;
        return bytes.r + bytes.g + bytes.b >= tr.integer ? 1.0 : 0.0;
    }
    if (tr.endpoint != 0u) return tr.endpoint == 2u ? 1.0 : 0.0;
    float x = float(g.x);
    float y = float(g.y);
    float half_w = float(tr.width) / 2.0;
    float half_h = float(tr.height) / 2.0;
    if (kind == 5u || kind == 6u) {
        float d = length(vec2(x - half_w, y - half_h));
        float t = transition_smoothstep(d / tr.c0_ + tr.c1_);
        return kind == 5u ? 1.0 - t : t;
    }
    if (kind == 7u) {
        float u = x - half_w;
        float v = y - half_h;
        float theta = u == 0.0 && v == 0.0 ? 0.0 : atan(u, v);
        return transition_smoothstep(theta - tr.c0_);
    }
    if (kind == 28u) {
        float u = x - half_w;
        float v = half_h - y;
        bool right = u > 0.0 || (u == 0.0 && v >= 0.0);
        precise float turned = u * tr.c1_ - v * tr.c0_;
        bool passed = turned <= 0.0;
        return (tr.integer == 1u ? (right && passed) : (right || passed)) ? 1.0 : 0.0;
    }
    if (kind == 31u) {
        return (transition_hash(uint(g.x), uint(g.y), tr.integer) & 63u) < tr.integer ? 1.0 : 0.0;
    }
    if (kind == 35u) {
        return transition_smoothstep((x - row.x) / (row.y - row.x));
    }
    if (kind == 38u) {
        uint covered = 0u;
        uint x0 = uint(column.x);
        uint x1 = uint(column.y);
        uint y0 = uint(row.x);
        uint y1 = uint(row.y);
        for (uint gy = y0; gy < y1; ++gy) {
            for (uint gx = x0; gx < x1; ++gx) {
                if ((transition_hash(gx, gy, 6100304u) >> 8u) < tr.integer) ++covered;
            }
        }
        return float(covered) / float((x1 - x0) * (y1 - y0));
    }
    return column.w * row.w; // 1 to 4, 29, 30
}
bool transition_spatial(uint kind) { return (kind >= 11u && kind <= 27u) || kind == 33u || kind == 36u; }
void main() {
    ivec2 g = ivec2(gl_GlobalInvocationID.xy);
    if (uint(g.x) >= tr.width || uint(g.y) >= tr.height) return;
    uint kind = tr.kind;
    float p = tr.progress;
    float q = 1.0 - p;
    vec4 column = texelFetch(transition_axes, ivec2(g.x, 0), 0);
    vec4 row = texelFetch(transition_axes, ivec2(g.y, 1), 0);
    if (kind == 33u) {
        int r = int(tr.integer);
        int step_size = r < 2 ? 1 : r;
        int reach = r == 0 ? 0 : 1;
        vec4 sa = vec4(0.0);
        vec4 sb = vec4(0.0);
        for (int dy = -reach; dy <= reach; ++dy) {
            for (int dx = -reach; dx <= reach; ++dx) {
                ivec2 at = g + ivec2(dx, dy) * step_size;
                sa += vec4(transition_fetch(src, at));
                sb += vec4(transition_fetch(transition_foreground, at));
            }
        }
        float n = r == 0 ? 1.0 : 9.0;
        imageStore(dst, g, uvec4(floor(q * sa / n + p * sb / n + 0.5)));
        return;
    }
    if (transition_spatial(kind)) {
        float share = tr.share_axis == 0u ? column.z : (tr.share_axis == 1u ? row.z : max(column.z, row.z));
        vec4 a = vec4(texelFetch(src, ivec2(int(column.x), int(row.x)), 0));
        vec4 b = vec4(texelFetch(transition_foreground, ivec2(int(column.y), int(row.y)), 0));
        imageStore(dst, g, uvec4(floor(a * (1.0 - share) + b * share + 0.5)));
        return;
    }
    uvec4 ac = texelFetch(src, g, 0);
    uvec4 bc = texelFetch(transition_foreground, g, 0);
    vec4 av = vec4(ac) / 65535.0;
    vec4 bv = vec4(bc) / 65535.0;
    uvec4 o;
    if (kind == 8u || kind == 9u) {
        float w = tr.c2_;
        float m = tr.c0_;
        float h = tr.c1_;
        for (int i = 0; i < 3; ++i) {
            float toward = av[i] * m + w * (1.0 - m);
            float from_value = w * h + bv[i] * (1.0 - h);
            o[i] = transition_code(q * toward + p * from_value);
        }
        o.a = transition_code(max(av.a, bv.a));
    } else if (kind == 34u) {
        for (int i = 0; i < 3; ++i) {
            o[i] = transition_code(tr.integer == 1u ? av[i] + 2.0 * p * bv[i] : bv[i] + 2.0 * q * av[i]);
        }
        o.a = transition_code(q * av.a + p * bv.a);
    } else {
        bool dissolve = kind == 32u || kind == 37u;
        float coverage = dissolve ? p : transition_coverage(g, column, row, ac);
        // Nothing of B, or all of an opaque B, as the CPU short-cuts them.
        if (kind != 32u && (coverage == 0.0 || bc.a == 0u)) {
            imageStore(dst, g, ac);
            return;
        }
        if (kind != 32u && coverage == 1.0 && bc.a == 65535u) {
            imageStore(dst, g, uvec4(bc.rgb, 65535u));
            return;
        }
        float c = coverage * bv.a;
        for (int i = 0; i < 3; ++i) {
            float mixed = kind == 32u ? pow((1.0 - c) * pow(av[i], 2.4) + c * pow(bv[i], 2.4), 0.4166666666666667)
                                      : (1.0 - c) * av[i] + c * bv[i];
            o[i] = transition_code(mixed);
        }
        o.a = transition_code(av.a + c * (1.0 - av.a));
    }
    imageStore(dst, g, o);
}
#endif

// ---------------------------------------------------------------------------
