// The plain twins of the shader bodies that keep tables for a tile (cells, lattice values,
// texture planes): the same arithmetic with every value made where it is read. The tests hold
// each fast body (KernelList.h) to its twin.
#pragma once

#include "platform/gfx/KernelABI.h"

namespace tavelin::kernels::plain {

void ps_cmyk(const gfx::GeneralTile&);
void ps_dither(const gfx::GeneralTile&);
void ps_fluted(const gfx::GeneralTile&);
void ps_halftone(const gfx::GeneralTile&);
void ps_lens(const gfx::GeneralTile&);
void ps_paper(const gfx::GeneralTile&);
void ps_water(const gfx::GeneralTile&);
void rt_ascii(const gfx::GeneralTile&);

}  // namespace tavelin::kernels::plain
