// The one list of the kernel library: every kernel's name, kind and argument signature.
// To add a kernel: a K(name, kind, "signature") line in its family's block below, and its body
// bodies::name in a file of render/kernels/. Callers then get it with gfx::kernel(kernels::name).
#pragma once

#include "platform/gfx/KernelABI.h"

// kind: Color (one output pixel from the same pixel of its inputs; the body takes a gfx::ColorSpan)
// or General (free sampling; a gfx::GeneralTile). The signature lists the arguments in the order
// the caller passes them: 'i' picture, 'f' number, 'v' 4-vector.
#define TAVELIN_KERNELS(K)                                                                         \
  /* the loader's own: passes its picture through */                                               \
  K(identity, Color, "i")                                                                          \
  /* grading chain */                                                                              \
  K(cc_grain, Color, "ifff")       /* picture, grain, grain size (px), time */                     \
  K(cc_holo, Color, "iffvv")       /* picture, holo, time, (driftX, driftY), (w, h) */             \
  K(cc_split, Color, "iif")        /* picture, blurred skin mask, split */                         \
  K(cc_scanlines, Color, "ifff")   /* picture, scanlines, time, line pitch (px) */                 \
  K(cc_crackle, Color, "iff")      /* picture, crackle, cell size (px) */                          \
  K(cc_grade, Color, "iifff")      /* input picture, running picture, vibrance, skin, film */      \
  K(cc_lumaenc, Color, "i")        /* picture */                                                   \
  K(cc_sharpen, Color, "iif")      /* picture, blurred luma, amount */                             \
  K(cc_skinmask, Color, "iv")      /* picture, extent (x, y, w, h) */                              \
  K(cc_skinlum, Color, "iv")       /* input picture, extent: mask (r, b), mask × luma (g) */       \
  K(cc_chiaro, Color, "iiifvv")    /* picture, mean mask (r), mean skin luma (g), chiaro, extent, face */ \
  K(cc_chroma, General, "ifv")     /* clamped picture, chroma, centre (x, y) */                    \
  K(cc_oil, General, "iff")        /* clamped picture, posterize, R */                             \
  K(cc_brush, General, "iff")      /* clamped oil picture, posterize, R */                         \
  /* banknote (bn_) */                                                                             \
  K(bn_moments, Color, "i")        /* sRGB-encoded source → (luma, luma², b − luma, r − luma) */   \
  K(bn_blur, General, "iv")        /* clamped picture, direction × radius: (r, 0) or (0, r) */   \
  K(bn_soft, General, "ivf")       /* clamped picture, unit direction, strength */                \
  K(bn_main, General, "iivvvvvvvvvvvv") /* source, blurred moments, 12 parameter vectors */      \
  /* shader effects (ps_, rt_); a colour is (r, g, b, a), "size" is (0, 0, W, H) */                 \
  K(ps_paper, General, "iivvvvvvvvv")  /* picture, noise, size, back, paper, shadow, 5 vectors */   \
  K(ps_fluted, General, "ivvvvvvvvv")  /* picture, size, back, shadow, highlight, 5 vectors */      \
  K(ps_water, General, "ivvvvv")       /* picture, size, back, highlight, 2 vectors */              \
  K(ps_dither, General, "ivvvvvv")     /* picture, size, front, back, highlight, 2 vectors */       \
  K(ps_halftone, General, "ivvvvvv")   /* picture, size, front, back, 3 vectors */                  \
  K(ps_cmyk, General, "iivvvvvvvvvv")  /* picture, noise, size, paper, C, M, Y, K, 4 vectors */     \
  K(ps_lens, General, "ivvvvvv")       /* picture, size, 5 vectors */                               \
  K(rt_ascii, General, "iivvvvvv")     /* cells, atlas, size, cell, glyph, front, back, mode */     \
  K(rt_crt, General, "ivvv")           /* source, size, 2 vectors */                                \
  K(rt_pixel, General, "ivv")          /* cells, size, (block, levels, gap, round) */               \
  /* selective focus (dz_) */                                                                      \
  K(dz_blur, General, "iiiiiiiiivvvvv") /* base, levels 1 … 7, glow, (w, h, m, level unit), */     \
    /* (centre x, centre y, angle, shape), (size, falloff, aspect, blur) in pixels, */             \
    /* (miniature, glow, warmth, haze), (darken, fringe px, 0, 0) */                               \
  K(dz_bright, Color, "i")         /* picture: its highlights, for the glow */                     \
  /* relighting and depth refinement (rl_) */                                                      \
  K(rl_face, Color, "ii")          /* depth, face depth over its rectangle: (value, weight) */     \
  K(rl_ratio, Color, "iii")        /* depth, picture blurred 0.012 m, blurred 0.1 m */             \
  K(rl_edge, Color, "iff")         /* depth, mask levels that become 0 and 1 */                    \
  K(rl_light, General, "iiivvvvvvvvvv") /* picture, geo, wide, (W, H, m, relief), */              \
    /* (cx, cy, radius, focus), (amb, fondo, sombra, penumbra), (0.25, brillo, shadow px, */       \
    /* normales), key direction, key colour, fill direction, fill colour, rim direction, rim colour */ \
  /* end of the list */

namespace tavelin::kernels {

// Callers name a kernel as kernels::<name>.
#define TAVELIN_KERNEL_NAME(name, kind, signature) inline constexpr gfx::kind##KernelName name{#name, signature};
TAVELIN_KERNELS(TAVELIN_KERNEL_NAME)
#undef TAVELIN_KERNEL_NAME

// The bodies, as the library's table and the kernel tests take them.
namespace bodies {
using ColorInput = gfx::ColorSpan;
using GeneralInput = gfx::GeneralTile;
#define TAVELIN_KERNEL_BODY(name, kind, signature) void name(const kind##Input&);
TAVELIN_KERNELS(TAVELIN_KERNEL_BODY)
#undef TAVELIN_KERNEL_BODY
}  // namespace bodies

}  // namespace tavelin::kernels

// A kernel's entry of the library's table.
#define TAVELIN_KERNEL_ENTRY(name, kind, signature)                                                     \
  ::tavelin::gfx::KernelEntry{#name, ::tavelin::gfx::k##kind##Kernel,                                   \
                              reinterpret_cast<const void*>(&::tavelin::kernels::bodies::name), signature},
