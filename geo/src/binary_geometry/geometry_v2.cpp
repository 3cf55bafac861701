/*
 * Reads a schema-2 geometry frame into the document model that every schema shares.
 * `decode_geometry_v2` first checks the metadata size, the typed metadata and the role and dtype
 * of all 25 sections. That check lets every later step reach a section at index role minus one. It
 * then checks group codes, widens offset columns with `read_offsets`, borrows texts with
 * `read_text_column`, and builds mesh groups, instance groups, source entries and sensors in that
 * order. Texts that parsed JSON must outlive are copied into owned heap strings. Any refusal
 * returns at once, with no partial document.
 */
#include "binary_geometry/geometry_v2.h"

#include <algorithm>
#include <cstring>

#include "binary_frame/strict_metadata.h"
#include "binary_geometry/source_columns.h"
#include "core/message.h"
#include "json/json_reader.h"
#include "json/string_escape.h"
#include "text/utf8_valid.h"

namespace om {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

GeometryDocumentError invalid(std::string message) {
  return GeometryDocumentError::invalid(std::move(message));
}

GeometryDocumentError bad_offsets(std::uint16_t role) {
  return invalid(format_message("geometry offsets of role {0} are invalid", {std::uint64_t{role}}));
}

// Little-endian: p[7] is shifted in first and ends as the most significant byte, so the bytes 01
// 00 00 00 00 00 00 00 read as 1.
std::uint64_t load_u64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Reads four bytes little-endian, as `load_u64` reads eight.
std::uint32_t load_u32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The offsets with their role named in the refusal.
Result<std::vector<std::uint64_t>, GeometryDocumentError> offsets_of(const FrameSection& s,
                                                                     std::uint64_t items,
                                                                     std::uint64_t total) {
  auto read = read_offsets(s, items, total);
  if (!read) return fail(bad_offsets(s.role));
  return read;
}

Result<std::vector<std::string_view>, GeometryDocumentError> texts_of(
    std::span<const FrameSection> sections, std::uint16_t bytes_role, std::uint64_t items) {
  // Index `bytes_role - 1` is the section of that role because the layout check fixed
  // sections[i].role to i + 1, and the offsets are the next role; for example, the role-7 texts
  // end at the U32 offsets of role 8.
  return read_text_column(sections[bytes_role - 1], sections[bytes_role], items);
}

// A view, not a reference: the text lives in `owned`, but gcc 14 (-Wdangling-reference) takes a
// reference returned from a call handed a temporary to point into that temporary.
std::string_view own(std::vector<std::unique_ptr<std::string>>& owned, std::string text) {
  // Each text is its own heap string, so a view handed out earlier stays valid when `owned`
  // reallocates; the view lives as long as `owned` holds the string.
  owned.push_back(std::make_unique<std::string>(std::move(text)));
  return *owned.back();
}

}  // namespace

Status<GeometryDocumentError> check_group_codes(const FrameSection& codes, std::uint64_t expected,
                                                std::span<const std::string> names,
                                                std::span<const std::string_view> allowed) {
  // Each name must be in `allowed` and must not occur among the names before it.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const bool known = std::find(allowed.begin(), allowed.end(), names[i]) != allowed.end();
    if (!known || std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i),
                            names[i]) != names.begin() + static_cast<std::ptrdiff_t>(i)) {
      return fail(invalid("unknown or duplicate geometry group " + names[i]));
    }
  }
  // Codes are one byte per item, and each must index into `names` without falling below its
  // predecessor, so one group's items are contiguous and groups follow the name order; with no
  // names and `expected` above zero, any code is refused.
  bool ok = codes.count == expected && codes.bytes.size() == codes.count;
  for (std::uint64_t i = 0; ok && i < codes.count; ++i) {
    const std::uint8_t c = codes.bytes[i];
    ok = c < names.size() && (i == 0 || c >= codes.bytes[i - 1]);
  }
  if (!ok) {
    return fail(invalid(
        format_message("geometry group codes of role {0} are invalid", {std::uint64_t{codes.role}})));
  }
  return Ok{};
}

