// Builds only while each library includes from its own root and the roots below it. The tests
// build it against one library as written, and once with an include planted from a library above
// that one (OM_LAYER_CASE), and expect that build to fail on the missing header itself.
#if OM_LAYER_CASE == 1  // geo reaching up into the bindings
#include "boundary/errors.h"
#elif OM_LAYER_CASE == 2  // base reaching up into geo
#include "tiling/tiling_config.h"
#elif OM_LAYER_CASE == 3  // raster reaching across into geo
#include "tiling/tiling_config.h"
#endif

#if OM_LAYER_BASE
#include "core/result.h"
#else
#include "tiling/tiling_config.h"
#endif

namespace om::compile_check {
int layer_probe() { return 0; }
}  // namespace om::compile_check
