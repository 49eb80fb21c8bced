// The module's compute kernels for OpenGL ES 3.2, one file per kernel family
// in this folder, joined by the build in the order mlt-module/CMakeLists.txt
// lists them (a file may use what the files before it declare). The text is
// compiled once per kernel after "#version 320 es" and a line defining
// TAVIK_KERNEL_<name>, which selects that kernel's main. Pictures are
// RGBA16UI textures holding the same codes as MLT rgba64 pixels. Inputs are
// read through texture units (texelFetch), outputs written through image
// units, both at the index of the dispatch's texture list. Parameters are
// one std430 block at binding 0 laid out like the C struct of the same name.
// The CPU kernels are the reference: floating-point results are marked
// precise so that no a * b + c is fused into one rounding.

precision highp float;
precision highp int;
precision highp usampler2D;
precision highp sampler2D;
precision highp uimage2D;

layout(local_size_x = 8, local_size_y = 8) in;
