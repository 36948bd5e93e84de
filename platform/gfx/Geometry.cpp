// Rectangle and affine arithmetic.
#include "platform/gfx/Geometry.h"
