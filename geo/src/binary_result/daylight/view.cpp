/*
 * Turns the bytes of a daylight-points frame into a view whose fields borrow those bytes.
 * `daylight_view_from_frame` parses the frame, reads the metadata JSON, fixes the schema version
 * and layout, and takes the 26 sections in role order with fixed dtypes. It then calls
 * `check_daylight_view`, which checks section counts, decodes the five string tables, and runs the
 * group checks and then the sensor checks. Each later stage relies on the earlier ones, because
 * the group and room accessors read lanes with no bounds checks. The view holds spans and
 * string_views into the caller's bytes, so those bytes must outlive it.
 */
#include "binary_result/daylight/view.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "binary_frame/frame_reader.h"
#include "binary_result/daylight/records.h"
#include "flat_table/growth_safe_table.h"
#include "text/json_float.h"
#include "text/number_text.h"
#include "text/utf8_valid.h"

namespace om::result {
namespace {

using binary_frame::FrameSection;
using binary_frame::SectionDtype;

// Copies element i out with memcpy, so section bytes need no alignment. There is no bounds check;
// the caller's index must be below the section's count.
template <class T>
T lane(const FrameSection& s, std::uint64_t i) {
  T v;
  std::memcpy(&v, s.bytes.data() + i * sizeof(T), sizeof(T));
  return v;
}

// Bits are least-significant first within each byte. For example, sensor 10 is bit 2 of byte 1.
bool bit_set(const FrameSection& validity, std::uint64_t j) {
  return (validity.bytes[j >> 3] >> (j & 7)) & 1u;
}

// Whether an offsets column runs from 0 to `total` without decreasing.
template <class T>
bool offsets_span(const FrameSection& s, std::uint64_t total) {
  // Both ends are checked before the loop. For example, {0,3,3,7} with total 7 passes, while
  // {0,4,2,7} fails at the drop from 4 to 2.
  const std::uint64_t n = s.count;
  if (n == 0 || lane<T>(s, 0) != 0 || lane<T>(s, n - 1) != total) return false;
  T prev = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const T v = lane<T>(s, i);
    if (v < prev) return false;
    prev = v;
  }
  return true;
}

bool finite(double v) { return std::isfinite(v); }

// Exact powers of ten that a double holds.
constexpr double kPow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                               1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                               1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Whether |x| >= 10^k, where the comparison can be made exactly; none outside the reach.
std::optional<bool> at_least_pow10(double a, int k) {
  // Up to 1e22 the power itself is exact, so `a` is compared directly.
  if (k >= 0 && k <= 22) return a >= kPow10[k];
  // For 23 to 44 the power is split as 1e22 times an exact table power, and `a` is scaled down
  // first.
  if (k >= 23 && k <= 44) return a / 1e22 >= kPow10[k - 22];
  // A negative k is handled by scaling `a` up by the exact 10^-k and comparing with 1. For
  // example, k = -2 tests a * 100 >= 1.
  if (k >= -22 && k <= -1) return a * kPow10[-k] >= 1.0;
  return std::nullopt;
}

}  // namespace

// Indexed by role - 1. Offsets columns are U32, except the group sensor offsets, which are U64.
// Byte tables and flag columns are U8, and room codes are U16.
const std::array<SectionDtype, kDaylightSections> kDaylightDtypes = {
    SectionDtype::F32, SectionDtype::U8,  SectionDtype::F64, SectionDtype::F64,
    SectionDtype::F64, SectionDtype::U16, SectionDtype::U64, SectionDtype::U8,
    SectionDtype::U32, SectionDtype::U8,  SectionDtype::F64, SectionDtype::U32,
    SectionDtype::U8,  SectionDtype::U32, SectionDtype::U8,  SectionDtype::U32,
    SectionDtype::U32, SectionDtype::F64, SectionDtype::U8,  SectionDtype::U32,
    SectionDtype::U32, SectionDtype::U8,  SectionDtype::U32, SectionDtype::F64,
    SectionDtype::F64, SectionDtype::F64};

std::string_view daylight_layout_word(DaylightLayout layout) {
  return kDaylightLayouts.word(layout);
}

std::optional<DaylightLayout> parse_daylight_layout(std::string_view word) {
  return kDaylightLayouts.find(word);
}