Result<std::vector<std::uint64_t>, GeometryDocumentError> read_offsets(const FrameSection& s,
                                                                       std::uint64_t items,
                                                                       std::uint64_t total) {
  const std::uint64_t width = binary_frame::dtype_width(s.dtype);
  // count - 1 == items, never items + 1: a count of 2^64 - 1 items must not wrap into a match.
  if ((width != 4 && width != 8) || s.count == 0 || s.count - 1 != items ||
      s.bytes.size() / width != s.count) {
    return fail(bad_offsets(s.role));
  }
  std::vector<std::uint64_t> out(s.count);
  const std::uint8_t* p = s.bytes.data();
  std::uint64_t previous = 0;
  // Example: items 2 and total 10 accept 0, 4, 10, and item i gets the range out[i] to out[i + 1];
  // 0, 6, 4 or 0, 4, 9 are refused, and 0 items need exactly one offset, 0, with total 0.
  for (std::uint64_t i = 0; i < s.count; ++i) {
    const std::uint64_t v = width == 8 ? load_u64(p + 8 * i) : load_u32(p + 4 * i);
    if ((i == 0 && v != 0) || v < previous) return fail(bad_offsets(s.role));
    out[i] = previous = v;
  }
  if (previous != total) return fail(bad_offsets(s.role));
  return out;
}

Result<std::vector<std::string_view>, GeometryDocumentError> read_text_column(
    const FrameSection& bytes, const FrameSection& offsets, std::uint64_t items) {
  // The offsets must end at the byte length, so every text lies inside `bytes`; the returned views
  // borrow the section's bytes.
  auto ends = read_offsets(offsets, items, bytes.bytes.size());
  if (!ends) return fail(std::move(ends).error());
  const auto* base = reinterpret_cast<const char*>(bytes.bytes.data());
  std::vector<std::string_view> texts;
  texts.reserve(items);
  for (std::uint64_t i = 0; i < items; ++i) {
    const std::string_view t(base + ends.value()[i], ends.value()[i + 1] - ends.value()[i]);
    if (!text::utf8_valid(t)) return fail(invalid("geometry text is not UTF-8"));
    texts.push_back(t);
  }
  return texts;
}

Status<GeometryDocumentError> parse_geometry_text(std::string_view text, json::OwnedValue& out) {
  // The strict check runs first and its refusal is reported as a Frame error; only text that
  // passes is parsed again into a document, which must be an object.
  if (auto strict = binary_frame::parse_strict_metadata(text, kGeometryTextDepth); !strict) {
    return fail(GeometryDocumentError::frame(std::move(strict).error()));
  }
  auto doc = json::parse(text);
  if (!doc || !doc.value().root().is_object()) {
    return fail(invalid("a geometry text must be a JSON object"));
  }
  out.doc = std::make_unique<json::Document>(std::move(doc).value());
  return Ok{};
}

