// The wrappers of one surface result archive: decoded into the host's dict, or re-encoded as a
// schema 2 frame. The archive is inflated and read with the interpreter lock released; the two
// f64 columns are written straight into the bytes objects the host receives, again without the
// lock (nobody else can see them yet); the dict is built with it held.

#include <cstdint>
#include <span>
#include <variant>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "surface_archive/surface_archive_keys.h"
#include "surface_archive/surface_archive_read.h"
#include "surface_archive/surface_fields.h"

namespace om::py {
namespace {

namespace sa = surface_archive;
namespace keys = surface_archive::decode_keys;

// Hands the vector's elements to the host as their raw bytes in memory order, so n 32-bit values
// give 4n bytes.
template <class T>
Ref bytes_of(const std::vector<T>& v) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)});
}

// Text goes out as bytes, not str, so the host receives it undecoded.
Ref text_bytes(std::string_view text) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

constexpr const char* kDecodeSurfaceArchiveDoc =
    "Decode one surface result archive (ZIP or GZIP, one entry, JSON or strict\n"
    "OMBF). The four limits are the strict OMBF result limits.\n"
    "\n"
    "Returns a dict. route: \"surface\", or \"not-surface\" for a valid result of\n"
    "another shape (then the only key). root_json: bytes, the result's root fields\n"
    "except surfaces as one JSON object. fields_json: bytes, JSON [[id, fields], ...],\n"
    "each surface object without values and cell-tris. cell_area_state and\n"
    "cell_tris_state: bytes, one per surface (0 absent, 1 null, 2 array). values:\n"
    "bytes, little-endian f64 per cell (NaN where missing). value_offsets: bytes,\n"
    "little-endian u32, surfaces + 1 from 0. cell_area: bytes, little-endian f64 per\n"
    "cell (NaN where missing). triangles: None, or a dict of values (bytes, f64, nine\n"
    "per triangle), offsets (bytes, u32, cells + 1 from 0) and mask (bytes, one per\n"
    "cell, 1 where the cell has a triangle list).";

constexpr const char* kEncodeSurfaceArchiveDoc =
    "The surface schema 2 OMBF frame of one surface result archive (ZIP or\n"
    "GZIP, one entry, JSON or strict OMBF), written by the kernel's surface\n"
    "writer with `f64` sections. For tests and for converting stored results;\n"
    "the SDK never writes result frames otherwise.";

}  // namespace

OM_FUNCTION_DOC(decode_surface_archive,
                "(archive, *, max_total_bytes, max_metadata_bytes, max_cells, max_triangle_values)",
                kDecodeSurfaceArchiveDoc) {
  const Bytes archive = args.get<Bytes>("archive");
  sa::SurfaceReadLimits limits;
  limits.max_total_bytes = args.get<std::uint64_t>("max_total_bytes");
  limits.max_metadata_bytes = args.get<std::uint32_t>("max_metadata_bytes");
  limits.max_cells = args.get<std::uint64_t>("max_cells");
  limits.max_triangle_values = args.get<std::uint64_t>("max_triangle_values");
  // Reading inflates and parses the archive without the lock, and a refused archive raises before
  // any dict is made.
  sa::SurfaceRead read =
      unwrap(without_gil([&] { return sa::read_surface_archive(archive.span(), limits); }));
  Ref dict = new_dict();
  auto* columns = std::get_if<sa::SurfaceResultColumns>(&read);
  // A valid result of another shape yields a dict whose only key is the route.
  if (columns == nullptr) {
    dict_set(dict.get(), keys::kRoute, to_str(keys::kNotSurfaceRoute));
    return dict;
  }
  // Both f64 columns hold one value per cell, so for 1000 cells each bytes object is 8000 bytes.
  const std::size_t cells = columns->cell_count();
  FreshBytes values = fresh_bytes(cells * sizeof(double));
  FreshBytes cell_area = fresh_bytes(cells * sizeof(double));
  // The columns are written straight into the host's fresh bytes objects, which no other code can
  // reach yet, so the lock can stay released.
  without_gil([&] {
    sa::write_values_f64(columns->values, values.data);
    // Each source column is emptied right after it is written, and swapping with an empty vector
    // releases the float storage, so a column's source and its f64 copy are not both held while
    // the dict is built.
    columns->values = F64Values{};
    sa::write_cell_area_f64(*columns, cell_area.data);
    std::vector<float>().swap(columns->cell_area);
  });
  dict_set(dict.get(), keys::kRoute, to_str(keys::kSurfaceRoute));
  // The rest of the dict is built with the lock held, from the columns that the writes above left
  // in place.
  dict_set(dict.get(), keys::kRootJson, text_bytes(columns->root_json));
  dict_set(dict.get(), keys::kFieldsJson, text_bytes(sa::surface_fields_json(*columns).view()));
  dict_set(dict.get(), keys::kCellAreaState, bytes_of(columns->cell_area_state));
  dict_set(dict.get(), keys::kCellTrisState, bytes_of(columns->cell_tris_state));
  dict_set(dict.get(), keys::kValues, std::move(values.object));
  dict_set(dict.get(), keys::kValueOffsets, bytes_of(columns->value_offsets));
  dict_set(dict.get(), keys::kCellArea, std::move(cell_area.object));
  // The triangles key holds None when the result has no triangle table.
  if (!columns->triangles) {
    dict_set(dict.get(), keys::kTriangles, none());
  } else {
    const sa::TriangleTable& t = *columns->triangles;
    Ref triangles = new_dict();
    dict_set(triangles.get(), keys::kTriangleValues, bytes_of(t.values));
    dict_set(triangles.get(), keys::kTriangleOffsets, bytes_of(t.offsets));
    dict_set(triangles.get(), keys::kTriangleMask, bytes_of(t.mask));
    dict_set(dict.get(), keys::kTriangles, std::move(triangles));
  }
  return dict;
}

// Inflating, reading and encoding run without the lock; the frame is copied once into the bytes
// the host receives.
OM_FUNCTION_DOC(encode_surface_archive, "(archive)", kEncodeSurfaceArchiveDoc) {
  const Bytes archive = args.get<Bytes>("archive");
  RawBuffer frame = unwrap(without_gil([&] { return sa::encode_surface_archive(archive.span()); }));
  return to_bytes(frame.span());
}

}  // namespace om::py
