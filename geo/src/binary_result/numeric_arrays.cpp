/*
 * Checks and decodes the two grid frame families against their metadata. decode_numeric_grid reads
 * the numeric grid's metadata record, bounds the cell count, checks the values and validity pair
 * at roles 1 and 2, then walks the extra arrays in order. Each array must take the next free
 * section roles, fit the shared cell budget and claim an attribute path that neither another array
 * nor the pass-through attributes already occupy. PathTrie and AttributeIndex keep that path check
 * linear. decode_categorical_grid checks a label dictionary and the u32 codes against a validity
 * bitmap, where missing cells must hold code 0.
 */
#include "binary_result/numeric_arrays.h"

#include <cstring>
#include <utility>

#include "binary_frame/frame_reader.h"
#include "binary_result/cell_scan.h"
#include "binary_result/result_contract.h"
#include "flat_table/growth_safe_table.h"

namespace om::result {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

namespace {

// Roles 1 and 2 hold the grid's own values and validity bitmap, so extra arrays are numbered from
// here upward without gaps.
constexpr std::uint16_t kFirstArrayRole = 3;

// Stores shape[0] * shape[1] in `cells` and accepts it only if the product neither wraps nor
// exceeds `max_cells`; shape [3, 4] gives 12 cells.
bool cells_of(const std::array<std::uint64_t, 2>& shape, std::uint64_t max_cells,
              std::uint64_t& cells) {
  return !__builtin_mul_overflow(shape[0], shape[1], &cells) && cells <= max_cells;
}

// Extra-array paths as a trie of names: a new path may not end where an earlier one ended,
// pass through one, or stop short of one. Each node is visited once per path name, so the
// check stays linear in the total path length.
class PathTrie {
 public:
  // False when `path` collides with an earlier one.
  bool insert(const std::vector<std::string>& path) {
    // Node 0 is the root. Each step refuses when it passes a node where an earlier path ended, so
    // ["a"] followed by ["a","b"] fails here.
    std::uint32_t node = 0;
    for (const std::string& name : path) {
      if (nodes_[node].ends) return false;
      // Children are keyed by (parent node, name). The views point into the caller's path strings,
      // which must outlive the trie.
      const auto [it, fresh] = children_.try_emplace(std::pair{node, std::string_view(name)},
                                                     static_cast<std::uint32_t>(nodes_.size()));
      if (fresh) {
        nodes_[node].has_children = true;
        nodes_.push_back({});
      }
      node = it->second;
    }
    // The final node must be neither an earlier end (a duplicate path) nor an inner node, so
    // ["a","b"] followed by ["a"] fails here.
    if (nodes_[node].ends || nodes_[node].has_children) return false;
    nodes_[node].ends = true;
    return true;
  }

 private:
  struct Node {
    bool ends = false;
    bool has_children = false;
  };
  std::vector<Node> nodes_ = {Node{}};
  flat_table::Map<std::pair<std::uint32_t, std::string_view>, std::uint32_t> children_;
};

// Member lookup in the attribute tree through one index per object, built on first use, so
// many paths into one large object stay linear.
class AttributeIndex {
 public:
  explicit AttributeIndex(const AttributeObject& attributes) : attributes_(attributes) {}

  // Whether `path` may take a new place: no proper prefix names a non-object, and the path
  // names no existing value.
  bool path_free(const std::vector<std::string>& path) {
    // With no attributes, any path is free.
    if (attributes_.empty()) return true;
    json::Value at = attributes_.value();
    for (std::size_t i = 0; i < path.size(); ++i) {
      index(at);
      // The first missing member means the rest of the path would be created new, so the path is
      // free.
      const auto it = members_.find(std::pair{at.index(), std::string_view(path[i])});
      if (it == members_.end()) return true;
      // The whole path already names a value, so it would shadow that value.
      if (i + 1 == path.size()) return false;
      at = it->second;
      // A member that is not an object cannot take the remaining names beneath it.
      if (!at.is_object()) return false;
    }
    return true;
  }

 private:
  void index(json::Value object) {
    // Each object's members are added to members_ only once, however many paths pass through it.
    // With a repeated key, try_emplace keeps the first member.
    if (!indexed_.insert(object.index()).second) return;
    for (const json::Member m : object.members()) {
      members_.try_emplace(std::pair{object.index(), m.key}, m.value);
    }
  }

