// The grading chain's fourteen kernel bodies and their argument signatures.
#pragma once

#include "platform/gfx/KernelABI.h"

namespace tavelin::kernels {

// Colour kernels (arguments in order; a 4-vector takes four slots of `args`).
void cc_grain(const gfx::ColorSpan&);      // picture, grain, grain size (px), time
void cc_holo(const gfx::ColorSpan&);       // picture, holo, time, (driftX, driftY), (w, h)
void cc_split(const gfx::ColorSpan&);      // picture, blurred skin mask, split
void cc_scanlines(const gfx::ColorSpan&);  // picture, scanlines, time, line pitch (px)
void cc_crackle(const gfx::ColorSpan&);    // picture, crackle, cell size (px)
void cc_grade(const gfx::ColorSpan&);      // input picture, running picture, vibrance, skin, film
void cc_lumaenc(const gfx::ColorSpan&);    // picture
void cc_sharpen(const gfx::ColorSpan&);    // picture, blurred luma, amount
void cc_skinmask(const gfx::ColorSpan&);   // picture, extent (x, y, w, h)
void cc_skinlum(const gfx::ColorSpan&);    // input picture, extent (x, y, w, h)
void cc_chiaro(const gfx::ColorSpan&);     // picture, mean skin mask, mean skin luma, chiaro, extent, face

// General kernels.
void cc_chroma(const gfx::GeneralTile&);   // clamped picture, chroma, centre (x, y)
void cc_oil(const gfx::GeneralTile&);      // clamped picture, posterize, R
void cc_brush(const gfx::GeneralTile&);    // clamped oil picture, posterize, R

// The family's entries, in the kernel table's form.
inline const gfx::KernelEntry kGradingKernels[] = {
    {"cc_grain", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_grain), "ifff"},
    {"cc_holo", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_holo), "iffvv"},
    {"cc_split", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_split), "iif"},
    {"cc_scanlines", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_scanlines), "ifff"},
    {"cc_crackle", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_crackle), "iff"},
    {"cc_grade", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_grade), "iifff"},
    {"cc_lumaenc", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_lumaenc), "i"},
    {"cc_sharpen", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_sharpen), "iif"},
    {"cc_skinmask", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_skinmask), "iv"},
    {"cc_skinlum", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_skinlum), "iv"},
    {"cc_chiaro", gfx::kColorKernel, reinterpret_cast<const void*>(&cc_chiaro), "iiifvv"},
    {"cc_chroma", gfx::kGeneralKernel, reinterpret_cast<const void*>(&cc_chroma), "ifv"},
    {"cc_oil", gfx::kGeneralKernel, reinterpret_cast<const void*>(&cc_oil), "iff"},
    {"cc_brush", gfx::kGeneralKernel, reinterpret_cast<const void*>(&cc_brush), "iff"},
};

}  // namespace tavelin::kernels