// Only the member matching the kind is compared. Because floats use ==, a NaN is never the same as
// any value, itself included.
bool JsonNumber::same_as(const JsonNumber& o) const {
  if (kind != o.kind) return false;
  switch (kind) {
    case Kind::U64: return u == o.u;
    case Kind::I64: return i == o.i;
    case Kind::F64: return f == o.f;
  }
  return false;
}

void append_json_number(std::string& out, const JsonNumber& n) {
  switch (n.kind) {
    case JsonNumber::Kind::U64: text::append_u64(out, n.u); return;
    case JsonNumber::Kind::I64: text::append_i64(out, n.i); return;
    case JsonNumber::Kind::F64: text::append_json_float(out, n.f); return;
  }
}

Result<DaylightMetadata, json::JsonError> read_daylight_metadata(std::string_view metadata) {
  return json::read_typed<DaylightMetadata>(metadata);
}

// The method finds the decimal exponent k with 10^k <= |x| < 10^(k+1). It then scales x so that
// four digits sit left of the point, rounds half away from zero, and scales back.
double round_significant_4(double x) {
  if (x == 0 || !std::isfinite(x)) return x;
  const double a = std::fabs(x);
  // This is the biased binary exponent, read straight from the IEEE-754 bits.
  const auto e = static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7FF);
  // Since 1233/4096 is close to log10(2), this estimates the decimal exponent to within one. For
  // example, 1234.5 has binary exponent 10, giving 12330 >> 12 = 3.
  int k = ((e - 1023) * 1233) >> 12;  // arithmetic shift: floor for negatives too
  // This corrects the estimate by one either way wherever the comparison can be made. For example,
  // 0.012345 has binary exponent -7, giving k = -3; since 0.012345 * 100 >= 1, k becomes -2.
  if (const auto up = at_least_pow10(a, k + 1); up && *up) {
    ++k;
  } else if (const auto here = at_least_pow10(a, k); here && !*here) {
    --k;
  }
  constexpr double kTwo53 = 9007199254740992.0;
  // For large values x is divided by 10^(k-3). For example, 123456 with k = 5 gives y = 1234.56,
  // which rounds to 1235 and becomes 123500.
  if (k >= 4 && k - 3 <= 22) {
    const double f = kPow10[k - 3];
    const double y = x / f;
    if (std::fabs(y) < kTwo53) return std::round(y) * f;
  } else if (k <= 3 && 3 - k <= 22) {
    const double f = kPow10[3 - k];
    const double y = x * f;
    if (std::fabs(y) < kTwo53) return std::round(y) / f;
  }
  // Magnitudes that fall outside the exact table powers are returned as they are.
  return x;
}

Status<ResultError> read_daylight_strings(const FrameSection& bytes, const FrameSection& offsets,
                                          std::string_view name,
                                          std::vector<std::string_view>& out) {
  // At least one four-byte offset must exist before any lane is read.
  if (offsets.bytes.size() < 4) return fail(ResultError::shape_bound());
  // Offsets that run from 0 to the byte length without decreasing keep every slice [a, b) inside
  // the byte table.
  if (!offsets_span<std::uint32_t>(offsets, bytes.bytes.size())) {
    return fail(daylight_frame_refusal(DaylightFrameRefusal::StringOffsets, name));
  }
  out.clear();
  out.reserve(static_cast<std::size_t>(offsets.count - 1));
  const char* base = reinterpret_cast<const char*>(bytes.bytes.data());
  for (std::uint64_t i = 0; i + 1 < offsets.count; ++i) {
    const std::uint32_t a = lane<std::uint32_t>(offsets, i), b = lane<std::uint32_t>(offsets, i + 1);
    // Each string views the frame's bytes with no copy. For example, offsets {0,2,5} over "abcde"
    // give "ab" and "cde".
    const std::string_view s(base + a, b - a);
    if (!text::utf8_valid(s)) {
      return fail(daylight_frame_refusal(DaylightFrameRefusal::StringNotUtf8, name));
    }
    out.push_back(s);
  }
  return Ok{};
}

