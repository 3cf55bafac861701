/*
 * Computes SHA-256 digests, each under its own domain tag, for entity meshes, tree instances,
 * composed tile and layer hashes, geometry documents and configuration text. A field is hashed as
 * a u64 little-endian length followed by its bytes. Where bytes arrive in pieces, the total length
 * is written first by hand, so the stream matches a single update_field call. Mesh blobs given as
 * base64 text are decoded and checked piece by piece into two alternating buffers: run_both
 * prepares the next piece while the current one is hashed. Any failed check yields no digest.
 */
#include "hash/content_hash.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "base64/base64.h"
#include "core/message.h"
#include "core/parallel.h"
#include "wire/mesh_blobs.h"

namespace om::hash {
namespace {

// A piece of text decodes to 192 KiB: two pieces in flight stay in a core's L2 (and the shared
// cache) between decoding, checking and hashing, and a piece is long enough that the hand-over
// between the two threads costs little. A multiple of 16 characters, so pieces hold whole
// 4-byte lanes.
constexpr std::size_t kPieceChars = std::size_t{1} << 18;
static_assert(kPieceChars % 16 == 0);

// A RAW blob the ordinary reader accepts as whole 4-byte lanes: its decoded size, or nothing.
std::optional<std::size_t> lane_blob_size(std::string_view text) {
  // A text that does not decode, decodes past the wire limit, or decodes to a size that is not a
  // multiple of 4 gives nothing: 24 bytes pass, 26 do not.
  auto size = base64::decoded_size(text);
  if (!size || size.value() > wire::kDecodedByteLimit || size.value() % 4 != 0) return std::nullopt;
  return size.value();
}

// Every lane is checked without an early exit; a trailing partial lane is ignored.
bool all_tile_local(const std::uint8_t* bytes, std::size_t n) {
  bool ok = true;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    float f;
    std::memcpy(&f, bytes + i, 4);
    ok &= wire::tile_local(f);
  }
  return ok;
}

// Reads each lane as a native, little-endian uint32 and returns the largest, or 0 for no lanes.
std::uint32_t largest_lane(const std::uint8_t* bytes, std::size_t n) {
  std::uint32_t largest = 0;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    std::uint32_t v;
    std::memcpy(&v, bytes + i, 4);
    largest = std::max(largest, v);
  }
  return largest;
}

// One step of the stream a blob leaf hashes: a blob's byte length, or one piece of its text.
struct Step {
  std::string_view text;
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint64_t length = 0;  // a length step: the blob's decoded size
  bool is_length = false;
  bool coordinates = false;
};

void add_blob_steps(std::vector<Step>& steps, std::string_view text, std::uint64_t decoded,
                    bool coordinates) {
  // The length step goes first, then pieces of kPieceChars characters each. A 600000-character
  // text gives a length step plus the pieces [0, 262144), [262144, 524288) and [524288, 600000).
  steps.push_back({text, 0, 0, decoded, true, coordinates});
  // An empty text gives only its length step.
  for (std::size_t begin = 0; begin < text.size(); begin += kPieceChars) {
    steps.push_back({text, begin, std::min(text.size(), begin + kPieceChars), 0, false, coordinates});
  }
}

}  // namespace

