// The concerns that take part in the studio's start-up; each fills its own hook here.
#include "studio/StudioHooks.h"

namespace tavelin {

StudioHooks defaultStudioHooks() {
  StudioHooks hooks;
  return hooks;
}

}  // namespace tavelin