Status<ResultError> check_daylight_view(DaylightView& v) {
  const DaylightMetadata& m = v.metadata;
  const std::uint64_t N = m.sensor_count, G = m.group_count, R = m.room_count,
                      B = m.building_count, W = m.warning_count;
  // These bounds keep the derived counts below from wrapping: 2 * G and G + 1 fit when G < 2^63, 8
  // * R fits when R < 2^61, and W + 1 and B + 1 fit when neither is the maximum.
  if (G >= (std::uint64_t{1} << 63) || R >= (std::uint64_t{1} << 61) || W == UINT64_MAX ||
      B == UINT64_MAX) {
    return fail(ResultError::shape_bound());
  }
  const bool chunk = m.chunk.has_value();
  const std::uint64_t per_sensor_chunk = chunk ? N : 0;
  // Expected counts are indexed by role - 1. The validity bitmap needs ceil(N / 8) bytes, so N =
  // 10 gives 2. Byte tables carry a placeholder 0, and group buildings and the chunk columns are
  // empty unless the buildings layout or a chunk is present.
  const std::uint64_t expected[kDaylightSections] = {
      N, (N >> 3) + ((N & 7) != 0), N, N, N, N, G + 1, 0, G + 1, G, 2 * G, G + 1, 0, R + 1, 0,
      R + 1, R, 8 * R, 0, W + 1, v.layout == DaylightLayout::Buildings ? G : 0, 0, B + 1,
      per_sensor_chunk, per_sensor_chunk, per_sensor_chunk};
  for (std::uint16_t role = 1; role <= kDaylightSections; ++role) {
    const bool any_length = role == kGroupKeyBytes || role == kRoomIdBytes ||
                            role == kRoomNameBytes || role == kWarningBytes ||
                            role == kBuildingIdBytes;
    // Byte tables may have any length; `read_daylight_strings` bounds them through their offsets
    // instead.
    if (!any_length && v.section(role).count != expected[role - 1]) {
      return fail(ResultError::shape_bound());
    }
  }
  // With at most 65535 rooms, valid room codes stay at or below 65534, so `kNoRoom` (0xFFFF) never
  // names a room.
  if (R > kMaxDaylightRooms) return fail(ResultError::shape_bound());
  // The strings are decoded before the group checks, because those checks read `v.group_keys` and
  // the room ids through the accessors.
  if (auto r = read_daylight_strings(v.section(kGroupKeyBytes), v.section(kGroupKeyOffsets),
                                     "group key", v.group_keys); !r) return r;
  if (auto r = read_daylight_strings(v.section(kRoomIdBytes), v.section(kRoomIdOffsets), "room id",
                                     v.room_ids); !r) return r;
  if (auto r = read_daylight_strings(v.section(kRoomNameBytes), v.section(kRoomNameOffsets),
                                     "room name", v.room_names); !r) return r;
  if (auto r = read_daylight_strings(v.section(kWarningBytes), v.section(kWarningOffsets),
                                     "warning", v.warnings); !r) return r;
  if (auto r = read_daylight_strings(v.section(kBuildingIdBytes), v.section(kBuildingIdOffsets),
                                     "building id", v.building_ids); !r) return r;
  // Groups are checked before sensors, because the sensor checks walk each group's sensor range.
  if (auto r = check_daylight_groups(v); !r) return r;
  return check_daylight_sensors(v);
}

