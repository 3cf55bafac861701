#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "area_surface/area_surface_merge.h"
#include "json/json_reader.h"
#include "surface_archive/surface_result.h"
#include "surface_archive/surface_frame_route.h"
#include "surface_columns_blob/surface_columns_blob.h"
#include "surface_join_union/surface_join_run.h"

namespace om::surface_columns_blob {
namespace {

using surface_archive::SurfaceResultColumns;
using surface_join::SurfaceJoin;

constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();

// "a" (2 x 1 cells, cell areas) and "é" (1 x 1), i16 values with one clear bit.
SurfaceJoin two_surfaces() {
  SurfaceJoin j;
  j.id_text = "a\xC3\xA9";
  j.id_offsets = {0, 1, 3};
  j.origin = {0, 0, 0, 1, 2, 3};
  j.u_axis = {1, 0, 0, 1, 0, 0};
  j.v_axis = {0, 0, 1, 0, 0, 1};
  j.grid_size = {0.5, 1};
  j.area = {1, 2};
  j.mean = {3, 4};
  j.peak = {5, 6};
  j.nu = {2, 1};
  j.nv = {1, 1};
  j.cell_offsets = {0, 2, 3};
  j.values = I16Values{{250, -7, 12}, {0b101}, 100};
  j.cell_area = {0.5f, kNaNf, kNaNf};
  j.cell_area_state = {2, 0};
  return j;
}

SurfaceResultColumns read_back(const RawBuffer& blob) {
  auto r = surface_archive::read_surface_result(blob.span(), {});
  EXPECT_TRUE(r.ok()) << r.error().message();
  return std::get<SurfaceResultColumns>(std::move(r).value());
}

std::string refusal(const SurfaceJoin& j) {
  auto r = encode_surface_columns_blob(j, std::nullopt);
  EXPECT_FALSE(r.ok());
  return r.ok() ? std::string() : r.error().message();
}

// A frame written into bytes of the caller's own, as the host's bytes object takes it; `refuse`
// makes the allocation fail.
struct VectorOutput final : binary_frame::FrameOutput {
  std::span<std::uint8_t> place(std::size_t n) override {
    if (refuse) return {};
    bytes.assign(n, 0xCD);  // not zero: every byte the writer leaves unwritten shows
    return bytes;
  }
  std::vector<std::uint8_t> bytes;
  bool refuse = false;
};

std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

template <class T>
std::vector<std::uint8_t> bytes_of_column(const std::vector<T>& v) {
  return bytes_of({reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)});
}

TEST(SurfaceColumnsBlob, BorrowedValuesAndPlacedFramesMatchTheOwnedPaths) {
  // Each dtype with a cell that holds no value (f16 NaNs of both signs, f32 / f64 NaN, an i16
  // clear bit), 3 cells: the frame written in place from a borrowed column is the owned
  // writer's byte for byte, and the value column a blob read leaves in the frame is written out
  // as the read would have copied it.
  const std::uint16_t half_nan = 0x7E01, negative_half_nan = 0xFC01;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const SurfaceValues columns[] = {F16Values{{0x3C00, half_nan, negative_half_nan}}, F32Values{{1.5f, kNaNf, -2.0f}},
                                   I16Values{{250, -7, 12}, {0b101}, 100}, F64Values{{nan, 0.25, -0.0}}};
  for (const SurfaceValues& values : columns) {
    SurfaceJoin j = two_surfaces();
    j.values = values;
    auto owned = encode_surface_columns_blob(j, "k");
    ASSERT_TRUE(owned.ok()) << owned.error().message();
    VectorOutput out;
    j.values = F64Values{};  // never read: the borrowed column stands in for it
    ASSERT_TRUE(encode_surface_columns_blob(std::move(j), surface_archive::surface_values_view(values), "k", out).ok());
    EXPECT_EQ(out.bytes, bytes_of(owned.value().span())) << values.index();

    auto copied = surface_join::join_columns_blob(owned.value().span());
    auto in_frame = surface_join::join_columns_blob(owned.value().span(), true);
    ASSERT_TRUE(copied.ok() && in_frame.ok());
    ASSERT_FALSE(copied.value().values_in_frame.has_value());
    ASSERT_TRUE(in_frame.value().values_in_frame.has_value());
    const surface_archive::FrameValueColumn& c = *in_frame.value().values_in_frame;
    EXPECT_EQ(surface_archive::frame_values_dtype(c), surface_values_dtype(copied.value().join.values));
    EXPECT_EQ(surface_values_count(in_frame.value().join.values), 0u);
    std::vector<std::uint8_t> written(c.cells * binary_frame::dtype_width(c.values.dtype), 0xCD);
    surface_archive::write_frame_values(c, written);
    std::visit([&](const auto& v) { EXPECT_EQ(written, bytes_of_column(v.values)) << values.index(); },
               copied.value().join.values);
    if (const auto* i16 = std::get_if<I16Values>(&copied.value().join.values)) {
      EXPECT_EQ(bytes_of(c.validity.first(1)), i16->valid);
      EXPECT_EQ(c.divisor, 100u);
    }
    // Everything else of the join is the same either way.
    EXPECT_EQ(in_frame.value().join.id_text, copied.value().join.id_text);
    EXPECT_EQ(in_frame.value().join.cell_offsets, copied.value().join.cell_offsets);
    EXPECT_EQ(in_frame.value().layout_key, copied.value().layout_key);
  }
}

TEST(SurfaceColumnsBlob, PlacedFrameRefusalsKeepTheirOrder) {
  // Output bytes that cannot be had are the writer's own refusal, and only once the frame's
  // checks pass: a row refusal comes first, as it does with a buffer of the writer's own.
  VectorOutput out;
  out.refuse = true;
  SurfaceJoin j = two_surfaces();
  const surface_archive::SurfaceValuesView view = surface_archive::surface_values_view(j.values);
  auto r = encode_surface_columns_blob(SurfaceJoin(j), view, std::nullopt, out);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message().find("allocation"), std::string::npos) << r.error().message();
  j.grid_size[0] = 0;
  r = encode_surface_columns_blob(SurfaceJoin(j), view, std::nullopt, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "surface a grid-size must be positive");
  out.refuse = false;
  r = encode_surface_columns_blob(SurfaceJoin(j), view, std::nullopt, out);
  EXPECT_EQ(r.ok() ? std::string() : r.error().message(), "surface a grid-size must be positive");
  // The self-check reads the frame's own value section: an infinite cell is refused as before.
  j = two_surfaces();
  j.values = F16Values{{0x3C00, 0x7C00, 0}};
  const std::string owned = refusal(j);
  EXPECT_EQ(owned, "binary surface result is invalid: a valid numeric result value is not finite");
  r = encode_surface_columns_blob(SurfaceJoin(j), surface_archive::surface_values_view(j.values), std::nullopt, out);
  EXPECT_EQ(r.ok() ? std::string() : r.error().message(), owned);
}

