/*
 * Tests drop_to_grade and translate_meshes. drop_to_grade lowers each mesh in a packed f64
 * coordinate buffer until its lowest finite z is zero, and reports the amount removed from each
 * mesh. translate_meshes shifts the coordinates of a JSON mesh list and rewrites each entry as
 * mesh_id, coordinates and indices. The drop helper turns doubles into the byte buffers and back.
 * The file also checks the refusals, and that a sequential run and a parallel run give identical
 * bytes and removals.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "convert/mesh_shift.h"

namespace om::convert {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Dropped {
  std::vector<double> values;
  std::vector<double> removed;
};

// Copies the doubles into a byte buffer, eight bytes each, runs drop_to_grade into a separate
// buffer, and copies the result back. The memcpy calls are skipped on empty input, whose data()
// may be null.
Result<Dropped, MeshShiftError> drop(const std::vector<double>& v,
                                     const std::vector<std::uint32_t>& offsets) {
  std::vector<std::uint8_t> in(v.size() * 8), out(in.size());
  if (!v.empty()) std::memcpy(in.data(), v.data(), in.size());
  auto r = drop_to_grade(in, offsets, out);
  if (!r) return fail(std::move(r).error());
  Dropped d{std::vector<double>(v.size()), std::move(r).value()};
  if (!v.empty()) std::memcpy(d.values.data(), out.data(), out.size());
  return d;
}

// The offsets {0,6,12,18,18,21} give five meshes. Mesh 0 has z values 12.5 and 20, so 12.5 is
// removed and 20 becomes 7.5. Mesh 1 uses -3, its only finite z, and its NaN stays NaN. Mesh 3 is
// empty and mesh 4 has only NaN; both report 0.
TEST(DropToGrade, ShiftsEachMeshByItsOwnLowestZ) {
  const auto d = drop({0, 0, 12.5, 1, 1, 20,  /* mesh 0 */
                       5, 5, -3, 6, 6, kNaN,  /* mesh 1 */
                       7, 7, 0, 8, 8, 4,      /* mesh 2, at grade */
                       9, 9, kNaN},           /* mesh 4, all NaN; mesh 3 empty */
                      {0, 6, 12, 18, 18, 21})
                    .value();
  EXPECT_EQ(d.removed, (std::vector<double>{12.5, -3.0, 0.0, 0.0, 0.0}));
  EXPECT_EQ(d.values[2], 0.0);
  EXPECT_EQ(d.values[5], 7.5);
  EXPECT_EQ(d.values[8], 0.0);
  EXPECT_TRUE(std::isnan(d.values[11]));
  EXPECT_EQ(d.values[17], 4.0);
  EXPECT_TRUE(std::isnan(d.values[20]));
}

TEST(DropToGrade, ValuesBeforeTheFirstOffsetPassThrough) {
  // The value 100 lies before offset 1 and is not touched. The mesh from 1 to 4 has z = 5 at index
  // 3, which drops to 0.
  const auto d = drop({100, 1, 1, 5}, {1, 4}).value();
  EXPECT_EQ(d.values, (std::vector<double>{100, 1, 1, 0}));
  EXPECT_EQ(d.removed, (std::vector<double>{5}));
}

TEST(DropToGrade, Refusals) {
  // Three offsets describe two meshes. The count comes from the offsets, whatever the buffer
  // holds. Empty offsets describe no mesh and are refused, but {0} alone describes zero meshes and
  // passes.
  EXPECT_EQ(drop({1, 2, 3}, {0, 6, 3}).error().message(),
            "geometry group offsets must ascend and end at the coordinate count (2 meshes "
            "described, 3 coordinate values in the buffer)");
  EXPECT_EQ(drop({1, 2, 3, 4}, {0, 3, 4}).error().message(),
            "coordinates length 1 is not a multiple of 3");
  EXPECT_EQ(drop({}, {}).error().message(),
            "geometry group offsets must ascend and end at the coordinate count (0 meshes "
            "described, 0 coordinate values in the buffer)");
  std::vector<std::uint8_t> twelve(12), out(12);
  // Twelve bytes are not a whole number of eight-byte values.
  EXPECT_EQ(drop_to_grade(twelve, std::vector<std::uint32_t>{0}, out).error().message(),
            "the coordinate buffer must be whole little-endian f64 values, got 12 bytes");
  EXPECT_TRUE(drop({}, {0}).value().removed.empty());
}

TEST(TranslateMeshes, ShapesAndRefusals) {
  EXPECT_EQ(translate_meshes("[]", 0, 0, 0, 0).value(), "[]");
  EXPECT_EQ(translate_meshes("[7]", 0, 0, 1, 1).value(),
            R"([{"mesh_id":0,"coordinates":[],"indices":[]}])");
  // Traced: x 1 + 15 - 10 = 6 and y 2 + 18 - 20 = 0, while z is unchanged. The extra field is
  // dropped and a null indices is kept. The bare 7 above becomes mesh_id 0 with empty arrays.
  EXPECT_EQ(translate_meshes(R"([{"mesh_id":"a","indices":null,"x":1,"coordinates":[1,2,3]}])",
                             10, 20, 15, 18)
                .value(),
            R"([{"mesh_id":"a","coordinates":[6.0,0.0,3.0],"indices":null}])");
  // Mesh 0 with no coordinates passes. Mesh 1 fails, so mesh 2 is never checked.
  EXPECT_EQ(translate_meshes(R"([{"coordinates":[]},{"coordinates":[1,2,3,4,5]},{}])", 0, 0, 0, 0)
                .error()
                .message(),
            "mesh 1: coordinates length not divisible by 3");
  EXPECT_EQ(translate_meshes(R"([{"coordinates":{}}])", 0, 0, 0, 0).error().message(),
            "mesh 0: coordinates is not an array");
  EXPECT_EQ(translate_meshes(R"([{"coordinates":[1,"2",3]}])", 0, 0, 0, 0).error().message(),
            "mesh 0: non-numeric coordinate");
  const auto not_list = translate_meshes("{}", 0, 0, 0, 0);
  EXPECT_NE(not_list.error().message().find("expected a sequence at line 1"), std::string::npos)
      << not_list.error().message();
  EXPECT_NE(translate_meshes("[1,", 0, 0, 0, 0).error().message().find(" at line 1 column 3"),
            std::string::npos);
}

}  // namespace
}  // namespace om::convert

namespace om::convert {
namespace {

TEST(DropToGrade, SameBytesOnOneThreadAndMany) {
  std::vector<double> v;
  std::vector<std::uint32_t> offsets{0};
  // Each mesh holds 3 × (m % 7) values, so every seventh mesh is empty. The z values run from -20
  // to 80, so many meshes are raised rather than lowered.
  for (std::uint32_t m = 0; m < 20000; ++m) {
    for (std::uint32_t k = 0; k < 3 * (m % 7); ++k) v.push_back(static_cast<double>((m * 31 + k * 7) % 101) - 20);
    offsets.push_back(static_cast<std::uint32_t>(v.size()));
  }
  std::vector<std::uint8_t> in(v.size() * 8), one(in.size()), many(in.size());
  std::memcpy(in.data(), v.data(), in.size());
  const auto r1 = drop_to_grade(in, offsets, one, ExecutionPolicy::Sequential).value();
  const auto rn = drop_to_grade(in, offsets, many, ExecutionPolicy::Parallel).value();
  EXPECT_EQ(one, many);
  EXPECT_EQ(r1, rn);
}

}  // namespace
}  // namespace om::convert