Status<ResultError> check_daylight_groups(const DaylightView& v) {
  const DaylightMetadata& m = v.metadata;
  const std::uint64_t N = m.sensor_count, G = m.group_count, R = m.room_count;
  // G == 1 is tested first, so `group_keys[0]` exists whenever it is read.
  if (v.layout == DaylightLayout::Single && (G != 1 || !v.group_keys[0].empty())) {
    return fail(daylight_frame_refusal(DaylightFrameRefusal::SingleLayout));
  }
  if (v.layout != DaylightLayout::Buildings && m.building_count != 0) {
    return fail(daylight_frame_refusal(DaylightFrameRefusal::BuildingsOutsideLayout));
  }
  if (const auto& c = m.chunk) {
    // A chunk needs exactly one group in the floors layout and finite areas and sums. Its
    // start..end range must also hold N sensors and lie within `total`. For example, start 100,
    // end 150 and total 200 pass when N is 50.
    if (G != 1 || v.layout != DaylightLayout::Floors || !finite(c->window_area) ||
        !finite(c->floor_area) || !finite(c->rho_avg) || !finite(c->sum_sc) || c->count != N ||
        c->start > c->end || c->end - c->start != N || c->end > c->total) {
      return fail(daylight_frame_refusal(DaylightFrameRefusal::ChunkHeader));
    }
  }
  // After these two checks, every group's sensor range lies in [0, N) and every room range in [0,
  // R). Because the offsets never decrease, the ranges do not overlap.
  if (!offsets_span<std::uint64_t>(v.section(kGroupSensorOffsets), N)) {
    return fail(daylight_frame_refusal(DaylightFrameRefusal::GroupOffsets, "group sensor", {}, N));
  }
  if (!offsets_span<std::uint32_t>(v.section(kGroupRoomOffsets), R)) {
    return fail(daylight_frame_refusal(DaylightFrameRefusal::GroupOffsets, "group room", {}, R));
  }
  {
    flat_table::Set<std::string_view> ids;
    ids.reserve(v.building_ids.size());
    for (const std::string_view id : v.building_ids) {
      if (!ids.insert(id).second) {
        return fail(daylight_frame_refusal(DaylightFrameRefusal::BuildingIdsRepeat));
      }
    }
  }
  const bool chunk = m.chunk.has_value();
  // The building column is non-empty only in the buildings layout, because its expected count is G
  // there and 0 otherwise.
  const bool buildings = v.section(kGroupBuilding).count != 0;
  std::uint32_t max_building = 0;
  flat_table::Set<std::pair<std::uint32_t, std::string_view>> keys;
  keys.reserve(v.group_keys.size());
  flat_table::Set<std::string_view> room_ids;
  for (std::uint64_t g = 0; g < G; ++g) {
    const DaylightGroup group = daylight_group_at(v, g);
    std::uint32_t parent = UINT32_MAX;
    if (buildings) {
      const std::uint32_t b = *group.building;
      // Building indexes must not decrease from group to group and must stay below the building
      // count, so groups come sorted by building.
      if (b < max_building || b >= m.building_count) {
        return fail(daylight_frame_refusal(DaylightFrameRefusal::BuildingOrder));
      }
      max_building = b;
      parent = b;
    }
    // A key must be unique within its building; groups without a building all share the parent
    // UINT32_MAX. So the same key may repeat under different buildings.
    if (!keys.insert({parent, group.key}).second) {
      return fail(daylight_frame_refusal(DaylightFrameRefusal::GroupKeysRepeat));
    }
    const std::uint8_t has_rooms = v.section(kGroupHasRooms).bytes[g];
    // The rooms flag must be exactly 0 or 1; `daylight_group_at` reads only its low bit.
    if (has_rooms > 1) return fail(ResultError::categorical_invalid());
    const double mean = lane<double>(v.section(kGroupMeans), 2 * g);
    const double mean_all = lane<double>(v.section(kGroupMeans), 2 * g + 1);
    bool canonical = true;
    // A group without rooms has an empty room range and both means NaN. With rooms, the means may
    // be NaN but not infinite, except in a chunk, where both must be NaN.
    if (has_rooms == 0) {
      canonical = group.room_start == group.room_end && std::isnan(mean) && std::isnan(mean_all);
    } else if (!chunk) {
      canonical = !std::isinf(mean) && !std::isinf(mean_all);
    } else {
      canonical = std::isnan(mean) && std::isnan(mean_all);
    }
    if (!canonical) {
      return fail(daylight_frame_refusal(DaylightFrameRefusal::RoomsBlock, {}, group.key));
    }
    // The set is cleared for each group, so room ids need to be unique only within a group.
    room_ids.clear();
    for (std::uint32_t r = group.room_start; r < group.room_end; ++r) {
      const DaylightRoom room = daylight_room_at(v, r);
      bool ok = room_ids.insert(room.id).second;
      // Each room's stats may be NaN but never infinite.
      for (const double s : room.stats) ok = ok && !std::isinf(s);
      if (!ok) {
        return fail(daylight_frame_refusal(DaylightFrameRefusal::RoomRow, {}, group.key));
      }
      if (chunk) {
        bool meta = room.sensors == 0;
        // In a chunk, every room reports zero sensors and NaN for its first five stats.
        for (std::size_t k = 0; k < 5; ++k) meta = meta && std::isnan(room.stats[k]);
        if (!meta) return fail(daylight_frame_refusal(DaylightFrameRefusal::RoomMetaRow));
      }
    }
  }
  return Ok{};
}