Status<GeometryDocumentError> read_source_columns_v2(const GeometryMetadataV2& m,
                                                     std::span<const FrameSection> sections,
                                                     GeometryMetadata& into,
                                                     std::vector<std::unique_ptr<std::string>>& owned) {
  // Source entries use roles 16 to 23: group codes, key texts, feature texts, then the shared
  // structure words, f64 coordinates and their integral bitmap.
  const std::uint64_t n = m.source_entry_count;
  if (auto c = check_group_codes(sections[15], n, m.source_groups, V2_SOURCE_GROUPS); !c) return c;
  auto keys = texts_of(sections, 17, n);
  if (!keys) return fail(std::move(keys).error());
  auto features = texts_of(sections, 19, n);
  if (!features) return fail(std::move(features).error());

  const FrameSection& structure = sections[20];
  const FrameSection& coordinates = sections[21];
  const FrameSection& bitmap = sections[22];
  // Only whole 4-byte words and 8-byte doubles are taken; the doubles are copied byte for byte.
  std::vector<std::uint32_t> words(structure.bytes.size() / 4);
  for (std::size_t i = 0; i < words.size(); ++i) words[i] = load_u32(structure.bytes.data() + 4 * i);
  std::vector<double> values(coordinates.bytes.size() / 8);
  if (!values.empty()) std::memcpy(values.data(), coordinates.bytes.data(), values.size() * 8);
  // The bitmap holds one bit per coordinate value, rounded up to whole bytes, and the unused high
  // bits of the last byte must be zero. For example, 10 values need 2 bytes with tail 2, so the
  // last byte shifted right by 2 must be 0. With no values the bitmap must be empty, and `back` is
  // never reached.
  const std::size_t tail = values.size() % 8;
  if (bitmap.bytes.size() != (values.size() + 7) / 8 ||
      (tail != 0 && (bitmap.bytes.back() >> tail) != 0)) {
    return fail(invalid("source integral bitmap length or padding is invalid"));
  }

  // The groups as one JSON text {"group":{"key":feature,...},...}, read once: a key met again in
  // its group keeps its first place and takes the later feature, as the reader keeps members.
  std::vector<std::vector<std::string>> order(m.source_groups.size());
  std::vector<std::string> group_texts(m.source_groups.size());
  // One cursor walks the structure words, values and bitmap across all entries in entry order, so
  // each feature starts where the previous one stopped.
  SourceColumnCursor c{words, values, bitmap.bytes};
  for (std::uint64_t j = 0; j < n; ++j) {
    json::OwnedValue feature;
    if (auto p = parse_geometry_text(features.value()[j], feature); !p) return p;
    RestoredFeature restored = restore_source_columns(feature.value(), c);
    if (restored.refusal) return fail(invalid(std::move(*restored.refusal)));
    // The code was already checked to be below the group count, so it indexes `group_texts` and
    // `order`.
    const std::uint8_t g = sections[15].bytes[j];
    std::string& text = group_texts[g];
    // A group's first entry opens its object and later entries add a comma; the closing brace is
    // added when the groups are joined.
    text += text.empty() ? '{' : ',';
    json::append_json_string(text, keys.value()[j]);
    text += ':';
    text += restored.text;
    order[g].emplace_back(keys.value()[j]);
  }
  // Every column value must belong to some entry; leftovers are refused even when every feature
  // restored.
  if (c.structure_at != words.size() || c.coordinate_at != values.size()) {
    return fail(invalid("source coordinate columns have unread values"));
  }
  // No entries can exist here, since any code needs a group, so `sources` and `sourceOrder` stay
  // empty.
  if (m.source_groups.empty()) return Ok{};
  std::string all = "{";
  for (std::size_t g = 0; g < m.source_groups.size(); ++g) {
    if (g) all += ',';
    json::append_json_string(all, m.source_groups[g]);
    all += ':';
    // A group with no entries becomes {}; each group appears once, in metadata order.
    all += group_texts[g].empty() ? "{}" : group_texts[g] + "}";
  }
  all += '}';
  // The joined text goes into `owned` before parsing, so the document can refer to it after this
  // function returns.
  const std::string_view text = own(owned, std::move(all));
  auto doc = json::parse(text, {.max_depth = 64});
  if (!doc) return fail(invalid("a geometry text must be a JSON object"));
  into.sources.value.doc = std::make_unique<json::Document>(std::move(doc).value());
  auto& entries = into.source_order.value.entries;
  // Each group's key list keeps entry order, with one key per entry; the entries are then sorted
  // by group name, and the uniqueness check leaves no ties.
  for (std::size_t g = 0; g < m.source_groups.size(); ++g) {
    entries.emplace_back(m.source_groups[g], std::move(order[g]));
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  return Ok{};
}

Result<GeometryDocument, GeometryDocumentError> decode_geometry_v2(
    std::string_view metadata, std::span<const FrameSection> sections) {
  // At most 16384 bytes of metadata; the typed read refuses unknown fields and its message becomes
  // an invalid-document error.
  if (metadata.size() > kV2MetadataBytes) return fail(invalid("geometry metadata limit exceeded"));
  auto read = json::read_typed<GeometryMetadataV2>(metadata);
  if (!read) return fail(invalid(read.error().message()));
  const GeometryMetadataV2& m = read.value();
  // Fixing each section's role and dtype here lets the rest index sections by role minus one and
  // take offset widths from the table.
  bool layout = m.schema_version == 2 && sections.size() == V2_SECTION_ROLES.size();
  for (std::size_t i = 0; layout && i < sections.size(); ++i) {
    layout = sections[i].role == V2_SECTION_ROLES[i].role &&
             sections[i].dtype == V2_SECTION_ROLES[i].dtype;
  }
  if (!layout) return fail(invalid("geometry schema 2 sections do not match the role table"));

  if (auto c = check_group_codes(sections[3], m.mesh_count, m.mesh_groups, V2_MESH_GROUPS); !c) {
    return fail(std::move(c).error());
  }
  // Spans count section elements: coordinate offsets must end at the f32 count of role 1, and
  // index offsets at the u32 count of role 2.
  auto coordinate_ends = offsets_of(sections[4], m.mesh_count, sections[0].count);
  if (!coordinate_ends) return fail(std::move(coordinate_ends).error());
  auto index_ends = offsets_of(sections[5], m.mesh_count, sections[1].count);
  if (!index_ends) return fail(std::move(index_ends).error());
  auto ids = texts_of(sections, 7, m.mesh_count);
  if (!ids) return fail(std::move(ids).error());
  auto attributes = texts_of(sections, 9, m.mesh_count);
  if (!attributes) return fail(std::move(attributes).error());

  GeometryDocument out;
  GeometryMetadata& model = out.metadata;
  model.schema_version = 2;
  // Groups follow the metadata's name order and get their meshes in the loop below.
  model.groups.resize(m.mesh_groups.size());
  for (std::size_t g = 0; g < m.mesh_groups.size(); ++g) model.groups[g].name = m.mesh_groups[g];
  const auto& ce = coordinate_ends.value();
  const auto& ie = index_ends.value();
  for (std::uint64_t i = 0; i < m.mesh_count; ++i) {
    MeshSpan span{std::string(ids.value()[i]), ce[i], ce[i + 1] - ce[i], ie[i], ie[i + 1] - ie[i],
                  {}};
    const std::string_view text = attributes.value()[i];
    // An empty attribute text leaves `attributes` empty, and the view omits it; a non-empty one is
    // copied into `owned_texts` before parsing, so the parsed value outlives the section bytes.
    if (!text.empty()) {
      const std::string_view kept = own(out.owned_texts, std::string(text));
      if (auto p = parse_geometry_text(kept, span.attributes.value); !p) return fail(std::move(p).error());
    }
    // Codes never decrease, so each group receives its meshes contiguously and in frame order.
    model.groups[sections[3].bytes[i]].meshes.push_back(std::move(span));
  }

  // Without a registry both counts are 0, yet the columns must still be well formed: role 15 holds
  // one offset, 0, and each text column has no bytes and a single end offset of 0.
  const std::uint64_t templates = m.instances ? m.instances->template_count : 0;
  const std::uint64_t instances = m.instances ? m.instances->instance_count : 0;
  auto instance_ends = offsets_of(sections[14], templates, instances);
  if (!instance_ends) return fail(std::move(instance_ends).error());
  auto template_names = texts_of(sections, 13, templates);
  if (!template_names) return fail(std::move(template_names).error());
  auto instance_ids = texts_of(sections, 11, instances);
  if (!instance_ids) return fail(std::move(instance_ids).error());
  if (!m.instances) {
    if (sections[2].count != 0) return fail(invalid("instance tuples without an instance registry"));
  } else {
    InstanceMetadata im{m.instances->registry_version, {}};
    im.groups.reserve(templates);
    const auto& ends = instance_ends.value();
    for (std::uint64_t t = 0; t < templates; ++t) {
      InstanceGroup group{std::string(template_names.value()[t]), {}, 0};
      // Instance tuples hold four values each, so a template whose first instance is 3 starts at
      // element 12; a product that overflows is refused as bad offsets.
      if (__builtin_mul_overflow(ends[t], 4, &group.start)) {
        return fail(bad_offsets(sections[14].role));
      }
      group.ids.reserve(ends[t + 1] - ends[t]);
      for (std::uint64_t k = ends[t]; k < ends[t + 1]; ++k) {
        group.ids.emplace_back(instance_ids.value()[k]);
      }
      im.groups.push_back(std::move(group));
    }
    model.instances = std::move(im);
    // `has_instances` tells the caller to pass role 3 to the full check as the instance section.
    out.has_instances = true;
  }

  if (auto s = read_source_columns_v2(m, sections, model, out.owned_texts); !s) {
    return fail(std::move(s).error());
  }

  // Sensor codes are read as little-endian u16, and `decode_sensor_columns` matches their lengths
  // against the header; without a header both columns must be empty.
  if (m.sensors) {
    const auto points = read_u16_column(sections[23]);
    const auto normals = read_u16_column(sections[24]);
    auto decoded = decode_sensor_columns(*m.sensors, points, normals);
    if (!decoded) return fail(std::move(decoded).error());
    out.sensors = std::move(decoded).value();
  } else if (sections[23].count != 0 || sections[24].count != 0) {
    return fail(invalid("sensor columns without a sensor header"));
  }
  return out;
}

}  // namespace om