std::optional<Digest> entity_mesh_digest_blob_texts(std::string_view coordinates_bin,
                                                    std::string_view indices_bin) {
  static_assert(std::endian::native == std::endian::little, "lanes are hashed as they lie");
  const auto coordinate_bytes = lane_blob_size(coordinates_bin);
  const auto index_bytes = lane_blob_size(indices_bin);
  if (!coordinate_bytes || !index_bytes) return std::nullopt;
  // Both blobs must hold whole groups of three 4-byte lanes.
  if (coordinate_bytes.value() % 12 != 0 || index_bytes.value() % 12 != 0) return std::nullopt;
  // Fewer than 2^31 vertices (the byte limit sees to it), so a corner below the vertex count is
  // also below the portable index bound.
  const std::uint64_t vertices = coordinate_bytes.value() / 12;
  static_assert(wire::kDecodedByteLimit / 12 < wire::kPortableIndexBound);
  std::vector<Step> steps;
  // Room for the two length steps, one partial piece per blob and the full pieces.
  steps.reserve(4 + (coordinates_bin.size() + indices_bin.size()) / kPieceChars);
  add_blob_steps(steps, coordinates_bin, coordinate_bytes.value(), true);
  add_blob_steps(steps, indices_bin, index_bytes.value(), false);

  // Two buffers: while one piece is hashed, the next is decoded and checked beside it.
  constexpr std::size_t kPieceBytes = kPieceChars / 4 * 3;
  // Each half holds one decoded piece of up to kPieceBytes (196608) bytes.
  std::vector<std::uint8_t> buffers(2 * kPieceBytes);
  std::size_t sizes[2] = {0, 0};
  bool passed[2] = {true, true};
  // Length steps touch no buffer. A full piece decodes to chars / 4 * 3 bytes. The last piece
  // takes what remains of the blob's decoded size, so padding is accounted for: with a decoded
  // size of 450000 and a last piece beginning at 524288 (decoded offset 393216), the piece holds
  // 56784 bytes.
  const auto prepare = [&](std::size_t k) {
    const Step& step = steps[k];
    if (step.is_length) return;
    // Steps k and k + 1 use different halves, so preparing the next piece never overwrites the one
    // being hashed.
    std::uint8_t* out = buffers.data() + (k % 2) * kPieceBytes;
    const bool last = step.end == step.text.size();
    const std::size_t decoded = last ? (step.coordinates ? coordinate_bytes : index_bytes).value() -
                                           step.begin / 4 * 3
                                     : (step.end - step.begin) / 4 * 3;
    sizes[k % 2] = decoded;
    // Coordinate lanes must be tile-local. Index lanes must stay below the vertex count; an empty
    // index piece passes.
    passed[k % 2] = base64::decode_piece(step.text, step.begin, step.end, out).ok() &&
                    (step.coordinates ? all_tile_local(out, decoded)
                                      : decoded == 0 || largest_lane(out, decoded) < vertices);
  };
  Sha256 h;
  h.update(DomainTag::kEntityMesh);
  const auto consume = [&](std::size_t k) {
    const Step& step = steps[k];
    if (step.is_length) {
      h.update_u64_le(step.length);
    } else {
      h.update(std::span<const std::uint8_t>(buffers.data() + (k % 2) * kPieceBytes, sizes[k % 2]));
    }
  };
  // Step 0 is prepared ahead, because each loop turn prepares only step k + 1.
  prepare(0);
  for (std::size_t k = 0; k < steps.size(); ++k) {
    // A length step leaves its slot's flag as set two steps earlier, and that flag was already
    // checked true.
    if (!passed[k % 2]) return std::nullopt;
    if (k + 1 < steps.size()) {
      // The two calls run side by side on separate buffer halves and separate entries of sizes and
      // passed.
      run_both([&] { prepare(k + 1); }, [&] { consume(k); });
    } else {
      consume(k);
    }
  }
  return h.finish();
}

Result<ComposeLevel, WireError> parse_compose_level(std::string_view text) {
  if (const auto level = kComposeLevels.find(text)) return *level;
  return fail(WireError::not_hashable(kComposeLevels.refusal_text(text)));
}

// The text is quoted as given.
WireError malformed_hash(std::string_view text) {
  return WireError::not_hashable(format_message("{0} is not a 64-char lowercase-hex hash", {Quoted{text}}));
}

WireError no_canonical_form(std::string_view what, double value) {
  return WireError::not_hashable(
      format_message("{0} is {1}, which has no canonical byte form", {what, value}));
}

// Hashes the same stream as the blob-text path: the tag, then each field as its length and bytes.
Digest entity_mesh_digest_packed(std::span<const std::uint8_t> coordinate_bytes,
                                 std::span<const std::uint8_t> index_bytes) {
  Sha256 h;
  h.update(DomainTag::kEntityMesh);
  h.update_field(coordinate_bytes);
  h.update_field(index_bytes);
  return h.finish();
}

// The very bytes of the wire packing; coordinates are checked and packed before the indices, so
// a coordinate error wins.
Result<Digest, WireError> entity_mesh_digest(std::span<const double> coordinates,
                                             std::span<const std::uint32_t> indices) {
  // Coordinates are packed and checked before the indices, so a coordinate error is the one
  // returned.
  auto packed_coordinates = wire::pack_coordinates_f32(coordinates);
  if (!packed_coordinates) return fail(std::move(packed_coordinates).error());
  auto packed_indices = wire::pack_indices_i32(indices);
  if (!packed_indices) return fail(std::move(packed_indices).error());
  return entity_mesh_digest_packed(packed_coordinates.value(), packed_indices.value());
}

