/*
 * Turns a fully read daylight result into frame bytes. The entry point runs check_structure,
 * totals the sensors, rooms and string bytes, builds one shape per section role and asks
 * binary_frame for the limit check and the buffer. It then recomputes where each section starts
 * and fills the sections in role order through Out cursors. Room rows, room codes and string
 * tables are concatenated across groups in group order, so a room's frame index is the count of
 * rooms in earlier groups plus its index within its own group.
 */
#include "binary_result/daylight/encode.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include "binary_frame/frame_writer.h"
#include "binary_result/daylight/json_number.h"
#include "binary_result/daylight/records.h"
#include "flat_table/growth_safe_table.h"
#include "text/number_text.h"

namespace om::result {
namespace {

using binary_frame::FrameSection;

// One fixed quiet-NaN bit pattern. put_f64 writes it for every NaN, so NaNs of any sign or payload
// reach the frame as the same eight bytes.
constexpr std::uint64_t kNaNBits = 0x7FF8000000000000ull;

using Refusal = DaylightTableRefusal;

ResultError refusal(Refusal kind) { return daylight_table_refusal(kind); }
ResultError group_refusal(const DaylightJsonGroup& g, Refusal kind) {
  return daylight_table_refusal(kind, {}, g.key);
}

bool finite(double v) { return std::isfinite(v); }
bool is_chunk_group(const DaylightJsonGroup& g) { return g.sc.has_value(); }

// A typed cursor over one section of the output buffer.
template <class T>
struct Out {
  // Next write position. Nothing bounds it, so the caller may only put as many values as the
  // section's count allowed for.
  std::uint8_t* p;
  // memcpy allows an unaligned destination and writes the value in host byte order.
  void put(T v) {
    std::memcpy(p, &v, sizeof v);
    p += sizeof v;
  }
};
void put_f64(Out<double>& o, double v) {
  if (std::isnan(v)) {
    std::memcpy(o.p, &kNaNBits, 8);
    o.p += 8;
  } else {
    o.put(v);
  }
}

// Checks run in a fixed order, and the first broken rule is the one returned.
Status<ResultError> check_structure(const DaylightJsonResult& r) {
  const std::uint64_t B = r.buildings.size();
  // Buildings layout: every group needs a building index below B, and the indices may not decrease
  // along the groups. So 0,0,1 passes, while 1,0 is refused, as is an index equal to B.
  if (r.layout == DaylightLayout::Buildings) {
    std::uint32_t prev = 0;
    for (const DaylightJsonGroup& g : r.groups) {
      if (!g.building) return fail(refusal(Refusal::NoBuilding));
      if (*g.building < prev || *g.building >= B) {
        return fail(refusal(Refusal::BuildingOrder));
      }
      prev = *g.building;
    }
  } else {
    // Single means exactly one group, and its key must be empty. No layout other than Buildings
    // may list buildings or tag a group with one.
    if (r.layout == DaylightLayout::Single && (r.groups.size() != 1 || !r.groups[0].key.empty())) {
      return fail(refusal(Refusal::SingleLayout));
    }
    bool any = B != 0;
    for (const DaylightJsonGroup& g : r.groups) any = any || g.building.has_value();
    if (any) return fail(refusal(Refusal::BuildingsOutsideLayout));
  }
  {
    flat_table::Set<std::string_view> ids;
    for (const std::string& id : r.buildings) {
      if (!ids.insert(id).second) return fail(refusal(Refusal::BuildingIdsNotUnique));
    }
  }
  {
    // Keys must be unique within their parent. A group without a building pairs with UINT32_MAX,
    // so the same key under two buildings is allowed, but the same key twice under one building is
    // refused.
    flat_table::Set<std::pair<std::uint32_t, std::string_view>> keys;
    for (const DaylightJsonGroup& g : r.groups) {
      if (!keys.insert({g.building.value_or(UINT32_MAX), g.key}).second) {
        return fail(refusal(Refusal::GroupKeysNotUnique));
      }
    }
  }
  bool any_chunk_group = false;
  for (const DaylightJsonGroup& g : r.groups) any_chunk_group = any_chunk_group || is_chunk_group(g);
  // Having sc marks a chunk group, and any chunk group needs the chunk header.
  if (any_chunk_group && !r.chunk) return fail(refusal(Refusal::ChunkWithoutHeader));
  if (const auto& c = r.chunk) {
    // A header requires the floors layout with exactly that one chunk group, finite area figures
    // and a consistent sensor range. For example, start 100, end 150, count 50 and total 200 pass,
    // while count 49 or end 201 fails.
    const bool ok = r.layout == DaylightLayout::Floors && r.groups.size() == 1 &&
                    finite(c->window_area) && finite(c->floor_area) && finite(c->rho_avg) &&
                    finite(c->sum_sc) && is_chunk_group(r.groups[0]) &&
                    c->count == r.groups[0].x.size() && c->start <= c->end &&
                    c->end - c->start == c->count && c->end <= c->total;
    if (!ok) return fail(refusal(Refusal::ChunkShape));
  }
  std::vector<std::uint32_t> counts;
  flat_table::Set<std::string_view> ids;
  std::uint64_t rooms = 0;
  for (const DaylightJsonGroup& g : r.groups) {
    const bool chunk = is_chunk_group(g);
    if (chunk && (g.mean_df || g.mean_df_all)) return fail(refusal(Refusal::ChunkGroupMeans));
    const std::size_t n = g.x.size();
    bool same = g.y.size() == n && g.z.size() == n && g.df.size() == n &&
                (!g.room_codes || g.room_codes->size() == n);
    if (chunk) same = same && g.sc->size() == n && g.df_base.size() == n && g.df_raw.size() == n;
    if (!same) return fail(group_refusal(g, Refusal::ColumnLengths));
    if (!g.room_codes && (!g.rooms.empty() || g.mean_df || g.mean_df_all)) {
      return fail(group_refusal(g, Refusal::RoomsWithoutCodes));
    }
    if (g.mean_df && !finite(*g.mean_df)) return fail(refusal(Refusal::MeanDfNotFinite));
    if (g.mean_df_all && !finite(*g.mean_df_all)) return fail(refusal(Refusal::MeanDfAllNotFinite));
    // The set is reused and cleared for each group, so room ids only need to be unique within
    // their own group.
    ids.clear();
    for (const RoomRow& row : g.rooms) {
      if (!ids.insert(row.id).second) return fail(group_refusal(g, Refusal::RoomIdsRepeat));
      // NaN marks a missing statistic and passes; only infinities are refused.
      for (const double s : row.stats) {
        if (std::isinf(s)) return fail(refusal(Refusal::RoomStatisticInfinite));
      }
      // A chunk group's rows must be meta rows: zero sensors and NaN in the first five statistics.
      // Only the last three may hold values.
      if (chunk) {
        bool meta = row.sensors == 0;
        for (std::size_t k = 0; k < 5; ++k) meta = meta && std::isnan(row.stats[k]);
        if (!meta) return fail(refusal(Refusal::RoomMetaRow));
      }
    }
    // In a final group, the number of sensors carrying each room code must equal that row's sensor
    // count and be nonzero. Codes [0,0,1,none] with rows of 2 and 1 sensors pass. Codes at or past
    // the row count are not tallied here; they are refused when the room column is written.
    if (g.room_codes && !chunk) {
      counts.assign(g.rooms.size(), 0);
      for (const auto& code : *g.room_codes) {
        if (code && *code < counts.size()) ++counts[*code];
      }
      for (std::size_t k = 0; k < g.rooms.size(); ++k) {
        if (counts[k] != g.rooms[k].sensors || counts[k] == 0) {
          return fail(group_refusal(g, Refusal::RoomSensors));
        }
      }
    }
    rooms += g.rooms.size();
  }
  // The total runs over all groups, because room indices become frame-wide.
  if (rooms > kMaxDaylightRooms) return fail(refusal(Refusal::TooManyRooms));
  return Ok{};
}

// The frame's metadata, written through the record it is read with.
std::string metadata_text(const DaylightJsonResult& r, std::uint64_t n, std::uint64_t rooms) {
  // The schema version is fixed at 1. The sensor and room counts come from the caller's totals,
  // and the other counts come from the result's vectors.
  DaylightMetadata m;
  m.schema_version = 1;
  m.layout = daylight_layout_word(r.layout);
  m.sensor_count = n;
  m.group_count = r.groups.size();
  m.room_count = rooms;
  m.building_count = r.buildings.size();
  m.warning_count = r.warnings.size();
  m.legend = r.legend;
  m.chunk = r.chunk;
  std::string out;
  // The canonical float layout is used for the legend and chunk numbers.
  json::append_compact(out, m, text::FloatLayout::Canonical);
  return out;
}

// Writes a string table at `bytes` and its offsets at `offsets`.
template <class Range, class Get>
void write_strings(std::uint8_t* bytes, std::uint8_t* offsets, const Range& items, Get get) {
  // The offset table has one more u32 entry than there are items. It starts at 0, and each entry
  // is the running end. For example, "ab", "", "c" give offsets 0,2,2,3 and the bytes "abc". The
  // caller has already checked that each total fits in 32 bits.
  Out<std::uint32_t> o{offsets};
  std::uint32_t at = 0;
  o.put(0);
  for (const auto& item : items) {
    const std::string_view s = get(item);
    // An empty view may have a null data pointer, which memcpy must not receive even for zero
    // bytes.
    if (!s.empty()) std::memcpy(bytes + at, s.data(), s.size());
    at += static_cast<std::uint32_t>(s.size());
    o.put(at);
  }
}

}  // namespace

Result<RawBuffer, ResultError> encode_daylight_frame(const DaylightJsonResult& r,
                                                     const binary_frame::FrameLimits& limits) {
  // Structural refusal comes before any sizing or allocation work.
  if (auto s = check_structure(r); !s) return fail(std::move(s).error());
  std::uint64_t N = 0, R = 0;
  for (const DaylightJsonGroup& g : r.groups) {
    N += g.x.size();
    R += g.rooms.size();
  }
  const std::uint64_t G = r.groups.size(), B = r.buildings.size(), W = r.warnings.size();
  std::uint64_t key_bytes = 0, id_bytes = 0, name_bytes = 0, warning_bytes = 0, building_bytes = 0;
  bool over = false;
  // Each string table's byte total must fit in u32, since its offsets are u32. Once one total
  // passes UINT32_MAX, the remaining tables are not summed.
  auto add = [&over](std::uint64_t& total, std::size_t n) {
    total += n;
    over = over || total > UINT32_MAX;
  };
  for (const DaylightJsonGroup& g : r.groups) add(key_bytes, g.key.size());
  if (!over) for (const DaylightJsonGroup& g : r.groups) for (const RoomRow& row : g.rooms) add(id_bytes, row.id.size());
  if (!over) for (const DaylightJsonGroup& g : r.groups) for (const RoomRow& row : g.rooms) add(name_bytes, row.name.size());
  if (!over) for (const std::string& w : r.warnings) add(warning_bytes, w.size());
  if (!over) for (const std::string& b : r.buildings) add(building_bytes, b.size());
  if (over) return fail(refusal(Refusal::StringTableTooLarge));

  const std::string metadata = metadata_text(r, N, R);
  const bool chunk = r.chunk.has_value();
  const std::uint64_t chunk_n = chunk ? N : 0;
  // Element counts per section, in role order. The per-sensor columns have one element per sensor,
  // and the validity bits take (N+7)/8 bytes, so N=10 gives 2. Offset tables have G+1, R+1, W+1 or
  // B+1 entries. There are two means per group and eight statistics per room. A group's building
  // index exists only in the buildings layout, and the three chunk columns have zero elements
  // without a header.
  const std::uint64_t counts[kDaylightSections] = {
      N, (N + 7) / 8, N, N, N, N, G + 1, key_bytes, G + 1, G, 2 * G, G + 1, id_bytes, R + 1,
      name_bytes, R + 1, R, 8 * R, warning_bytes, W + 1,
      r.layout == DaylightLayout::Buildings ? G : 0, building_bytes, B + 1, chunk_n, chunk_n,
      chunk_n};
  std::array<FrameSection, kDaylightSections> shapes{};
  // Roles are numbered from 1, so role k's shape and dtype sit at index k-1.
  for (std::uint16_t role = 1; role <= kDaylightSections; ++role) {
    shapes[role - 1] = {role, kDaylightDtypes[role - 1], counts[role - 1], {}};
  }
  std::uint64_t total = 0;
  // Frame limits are judged on the full shape list and the metadata. total receives the frame size
  // that write_frame_zeroed then allocates.
  if (auto s = binary_frame::check_frame_limits(metadata, shapes, limits, total); !s) {
    return fail(ResultError::frame(std::move(s).error()));
  }
  auto written = binary_frame::write_frame_zeroed(static_cast<std::uint16_t>(binary_frame::FrameFamily::DaylightPoints),
                                           metadata, shapes, total);
  if (!written) return fail(ResultError::frame(std::move(written).error()));
  RawBuffer out = std::move(written).value();
  std::array<std::uint8_t*, kDaylightSections> at{};
  {
    // Recomputes where each section begins. The first starts after the header, one record per
    // section and the metadata, rounded up to 8. Each later one starts at the 8-aligned end of the
    // previous one, measured as count times dtype width. This must match the layout
    // write_frame_zeroed used, or the writes below land in the wrong sections.
    std::uint64_t offset = binary_frame::align8(binary_frame::kHeaderBytes +
                                         binary_frame::kRecordBytes * kDaylightSections + metadata.size());
    for (std::size_t k = 0; k < kDaylightSections; ++k) {
      at[k] = out.data() + offset;
      offset = binary_frame::align8(offset + counts[k] * binary_frame::dtype_width(kDaylightDtypes[k]));
    }
  }
  auto sec = [&at](std::uint16_t role) { return at[role - 1u]; };

  // Roles 1 and 2: df and its bitmap.
  {
    Out<float> df{sec(kDf)};
    std::uint8_t* bits = sec(kDfValidity);
    // i counts sensors across the whole frame, so the bitmap holds one bit per sensor, in group
    // order.
    std::uint64_t i = 0;
    for (const DaylightJsonGroup& g : r.groups) {
      const bool chunk_group = is_chunk_group(g);
      for (std::size_t j = 0; j < g.x.size(); ++j, ++i) {
        const double d = g.df[j];
        if (!std::isnan(d)) {
          // A df is accepted only if its float, rounded back to four significant digits, has
          // exactly the input's bits. 2.5 passes, while 2.34567 comes back as 2.346 and is
          // refused. A value beyond float range narrows to infinity and is refused too.
          const auto narrowed = static_cast<float>(d);
          const double back = round_significant_4(static_cast<double>(narrowed));
          if (!std::isfinite(narrowed) ||
              std::bit_cast<std::uint64_t>(back) != std::bit_cast<std::uint64_t>(d)) {
            return fail(daylight_table_refusal(Refusal::DfNotF32, df_exponent_text(d)));
          }
          // In a chunk group, a sensor carries either df or df-base, never both.
          if (chunk_group && !std::isnan(g.df_base[j])) {
            return fail(refusal(Refusal::DfAndDfBase));
          }
          df.put(narrowed);
          // Sets bit i&7 of byte i>>3, low bit first, so sensor 10 sets 0x04 in byte 1. Bits are
          // only ever set here, so a sensor without df keeps the bit the buffer came with.
          bits[i >> 3] = static_cast<std::uint8_t>(bits[i >> 3] | (1u << (i & 7)));
        } else {
          // A missing df is allowed only in a chunk group, and then needs a finite df-base and no
          // df-raw. Its slot gets 0.0f and its bit is not set.
          if (!chunk_group || !finite(g.df_base[j]) || !std::isnan(g.df_raw[j])) {
            return fail(refusal(Refusal::NoDf));
          }
          df.put(0.0f);
        }
      }
    }
  }
  // Roles 3 to 5.
  {
    // Member pointers let one loop fill x, y and z; their roles are consecutive from kX.
    const std::vector<double> DaylightJsonGroup::*columns[3] = {&DaylightJsonGroup::x,
                                                               &DaylightJsonGroup::y,
                                                               &DaylightJsonGroup::z};
    for (std::size_t c = 0; c < 3; ++c) {
      Out<double> o{sec(static_cast<std::uint16_t>(kX + c))};
      for (const DaylightJsonGroup& g : r.groups) {
        for (const double v : g.*columns[c]) {
          if (!finite(v)) return fail(refusal(Refusal::CoordinateNotFinite));
          o.put(v);
        }
      }
    }
  }
  // Role 6: room codes over the whole frame.
  {
    Out<std::uint16_t> o{sec(kRoom)};
    std::uint64_t before = 0;
    for (const DaylightJsonGroup& g : r.groups) {
      if (!g.room_codes) {
        for (std::size_t j = 0; j < g.x.size(); ++j) o.put(kNoRoom);
      } else {
        for (const auto& code : *g.room_codes) {
          if (!code) {
            o.put(kNoRoom);
            continue;
          }
          // Codes at or past the group's row count, which the structural tally skipped, are
          // refused here.
          if (*code >= g.rooms.size()) return fail(refusal(Refusal::RoomCodeWithoutRow));
          // Codes are group-local; adding the rooms of earlier groups makes them frame-wide. With
          // 3 rooms in the first group, code 1 of the second group becomes 4. The TooManyRooms
          // check bounds the sum by the frame's room total.
          o.put(static_cast<std::uint16_t>(*code + before));
        }
      }
      before += g.rooms.size();
    }
  }
  // Roles 7 to 23.
  {
    Out<std::uint64_t> sensors{sec(kGroupSensorOffsets)};
    Out<std::uint32_t> room_offsets{sec(kGroupRoomOffsets)};
    Out<double> means{sec(kGroupMeans)};
    std::uint8_t* has_rooms = sec(kGroupHasRooms);
    Out<std::uint32_t> building{sec(kGroupBuilding)};
    std::uint64_t s = 0;
    std::uint32_t rooms = 0;
    // Both offset tables start at 0 and gain a running total after each group, so group g's
    // sensors span entries g to g+1.
    sensors.put(0);
    room_offsets.put(0);
    for (std::size_t g = 0; g < r.groups.size(); ++g) {
      const DaylightJsonGroup& group = r.groups[g];
      s += group.x.size();
      rooms += static_cast<std::uint32_t>(group.rooms.size());
      sensors.put(s);
      room_offsets.put(rooms);
      has_rooms[g] = group.room_codes ? 1 : 0;
      // Absent means are written as NaN, two per group.
      put_f64(means, group.mean_df.value_or(NAN));
      put_f64(means, group.mean_df_all.value_or(NAN));
      // This column exists only in the buildings layout, where check_structure has required a
      // building on every group.
      if (r.layout == DaylightLayout::Buildings) building.put(group.building.value_or(UINT32_MAX));
    }
    write_strings(sec(kGroupKeyBytes), sec(kGroupKeyOffsets), r.groups,
                  [](const DaylightJsonGroup& g) { return std::string_view(g.key); });
    // Pointers to every room row, in group order. The id, name, sensor and statistics tables thus
    // share one frame-wide room order that matches the offset codes above. r is const and outlives
    // the pointers.
    std::vector<const RoomRow*> rows;
    rows.reserve(static_cast<std::size_t>(R));
    for (const DaylightJsonGroup& group : r.groups) {
      for (const RoomRow& row : group.rooms) rows.push_back(&row);
    }
    write_strings(sec(kRoomIdBytes), sec(kRoomIdOffsets), rows,
                  [](const RoomRow* row) { return std::string_view(row->id); });
    write_strings(sec(kRoomNameBytes), sec(kRoomNameOffsets), rows,
                  [](const RoomRow* row) { return std::string_view(row->name); });
    Out<std::uint32_t> room_sensors{sec(kRoomSensors)};
    Out<double> stats{sec(kRoomStats)};
    for (const RoomRow* row : rows) {
      room_sensors.put(row->sensors);
      // Eight statistics per room, with NaN where one is absent.
      for (const double v : row->stats) put_f64(stats, v);
    }
    auto as_view = [](const std::string& t) { return std::string_view(t); };
    write_strings(sec(kWarningBytes), sec(kWarningOffsets), r.warnings, as_view);
    write_strings(sec(kBuildingIdBytes), sec(kBuildingIdOffsets), r.buildings, as_view);
  }
  // Roles 24 to 26.
  if (chunk) {
    const DaylightJsonGroup& g = r.groups[0];
    Out<double> sc{sec(kSc)}, base{sec(kDfBase)}, raw{sec(kDfRaw)};
    // sc must be finite. df-base and df-raw may be NaN but not infinite.
    for (const double v : *g.sc) {
      if (!finite(v)) return fail(refusal(Refusal::ChunkValueNotFinite));
      sc.put(v);
    }
    for (const double v : g.df_base) {
      if (std::isinf(v)) return fail(refusal(Refusal::ChunkValueNotFinite));
      put_f64(base, v);
    }
    for (const double v : g.df_raw) {
      if (std::isinf(v)) return fail(refusal(Refusal::ChunkValueNotFinite));
      put_f64(raw, v);
    }
  }
  return out;
}

}  // namespace om::result