Status<ResultError> check_daylight_sensors(const DaylightView& v) {
  const std::uint64_t N = v.metadata.sensor_count;
  const auto& s = v.sections;
  const FrameSection& validity = v.section(kDfValidity);
  // Bits past N in the last bitmap byte must be clear. For example, when N = 10, byte 1 shifted
  // right by 2 must be 0.
  if ((N & 7) != 0 && (validity.bytes[N >> 3] >> (N & 7)) != 0) {
    return fail(ResultError::validity_bitmap());
  }
  const bool chunk = v.has_chunk();
  for (std::uint64_t j = 0; j < N; ++j) {
    if (!finite(daylight_x_at(s, j)) || !finite(daylight_y_at(s, j)) ||
        !finite(daylight_z_at(s, j))) {
      return fail(ResultError::non_finite_value());
    }
    const bool has_df = bit_set(validity, j);
    const float df = lane<float>(v.section(kDf), j);
    if (!has_df) {
      // A missing value is allowed only in a chunk, and its bits must all be zero. That means +0.0
      // passes while -0.0 is refused.
      if (std::bit_cast<std::uint32_t>(df) != 0 || !chunk) {
        return fail(ResultError::missing_not_zero());
      }
    } else if (!std::isfinite(df)) {
      return fail(ResultError::non_finite_value());
    }
    if (chunk) {
      const double sc = daylight_sc_at(s, j), base = daylight_df_base_at(s, j),
                   raw = daylight_df_raw_at(s, j);
      // A sensor with a value has a NaN base and a non-infinite raw value. A sensor without one
      // has a finite base and a NaN raw value. `sc` must be finite either way.
      const bool ok = finite(sc) && (has_df ? (std::isnan(base) && !std::isinf(raw))
                                            : (finite(base) && std::isnan(raw)));
      if (!ok) return fail(daylight_frame_refusal(DaylightFrameRefusal::ChunkSensor));
    }
  }
  // This tallies how many sensors name each room. A code other than `kNoRoom` must fall inside its
  // own group's room range, and that group must have rooms.
  std::vector<std::uint32_t> counters(static_cast<std::size_t>(v.metadata.room_count), 0);
  for (std::uint64_t g = 0; g < v.metadata.group_count; ++g) {
    const DaylightGroup group = daylight_group_at(v, g);
    for (std::uint64_t j = group.start; j < group.end; ++j) {
      const std::uint16_t code = lane<std::uint16_t>(v.section(kRoom), j);
      if (code == kNoRoom) continue;
      if (!group.rooms || code < group.room_start || code >= group.room_end) {
        return fail(ResultError::categorical_invalid());
      }
      ++counters[code];
    }
  }
  if (!chunk) {
    // Outside a chunk, each room's declared sensor count must be non-zero and equal the tally.
    for (std::uint64_t r = 0; r < v.metadata.room_count; ++r) {
      const std::uint32_t declared = lane<std::uint32_t>(v.section(kRoomSensors), r);
      if (declared == 0 || declared != counters[r]) {
        return fail(daylight_frame_refusal(DaylightFrameRefusal::RoomSensors));
      }
    }
  }
  return Ok{};
}

