/*
 * The two ready-made linear maps over all 256 entries: the reversed magma table with opaque white
 * no-data, or the caller's table, alpha and no-data.
 */
#include "raster/colormap.h"

namespace om::raster {

Colormap default_colormap() {
  Colormap m;
  m.table = kMagmaRLut;
  m.entries = kTableSize;
  m.alpha = 255;
  m.no_data = kOpaqueWhite;
  return m;
}

Colormap table_colormap(const ColourTable& table, std::uint8_t alpha, Rgba no_data) {
  Colormap m;
  m.table = table;
  m.entries = kTableSize;
  m.alpha = alpha;
  m.no_data = no_data;
  return m;
}

}  // namespace om::raster
