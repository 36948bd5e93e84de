// Builders of the catalogue's entries, one per effect file; the catalogue calls each once.
#pragma once

#include "model/FXSpec.h"

namespace tavelin {

FXSpec desenfoqueEntry();
FXSpec luzEntry();
FXSpec papelEntry();
FXSpec cristalEntry();
FXSpec aguaEntry();
FXSpec tramadoEntry();
FXSpec semitonoEntry();
FXSpec cmykEntry();
FXSpec lenteEntry();
FXSpec asciiEntry();
FXSpec crtEntry();
FXSpec pixelEntry();

}  // namespace tavelin