Result<Digest, WireError> entity_mesh_digest_lanes(std::span<const float> coordinates,
                                                   std::span<const std::uint32_t> indices) {
  static_assert(std::endian::native == std::endian::little, "lanes are hashed as they lie");
  // Coordinates must come in triples. Each must be tile-local, and each index must be below the
  // portable i32 bound; the spans are then hashed as their in-memory bytes.
  if (coordinates.size() % 3 != 0) return fail(WireError::coordinates_length(coordinates.size()));
  for (const float c : coordinates) {
    if (!wire::tile_local(c)) return fail(WireError::not_tile_local(c));
  }
  for (const std::uint32_t i : indices) {
    if (i >= wire::kPortableIndexBound) return fail(WireError::index_beyond_i32(i));
  }
  return entity_mesh_digest_packed(
      {reinterpret_cast<const std::uint8_t*>(coordinates.data()), coordinates.size_bytes()},
      {reinterpret_cast<const std::uint8_t*>(indices.data()), indices.size_bytes()});
}

Result<std::string, WireError> entity_instances_digest(std::string_view template_name,
                                                       std::span<const double> values,
                                                       std::string_view registry_version) {
  // Each tree takes four values, so 10 values are refused.
  if (values.size() % 4 != 0) {
    return fail(WireError::not_hashable(format_message(
        "{0} instance values is not a whole number of trees (wire stride is 4 f64: [scale_xy, "
        "scale_z, tx, ty])",
        {std::uint64_t{values.size()}})));
  }
  Sha256 h;
  h.update(DomainTag::kEntityInstances);
  h.update_field(template_name);
  h.update_field(registry_version);
  // The number of values is hashed, not their byte length.
  h.update_u64_le(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The first non-finite value refuses the whole set, named by its index.
    if (!std::isfinite(values[i])) {
      return fail(WireError::not_hashable(
          format_message("instance value {0} is {1}, which has no canonical byte form",
                         {std::uint64_t{i}, values[i]})));
    }
    h.update_f64_le(values[i]);
  }
  return hex_digest(h.finish());
}

Result<std::string, WireError> compose_hashes(std::span<const std::string_view> children,
                                              ComposeLevel level) {
  for (std::string_view child : children) {
    // Every child must pass is_hash_text before anything is hashed.
    if (!is_hash_text(child)) return fail(malformed_hash(child));
  }
  // Sorting a copy makes the composed hash independent of the order of the children; duplicates
  // are kept and counted.
  std::vector<std::string_view> sorted(children.begin(), children.end());
  std::stable_sort(sorted.begin(), sorted.end());
  Sha256 h;
  h.update(level == ComposeLevel::Tile ? DomainTag::kTile : DomainTag::kLayer);
  // The count comes first, then the child texts back to back with no separators.
  h.update_u64_le(sorted.size());
  for (std::string_view child : sorted) h.update(child);
  return hex_digest(h.finish());
}

Result<std::string, WireError> compose_hashes(const std::vector<std::string>& children,
                                              ComposeLevel level) {
  // Views over the given strings, passed to the span overload.
  const std::vector<std::string_view> views(children.begin(), children.end());
  return compose_hashes(views, level);
}

// The frame is hashed as one field under the geometry-document tag.
std::string geometry_document_digest(std::span<const std::uint8_t> frame) {
  Sha256 h;
  h.update(DomainTag::kGeometryDocument);
  h.update_field(frame);
  return hex_digest(h.finish());
}

// The single-text form of the config digest; the piece overload below gives the same digest for
// the same bytes.
std::string config_text_digest(std::string_view canonical_text) {
  Sha256 h;
  h.update(DomainTag::kConfig);
  h.update_field(canonical_text);
  return hex_digest(h.finish());
}

std::string config_text_digest(std::span<const std::string> pieces) {
  // The one field the pieces form: its whole length first, then the bytes piece after piece.
  std::uint64_t length = 0;
  // The lengths are summed first because the length must precede the bytes in the stream.
  for (const std::string& p : pieces) length += p.size();
  Sha256 h;
  h.update(DomainTag::kConfig);
  h.update_u64_le(length);
  for (const std::string& p : pieces) h.update(p);
  return hex_digest(h.finish());
}

}  // namespace om::hash
