/*
 * Reads a slim mesh group, geometries or context geometry, against the packed site's id list. Each
 * JSON member whose key is listed becomes a SlimMesh, its members as JS text sorted by UTF-16 key
 * plus its triangle indices, stored at every position holding that id. Every member, listed or
 * not, is also kept in a compact document, with its coordinate and index arrays dropped when the
 * packed site holds coordinates for that id. IdPositions chains the positions of each id. A listed
 * id that is missing or not an object is stored as a deferred refusal instead of a failure.
 */
#include "site/site_slim.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "flat_table/growth_safe_table.h"
#include "json/compact_writer.h"
#include "json/js_writer.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "site/group_document.h"
#include "wire/mesh_blobs.h"
#include "wire/wire_index.h"

namespace om::site {
namespace {

// Means either an id absent from the list or the end of an id's chain.
constexpr std::size_t kNoPosition = std::numeric_limits<std::size_t>::max();

// Where each id stands in the site's list: its first position, and from every position the next
// one holding the same id.
class IdPositions {
 public:
  explicit IdPositions(const std::vector<std::string>& ids) : next_(ids.size(), kNoPosition) {
    ends_.reserve(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
      // A first occurrence records itself as both ends; each repeat is linked from the previous
      // last. Example ids a,b,a: a gets {0,2}, next[0]=2 and next[2] is kNoPosition.
      auto [it, inserted] = ends_.try_emplace(ids[i], Ends{i, i});
      if (!inserted) {
        next_[it->second.last] = i;
        it->second.last = i;
      }
    }
  }

  std::size_t first(std::string_view id) const {
    auto it = ends_.find(id);
    return it == ends_.end() ? kNoPosition : it->second.first;
  }
  std::size_t next(std::size_t position) const { return next_[position]; }

 private:
  struct Ends {
    std::size_t first;
    std::size_t last;
  };
  // The keys are views into the ids vector, so that vector must outlive this object.
  flat_table::Map<std::string_view, Ends> ends_;
  std::vector<std::size_t> next_;
};

// The value without its `coordinates` and `indices` members, as compact JSON.
void write_without_mesh_arrays(json::Value object, std::string& out) {
  out += '{';
  bool first = true;
  for (const json::Member m : object.members()) {
    if (m.key == "coordinates" || m.key == "indices") continue;
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, m.key);
    out += ':';
    json::write_compact(m.value, out);
  }
  out += '}';
}

std::optional<std::vector<std::uint32_t>> read_slim_indices(json::Value mesh) {
  std::optional<std::vector<std::uint32_t>> indices;
  const std::optional<json::Value> bin = mesh.find("indices_bin");
  // A string indices_bin wins over indices; if it fails to unpack, the indices array is not tried.
  if (bin && bin->is_string()) {
    auto lanes = wire::unpack_indices_i32(bin->as_string());
    if (lanes.ok()) indices.emplace(lanes.value().begin(), lanes.value().end());
  } else if (const std::optional<json::Value> list = mesh.find("indices"); list && list->is_array()) {
    auto read = wire::indices_from_json(*list);
    if (read.ok()) indices = std::move(read).value();
  }
  // A count that is not whole triangles, e.g. 7 indices, gives no indices; unpack failures also
  // give none, not a refusal.
  if (indices && indices->size() % 3 != 0) indices.reset();
  return indices;
}

}  // namespace

std::string_view slim_group_name(SlimGroup group) {
  return group == SlimGroup::Geometries ? "geometries" : "context-geometry";
}

Result<SlimMesh, std::string> read_slim_mesh(json::Value value) {
  if (!value.is_object()) return fail(std::string(kMeshNotObject));
  SlimMesh mesh;
  mesh.members.reserve(value.size());
  for (const json::Member m : value.members()) {
    if (m.key == "coordinates") continue;
    SlimMember member{std::string(m.key), {}};
    json::write_js_json(m.value, member.js_text);
    mesh.members.push_back(std::move(member));
  }
  // A stable sort: the order an insertion sort (20 members or fewer) or a merge sort gives.
  std::stable_sort(mesh.members.begin(), mesh.members.end(),
                   [](const SlimMember& a, const SlimMember& b) { return json::utf16_less(a.key, b.key); });
  mesh.indices = read_slim_indices(value);
  return mesh;
}

Result<SlimGroupRead, std::string> read_slim_group(const PackedGroup& ids, SlimGroup group,
                                                   std::string_view text, std::string_view argument_name) {
  auto parsed = json::parse(text);
  // A parse failure or a non-object root fails at once, unlike the per-id problems deferred below.
  if (!parsed.ok()) return fail(explain_group_parse_error(argument_name, &parsed.error()));
  const json::Value root = parsed.value().root();
  if (!root.is_object()) return fail(explain_group_parse_error(argument_name, nullptr));

  const IdPositions positions(ids.ids);
  enum class Slot : std::uint8_t { Empty, Mesh, NotObject };
  std::vector<Slot> slots(ids.ids.size(), Slot::Empty);
  std::vector<SlimMesh> meshes(ids.ids.size());

  SlimGroupRead out;
  std::string kept;
  for (const json::Member m : root.members()) {
    kept.clear();
    const std::size_t first = positions.first(m.key);
    bool packed = false;
    if (first != kNoPosition) {
      auto slim = read_slim_mesh(m.value);
      for (std::size_t p = first; p != kNoPosition; p = positions.next(p)) {
        // The id counts as packed if any of its positions has a non-empty coordinate range, e.g.
        // offsets 4 and 10.
        packed = packed || ids.offsets[p + 1] != ids.offsets[p];
        if (!slim.ok()) {
          // A value that is not an object marks the position, and the member is still kept in the
          // document below.
          slots[p] = Slot::NotObject;
          continue;
        }
        // A repeated id gets a copy; its last position takes the original.
        meshes[p] = positions.next(p) == kNoPosition ? std::move(slim).value() : slim.value();
        slots[p] = Slot::Mesh;
      }
    }
    if (packed && m.value.is_object()) {
      write_without_mesh_arrays(m.value, kept);
    } else {
      json::write_compact(m.value, kept);
    }
    // Unlisted keys are kept too, written whole.
    out.document.put(std::string(m.key), kept);
  }

  // Only the first non-Mesh position in list order is reported; slims then stay empty.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == Slot::Mesh) continue;
    if (slots[i] == Slot::Empty) {
      std::string message(slim_group_name(group));
      message += ": the packed site names ";
      message += ids.ids[i];
      message += " but the group does not hold it";
      out.deferred = std::move(message);
    } else {
      out.deferred = std::string(kMeshNotObject);
    }
    return out;
  }
  out.slims = std::move(meshes);
  return out;
}

}  // namespace om::site