  const AttributeObject& attributes_;
  flat_table::Set<std::uint32_t> indexed_;
  flat_table::Map<std::pair<std::uint32_t, std::string_view>, json::Value> members_;
};

// The dtypes an extra array may use. U32 is allowed here but not for the grid's own values.
bool array_dtype(SectionDtype d) {
  return d == SectionDtype::U32 || d == SectionDtype::F32 || d == SectionDtype::F64 ||
         d == SectionDtype::I16 || d == SectionDtype::F16;
}

}  // namespace

Result<NumericGrid, ResultError> decode_numeric_grid(const binary_frame::OmbfFrame& frame,
                                                     std::uint64_t max_cells) {
  if (frame.family != binary_frame::FrameFamily::NumericGrid) return fail(ResultError::family_mismatch());
  const std::vector<FrameSection> sections = binary_frame::collect_frame_sections(frame);
  flat_table::Map<std::uint16_t, std::size_t> by_role;
  by_role.reserve(sections.size());
  bool repeated_role = false;
  for (std::size_t i = 0; i < sections.size(); ++i) {
    repeated_role |= !by_role.try_emplace(sections[i].role, i).second;
  }
  const auto role1 = by_role.find(1);
  const auto role2 = by_role.find(2);
  // Roles 1 and 2 must both be present before the metadata is read.
  if (role1 == by_role.end() || role2 == by_role.end()) {
    return fail(ResultError::contract_mismatch());
  }
  auto read = read_metadata_record<GridMetadata>(frame.metadata);
  if (!read) return fail(std::move(read).error());
  NumericGrid grid{std::move(read).value(), sections[role1->second], sections[role2->second], {}};
  const GridMetadata& m = grid.metadata;
  if (m.schema_version != 1) return fail(ResultError::metadata_invalid("schemaVersion must be 1"));
  if (auto r = check_reserved_result_fields(m.attributes.value); !r) return fail(r.error());
  std::uint64_t cells = 0;
  // The cell bound is enforced before any section bytes are scanned.
  if (!cells_of(m.shape, max_cells, cells)) return fail(ResultError::shape_bound());
  if (auto r = check_numeric_values_section(grid.values, grid.validity, cells, m.value_divisor);
      !r) {
    return fail(r.error());
  }
  if (repeated_role) return fail(ResultError::contract_mismatch());

  const auto& entries = m.arrays.value;
  std::uint64_t expected_sections = 2;
  // Each array uses one section, or two when it has a validity bitmap. For arrays [with validity,
  // without], 2 + 2 + 1 = 5 sections are expected.
  for (const NumericArrayMetadata& a : entries) expected_sections += a.validity_role ? 2 : 1;
  if (expected_sections != sections.size()) return fail(ResultError::contract_mismatch());

  // All extra arrays share the max_cells budget with the grid itself.
  std::uint64_t total = cells;
  std::uint32_t next_role = kFirstArrayRole;
  PathTrie paths;
  AttributeIndex tree(m.attributes.value);
  grid.arrays.reserve(entries.size());
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const NumericArrayMetadata& a = entries[k];
    // The first path name "output" and any empty name are both refused as shadowing.
    if (a.path.empty() || a.path.front() == "output") return fail(ResultError::reserved_shadow());
    for (const std::string& name : a.path) {
      if (name.empty()) return fail(ResultError::reserved_shadow());
    }
    // The path must be new both among the arrays and in the attribute tree.
    if (!paths.insert(a.path) || !tree.path_free(a.path)) {
      return fail(ResultError::reserved_shadow());
    }
    if (a.shape.empty() || a.shape.size() > 4) return fail(ResultError::shape_bound());
    std::uint64_t count = 1;
    // The element count is the product of up to four dimensions, so shape [2, 3, 4] gives 24. A
    // zero dimension gives 0.
    for (std::uint64_t d : a.shape) {
      if (__builtin_mul_overflow(count, d, &count)) return fail(ResultError::shape_bound());
    }
    if (count > max_cells || __builtin_add_overflow(total, count, &total) || total > max_cells) {
      return fail(ResultError::shape_bound());
    }
    const auto data_at = by_role.find(a.data_role);
    // Roles must follow each other in array order. With one earlier array that had validity, the
    // next data role must be 5.
    if (data_at == by_role.end() || a.data_role != next_role) {
      return fail(ResultError::contract_mismatch());
    }
    const FrameSection& data = sections[data_at->second];
    // The section's element count and dtype must match the shape, and its byte length must be
    // count times the dtype width.
    if (data.count != count || !array_dtype(data.dtype)) {
      return fail(ResultError::contract_mismatch());
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, binary_frame::dtype_width(data.dtype), &bytes)) {
      return fail(ResultError::shape_bound());
    }
    if (bytes != data.bytes.size()) return fail(ResultError::contract_mismatch());
    // U32 arrays take no divisor. Other dtypes use the same divisor rule as the grid's values.
    if (data.dtype == SectionDtype::U32) {
      if (a.value_divisor) {
        return fail(ResultError::metadata_invalid("valueDivisor is only valid for i16 values"));
      }
    } else if (auto r = check_value_divisor(data.dtype, a.value_divisor); !r) {
      return fail(r.error());
    }
    // When the role counter has reached 65535, no further role fits in the 16-bit role numbers.
    if (next_role == 65535) return fail(ResultError::contract_mismatch());
    NumericArray out{k, data, std::nullopt};
    if (!a.validity_role) {
      // An array without a bitmap must be U32.
      if (data.dtype != SectionDtype::U32) return fail(ResultError::validity_bitmap());
      next_role += 1;
    } else {
      const auto bits_at = by_role.find(*a.validity_role);
      // A bitmap must sit at the role right after its data.
      if (*a.validity_role != a.data_role + 1 || bits_at == by_role.end()) {
        return fail(ResultError::contract_mismatch());
      }
      const FrameSection& bits = sections[bits_at->second];
      if (auto r = check_validity_bitmap(bits, count); !r) return fail(r.error());
      // Scans the array's cells against its own bitmap.
      if (auto r = scan_cells(data, bits.bytes.data(), count); !r) return fail(r.error());
      next_role += 2;
      if (next_role > 65535) return fail(ResultError::contract_mismatch());
      out.validity = bits;
    }
    grid.arrays.push_back(out);
  }
  return grid;
}