TEST(SurfaceColumnsBlob, RootFieldsAndColumnsReadBack) {
  SurfaceJoin j = two_surfaces();
  j.min_legend = -1.5;
  j.max_legend = std::numeric_limits<double>::infinity();
  j.sensor_count = 18446744073709551615u;
  auto doc = json::parse(R"({"buildings":{"b1":{"area":1,"mean":null,"peak":2.5}}})");
  ASSERT_TRUE(doc.ok());
  const auto members = doc.value().root().members();
  std::vector<json::Member> groups(members.begin(), members.end());
  ASSERT_TRUE(area_surface::accumulate_aggregates(j.aggregates, groups, "e").ok());

  EXPECT_EQ(blob_root_json(j, "k\"1"),
            R"({"min-legend":-1.5,"max-legend":null,"sensor-count":18446744073709551615,)"
            R"("aggregates":{"buildings":{"b1":{"area":1,"mean":null,"peak":2.5}}},"layout-key":"k\"1"})");
  auto blob = encode_surface_columns_blob(j, "k\"1");
  ASSERT_TRUE(blob.ok()) << blob.error().message();
  const SurfaceResultColumns c = read_back(blob.value());
  EXPECT_EQ(c.ids, (std::vector<std::string>{"a", "\xC3\xA9"}));
  EXPECT_EQ(c.origin[1], (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(c.nu, j.nu);
  EXPECT_EQ(c.value_offsets, (std::vector<std::uint32_t>{0, 2, 3}));
  const auto& v = std::get<I16Values>(c.values);
  EXPECT_EQ(v.divisor, 100u);
  EXPECT_EQ(v.values, (std::vector<std::int16_t>{250, 0, 12}));
  EXPECT_EQ(c.cell_area_state, (std::vector<std::uint8_t>{2, 0}));
  EXPECT_EQ(c.cell_area[0], 0.5f);
  // The root read back carries the attributes, the building rows as `aggregates`.
  auto root = json::parse(c.root_json);
  ASSERT_TRUE(root.ok());
  EXPECT_EQ(root.value().root().find("layout-key")->as_string(), "k\"1");
  EXPECT_TRUE(root.value().root().find("max-legend")->is_null());
  EXPECT_TRUE(root.value().root().find("aggregates")->find("buildings")->find("b1").has_value());
}

TEST(SurfaceColumnsBlob, NoSurfacesAndNoKey) {
  SurfaceJoin j;
  j.values = F32Values{};
  EXPECT_EQ(blob_root_json(j, std::nullopt),
            R"({"min-legend":0.0,"max-legend":0.0,"sensor-count":0,"aggregates":{"buildings":{}}})");
  auto blob = encode_surface_columns_blob(j, std::nullopt);
  ASSERT_TRUE(blob.ok()) << blob.error().message();
  EXPECT_TRUE(read_back(blob.value()).ids.empty());
}

TEST(SurfaceColumnsBlob, RefusalsBeforeAnythingIsCopied) {
  struct Case {
    const char* what;
    void (*edit)(SurfaceJoin&);
    const char* message;
  };
  const Case cases[] = {
      {"extras first", [](SurfaceJoin& j) { j.extras.push_back({1, "{}"}); j.origin.clear(); },
       "columns carry extra surface fields; a values blob has no place for them"},
      {"one id short", [](SurfaceJoin& j) { j.id_offsets.pop_back(); }, "column `ids` has 1 entries, expected 2"},
      {"an id too many", [](SurfaceJoin& j) { j.id_offsets.push_back(3); }, "column `ids` has 3 entries, expected 2"},
      {"no ends", [](SurfaceJoin& j) { j.id_offsets = {0}; }, "column `ids` has 0 entries, expected 2"},
      {"ends not from 0", [](SurfaceJoin& j) { j.id_offsets = {1, 1, 3}; }, "column `ids` has 0 entries, expected 2"},
      {"an end decreasing", [](SurfaceJoin& j) { j.id_offsets = {0, 1, 0}; }, "column `ids` has 1 entries, expected 2"},
      {"an end inside a character", [](SurfaceJoin& j) { j.id_offsets = {0, 2, 3}; },
       "column `ids` has 0 entries, expected 2"},
      {"an end past the text", [](SurfaceJoin& j) { j.id_offsets = {0, 1, 4}; }, "column `ids` has 1 entries, expected 2"},
      {"origin", [](SurfaceJoin& j) { j.origin.pop_back(); }, "column `origin` has 5 entries, expected 6"},
      {"v_axis", [](SurfaceJoin& j) { j.v_axis.resize(3); }, "column `v_axis` has 3 entries, expected 6"},
      {"peak", [](SurfaceJoin& j) { j.peak.pop_back(); }, "column `peak` has 1 entries, expected 2"},
      {"nv", [](SurfaceJoin& j) { j.nv.clear(); }, "column `nv` has 0 entries, expected 2"},
      {"states", [](SurfaceJoin& j) { j.cell_area_state.pop_back(); }, "column `cell_area_state` has 1 entries, expected 2"},
      {"bitmap", [](SurfaceJoin& j) { std::get<I16Values>(j.values).valid.clear(); },
       "column `valid` has 0 entries, expected 1"},
      {"cell areas under state 2", [](SurfaceJoin& j) { j.cell_area.pop_back(); },
       "column `cell_area` has 2 entries, expected 3"},
      {"state 3", [](SurfaceJoin& j) { j.cell_area_state = {0, 3}; }, "cell-area state 3 is not 0, 1 or 2"},
      {"state 1", [](SurfaceJoin& j) { j.cell_area_state = {0, 1}; },
       "surface \xC3\xA9 cell-area is null; surface schema 2 carries an array or nothing"},
  };
  for (const Case& c : cases) {
    SurfaceJoin j = two_surfaces();
    c.edit(j);
    EXPECT_EQ(refusal(j), c.message) << c.what;
  }
}

TEST(SurfaceColumnsBlob, LengthsTheWriterNeverReads) {
  // Longer per-surface columns, cell areas that are never read (no state 2) and offsets that
  // are not stored all write the same blob.
  SurfaceJoin j = two_surfaces();
  j.cell_area_state = {0, 0};
  auto plain = encode_surface_columns_blob(j, std::nullopt);
  ASSERT_TRUE(plain.ok()) << plain.error().message();
  j.cell_area.clear();
  j.cell_offsets = {7};
  j.grid_size.push_back(9);
  j.u_axis.insert(j.u_axis.end(), {1, 1, 1});
  std::get<I16Values>(j.values).valid.push_back(0xFF);
  auto loose = encode_surface_columns_blob(j, std::nullopt);
  ASSERT_TRUE(loose.ok()) << loose.error().message();
  EXPECT_EQ(std::vector<std::uint8_t>(plain.value().span().begin(), plain.value().span().end()),
            std::vector<std::uint8_t>(loose.value().span().begin(), loose.value().span().end()));
}

TEST(SurfaceColumnsBlob, RowsTheFrameRouteRefusesAreRefused) {
  // A NaN area or a grid size of 0 would be a blob that reads back only as an error.
  SurfaceJoin j = two_surfaces();
  j.area[1] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(refusal(j), "surface \xC3\xA9 area must be a finite number");
  j = two_surfaces();
  j.grid_size[0] = 0;
  EXPECT_EQ(refusal(j), "surface a grid-size must be positive");
}

}  // namespace
}  // namespace om::surface_columns_blob