Result<DaylightView, ResultError> daylight_view_from_frame(std::span<const std::uint8_t> bytes,
                                                           const binary_frame::FrameLimits& limits) {
  auto parsed = binary_frame::parse_frame(bytes, limits);
  if (!parsed) return fail(ResultError::frame(std::move(parsed).error()));
  const binary_frame::OmbfFrame& f = parsed.value();
  if (f.family != binary_frame::FrameFamily::DaylightPoints) return fail(ResultError::family_mismatch());
  auto metadata = read_daylight_metadata(f.metadata);
  if (!metadata) {
    return fail(daylight_frame_refusal(DaylightFrameRefusal::Metadata, metadata.error().message()));
  }
  DaylightView v;
  v.metadata = std::move(metadata).value();
  // The view keeps the whole frame so the summary can express section places as offsets into it.
  v.frame = bytes;
  if (v.metadata.schema_version != 1) {
    return fail(daylight_frame_refusal(DaylightFrameRefusal::SchemaVersion));
  }
  auto layout = kDaylightLayouts.parse(v.metadata.layout);
  if (!layout) return fail(daylight_frame_refusal(layout.error()));
  v.layout = layout.value();
  // The frame must hold exactly 26 sections, one per role in order 1 to 26, each with the dtype
  // fixed for that role.
  if (f.section_count != kDaylightSections) return fail(ResultError::contract_mismatch());
  binary_frame::FrameSectionIterator it(f);
  for (std::uint16_t role = 1; role <= kDaylightSections; ++role) {
    const auto s = it.next_frame_section();
    if (!s || s->role != role || s->dtype != kDaylightDtypes[role - 1]) {
      return fail(ResultError::contract_mismatch());
    }
    v.sections[role - 1] = *s;
  }
  if (auto r = check_daylight_view(v); !r) return fail(std::move(r).error());
  return v;
}

// The method reads with no checks, relying on the view checks having run. NaN means become absent
// optionals, and the building is set only when the building column is non-empty.
DaylightGroup daylight_group_at(const DaylightView& v, std::uint64_t i) {
  DaylightGroup g;
  g.key = v.group_keys[i];
  g.start = lane<std::uint64_t>(v.section(kGroupSensorOffsets), i);
  g.end = lane<std::uint64_t>(v.section(kGroupSensorOffsets), i + 1);
  g.room_start = lane<std::uint32_t>(v.section(kGroupRoomOffsets), i);
  g.room_end = lane<std::uint32_t>(v.section(kGroupRoomOffsets), i + 1);
  g.rooms = (v.section(kGroupHasRooms).bytes[i] & 1u) != 0;
  const double mean = lane<double>(v.section(kGroupMeans), 2 * i);
  const double mean_all = lane<double>(v.section(kGroupMeans), 2 * i + 1);
  if (!std::isnan(mean)) g.mean_df = mean;
  if (!std::isnan(mean_all)) g.mean_df_all = mean_all;
  if (v.section(kGroupBuilding).count != 0) g.building = lane<std::uint32_t>(v.section(kGroupBuilding), i);
  return g;
}

DaylightRoom daylight_room_at(const DaylightView& v, std::uint64_t i) {
  DaylightRoom r;
  r.id = v.room_ids[i];
  r.name = v.room_names[i];
  r.sensors = lane<std::uint32_t>(v.section(kRoomSensors), i);
  // Room i's stats are the eight doubles from 8 * i to 8 * i + 7.
  for (std::size_t k = 0; k < 8; ++k) r.stats[k] = lane<double>(v.section(kRoomStats), 8 * i + k);
  return r;
}

double daylight_x_at(const DaylightSections& s, std::uint64_t j) { return lane<double>(s[kX - 1], j); }
double daylight_y_at(const DaylightSections& s, std::uint64_t j) { return lane<double>(s[kY - 1], j); }
double daylight_z_at(const DaylightSections& s, std::uint64_t j) { return lane<double>(s[kZ - 1], j); }
double daylight_sc_at(const DaylightSections& s, std::uint64_t j) { return lane<double>(s[kSc - 1], j); }
double daylight_df_base_at(const DaylightSections& s, std::uint64_t j) {
  return lane<double>(s[kDfBase - 1], j);
}
double daylight_df_raw_at(const DaylightSections& s, std::uint64_t j) {
  return lane<double>(s[kDfRaw - 1], j);
}
// A present value is widened to double and rounded to four significant digits. For example,
// 2.3456f, which widens to 2.34559988..., comes back as 2.346.
std::optional<double> daylight_df_at(const DaylightSections& s, std::uint64_t j) {
  if (!bit_set(s[kDfValidity - 1], j)) return std::nullopt;
  return round_significant_4(static_cast<double>(lane<float>(s[kDf - 1], j)));
}
std::optional<std::uint16_t> daylight_sensor_room_at(const DaylightSections& s, std::uint64_t j) {
  const std::uint16_t code = lane<std::uint16_t>(s[kRoom - 1], j);
  if (code == kNoRoom) return std::nullopt;
  return code;
}

}  // namespace om::result