Result<CategoricalGridMetadata, ResultError> decode_categorical_grid(
    std::string_view metadata_text, const FrameSection& codes, const FrameSection& validity,
    std::uint64_t max_cells) {
  auto read = read_metadata_record<CategoricalGridMetadata>(metadata_text);
  if (!read) return fail(std::move(read).error());
  CategoricalGridMetadata m = std::move(read).value();
  if (m.schema_version != 1) return fail(ResultError::metadata_invalid("schemaVersion must be 1"));
  if (auto r = check_reserved_result_fields(m.attributes.value); !r) return fail(r.error());
  std::uint64_t cells = 0;
  if (!cells_of(m.shape, max_cells, cells)) return fail(ResultError::shape_bound());
  // An empty dictionary is refused.
  if (m.dictionary.empty()) return fail(ResultError::categorical_invalid());
  {
    TextSet labels;
    labels.reserve(m.dictionary.size());
    for (const std::string& label : m.dictionary) {
      // Refuses an empty label, and any label that surface_id_seen reports as already present in
      // `labels`.
      if (label.empty() || surface_id_seen(labels, label)) {
        return fail(ResultError::categorical_invalid());
      }
    }
  }
  // The codes section must be role 1, u32, and hold one code per cell. The validity bitmap must be
  // role 2.
  if (codes.role != 1 || codes.dtype != SectionDtype::U32 || codes.count != cells) {
    return fail(ResultError::contract_mismatch());
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(cells, std::uint64_t{4}, &bytes)) return fail(ResultError::shape_bound());
  if (bytes != codes.bytes.size()) return fail(ResultError::contract_mismatch());
  if (validity.role != 2) return fail(ResultError::validity_bitmap());
  if (auto r = check_validity_bitmap(validity, cells); !r) return fail(r.error());
  const std::uint64_t labels = m.dictionary.size();
  const std::uint8_t* bits = validity.bytes.data();
  const std::uint8_t* p = codes.bytes.data();
  for (std::uint64_t i = 0; i < cells; ++i) {
    std::uint32_t code;
    std::memcpy(&code, p + 4 * i, 4);
    // Cell i's validity bit is bit (i & 7) of byte i >> 3, so cell 10 reads bit 2 of byte 1. A
    // present cell's code must index the dictionary, and a missing cell's code must be 0.
    if ((bits[i >> 3] >> (i & 7)) & 1) {
      if (code >= labels) return fail(ResultError::categorical_invalid());
    } else if (code != 0) {
      return fail(ResultError::missing_not_zero());
    }
  }
  return m;
}

}  // namespace om::result
