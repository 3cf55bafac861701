// Facade layouts inside the kernel: the frame-key check the claim check keeps out of the host's
// reach, seating, and the export writer's elision, refusals and thread independence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/parallel.h"
#include "facade_layout/facade_layout.h"
#include "facade_layout/facade_layout_export_io.h"
#include "facade_layout/facade_layout_export_tris.h"
#include "facade_layout/facade_layout_jobs.h"
#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "support/fault_seam.h"
#include "terrain/terrain_sampler.h"
#include "wire/mesh_blobs.h"

namespace om::facade_layout {
namespace {

using synthesis::FacadeLayout;
using synthesis::FacadeLayoutJob;
using synthesis::SurfaceFrame;

// One job whose frames are 3 × 3 vertical grids, every cell holding a sensor at its centre with
// the frame normal, area 1 and its derived triangles: the fully elided case.
FacadeLayoutJob grid_job(std::size_t frames, bool tris = true) {
  // Cell c of frame f becomes sensor 9·f + c, since sensors are appended in cell order and s
  // counts the doubles already in points in threes. The normal (0, −1, 0) is u_axis × v_axis, so
  // every cell's normal equals its frame's.
  FacadeLayoutJob job;
  job.job_id = "j";
  auto& b = job.buffers;
  b.sensor_layout_hash = std::string(64, 'a');
  b.cell_area.emplace();
  if (tris) {
    b.cell_tris.emplace();
    // cell_tris_offsets starts as {0}, and each cell then appends the running end of cell_tris, so
    // sensor s's triangles lie between offsets[s] and offsets[s + 1] and the vector ends one
    // longer than the sensor count.
    b.cell_tris_offsets.emplace(1, 0);
  }
  for (std::size_t f = 0; f < frames; ++f) {
    SurfaceFrame fr;
    // Keys b/0, b/1, … stay unique within one job, which check_frame_keys requires across the
    // whole layout.
    fr.key = "b/" + std::to_string(f);
    fr.origin = {0.1 * static_cast<double>(f), 0.0, 0.0};
    fr.u_axis = {1, 0, 0};
    fr.v_axis = {0, 0, 1};
    fr.grid_size = 1.0;
    fr.nu = 3;
    fr.nv = 3;
    // Six values are one triangle of (u, v) pairs in cell units, covering the 3 × 3 grid.
    fr.outline = {0, 0, 3, 0, 3, 3};
    for (std::uint32_t c = 0; c < 9; ++c) {
      const std::uint32_t s = static_cast<std::uint32_t>(b.points.size() / 3);
      fr.cells.push_back(s);
      // The sensor is put where the export itself computes the centre, so its position matches
      // what the writer derives for the cell.
      const Vec3 centre = export_cell_centre(fr, c / 3, c % 3);
      b.points.insert(b.points.end(), centre.begin(), centre.end());
      b.normals.insert(b.normals.end(), {0.0, -1.0, 0.0});
      b.cell_area->push_back(1.0f);
      if (tris) {
        const auto d = derived_cell_triangles(fr, centre);
        b.cell_tris->insert(b.cell_tris->end(), d.begin(), d.end());
        b.cell_tris_offsets->push_back(static_cast<std::uint32_t>(b.cell_tris->size()));
      }
    }
    b.frames.push_back(std::move(fr));
  }
  return job;
}

FacadeLayout layout_of(std::vector<FacadeLayoutJob> jobs, double offset = 0.0) {
  FacadeLayout l;
  l.layout_key = std::string(64, '0');
  l.surfgrid_version = 7;
  l.core_version = "0.4.0";
  l.synth_params = {"facades", 1.0, offset, 1000, true, 0.05, true, 7, "auto"};
  l.jobs = std::move(jobs);
  return l;
}

// The payload is inflated from the encoded bytes after the first 9, so sizes compare uncompressed
// and do not depend on how well deflate packs them.
std::vector<std::uint8_t> payload_of(const FacadeLayout& l) {
  auto bytes = encode_facade_layout(l);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
  auto p = inflate_payload(std::span(bytes.value()).subspan(9), kExportMaxPayload);
  EXPECT_TRUE(p);
  return std::vector<std::uint8_t>(p.value().span().begin(), p.value().span().end());
}

// Returns an empty string if encoding unexpectedly succeeds, so a caller's EXPECT_EQ against a
// message also fails.
std::string refusal(const FacadeLayout& l) {
  auto bytes = encode_facade_layout(l);
  EXPECT_FALSE(bytes);
  return bytes ? std::string() : bytes.error();
}

TEST(FacadeLayoutRebuild, DuplicateFrameKeyNamesTheSecondJob) {
  // Job 0 holds b/0 and b/1, and jobs 1 and 2 each start with b/0; renaming those to x/9 and y/9
  // leaves every key unique. The clash that follows is reported at job third, where x/9 is met the
  // second time.
  std::vector<FacadeLayoutJob> jobs{grid_job(2), grid_job(1), grid_job(1)};
  jobs[1].job_id = "second";
  jobs[2].job_id = "third";
  jobs[1].buffers.frames[0].key = "x/9";
  jobs[2].buffers.frames[0].key = "y/9";
  EXPECT_TRUE(check_frame_keys(jobs));
  jobs[2].buffers.frames[0].key = "x/9";
  auto r = check_frame_keys(jobs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "synthesize_facade_layout: duplicate frame key x/9 (job third) -- attachValues/attach_values join by "
            "frame key and require it unique across the whole layout");
}

struct Seat {
  // A 100 m square at z = −5 in two triangles, so the terrain height is −5 anywhere within ±50 m
  // of the origin.
  std::vector<double> coords{-50, -50, -5, 50, -50, -5, 50, 50, -5, -50, 50, -5};
  std::vector<std::uint32_t> idx{0, 1, 2, 0, 2, 3};
  terrain::TerrainSampler sampler = *terrain::build_terrain_sampler(coords, idx);
};

std::vector<json::Member> members(const json::Document& d) {
  std::vector<json::Member> out;
  for (const json::Member m : d.root().members()) out.push_back(m);
  return out;
}

TEST(FacadeLayoutSeating, OrderFormsAndRefusals) {
  const Seat seat;
  const std::string tri = R"({"coordinates":[0,0,0,1,0,0,0,1,1],"indices":[0,1,2],"id":"m"})";
  // Members are given as b, a, B but come out as B, a, b, sorted by byte value with upper case
  // first.
  const std::string text = R"({"b":)" + tri + R"(,"a":)" + tri + R"(,"B":)" + tri + "}";
  const auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  const auto ms = members(doc.value());
  // nothing seated without a sampler or without the switch
  EXPECT_FALSE(seat_geometries_on_terrain(ms, nullptr, true).value());
  EXPECT_FALSE(seat_geometries_on_terrain(ms, &seat.sampler, false).value());
  auto seated = seat_geometries_on_terrain(ms, &seat.sampler, true);
  ASSERT_TRUE(seated) << seated.error();
  ASSERT_TRUE(seated.value());
  // seated 0.5 m into the ground (the skirt depth); "id" is not carried over
  const std::string mesh = R"({"coordinates":[0.0,0.0,-5.5,1.0,0.0,-5.5,0.0,1.0,-4.5],"indices":[0,1,2]})";
  EXPECT_EQ(json::compact_text(seated.value()->document.root()),
            R"({"B":)" + mesh + R"(,"a":)" + mesh + R"(,"b":)" + mesh + "}");
  // binary arms come out as textual members
  const std::string bin_text = R"({"x":{"coordinates_bin":")" + wire::pack_coordinates_text(std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 1}).value() +
                               R"(","indices_bin":")" + wire::pack_indices_text(std::vector<std::uint32_t>{0, 1, 2}).value() + R"("}})";
  const auto bin = json::parse(bin_text);
  ASSERT_TRUE(bin);
  // Packed coordinates and indices give the same textual mesh as the plain arrays.
  auto from_bin = seat_geometries_on_terrain(members(bin.value()), &seat.sampler, true);
  ASSERT_TRUE(from_bin && from_bin.value());
  EXPECT_EQ(json::compact_text(from_bin.value()->document.root()), R"({"x":)" + mesh + "}");
  // an empty object gives a new, empty object
  auto none = seat_geometries_on_terrain({}, &seat.sampler, true);
  ASSERT_TRUE(none && none.value());
  EXPECT_EQ(none.value()->members.size(), 0u);
  // the first bad id in sorted order, named plain
  const std::string bad_text = R"({"z":{"coordinates":[0,0,0],"indices":[0,0,7]},"y":{"coordinates":[0,0,0],)"
                               R"("indices":[0,0,5]},"ok":)" + tri + "}";
  const auto bad = json::parse(bad_text);
  auto refused = seat_geometries_on_terrain(members(bad.value()), &seat.sampler, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "geometry y: index 5 out of range: the mesh has 1 vertices");
}

TEST(FacadeLayoutExport, FullyElidedCellsCostSevenBytes) {
  const auto one = payload_of(layout_of({grid_job(1)}));
  // 124 + 3 + 2 + 12 = 141 bytes of frame record, plus 9 × 7 = 63 for the cells, gives 204.
  const auto two = payload_of(layout_of({grid_job(2)}));
  // a second frame: its record (124 bytes at least, a key of 3 bytes, 2 bitmap bytes, one outline
  // triangle of 12 bytes) and 9 bare cells
  EXPECT_EQ(two.size() - one.size(), (124u + 3u + 2u + 12u) + 9u * 7u);
}

TEST(FacadeLayoutExport, OneUlpStoresTheNormalOrTheTriangles) {
  const std::size_t base = payload_of(layout_of({grid_job(1)})).size();
  auto normal = grid_job(1);
  // Sensor 4's normal z moves one ulp above zero, so it no longer equals the frame normal and the
  // payload grows by exactly 24 bytes.
  normal.buffers.normals[3 * 4 + 2] = std::nextafter(0.0, 1.0);
  EXPECT_EQ(payload_of(layout_of({normal})).size(), base + 24);
  auto tris = grid_job(1);
  // One float inside a cell's derived triangles moves one ulp up, so that cell no longer matches
  // its derivation and the payload grows by 4 + 36 = 40 bytes.
  float& v = (*tris.buffers.cell_tris)[18 * 4 + 5];
  v = std::nextafter(v, 10.0f);
  EXPECT_EQ(payload_of(layout_of({tris})).size(), base + 4 + 6 * 6);
  auto area = grid_job(1);
  (*area.buffers.cell_area)[2] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(payload_of(layout_of({area})).size(), base + 4);
  // the normal of the first present cell is the frame's
  auto first = grid_job(1);
  // All nine normals become (0.5, −1, 0). The first cell sets the frame's normal to that value,
  // every later cell matches it, and nothing is added.
  for (std::size_t s = 0; s < 9; ++s) first.buffers.normals[3 * s] = 0.5;
  EXPECT_EQ(payload_of(layout_of({first})).size(), base);
}

TEST(FacadeLayoutExport, OutlineEdgesOfATenCellFrame) {
  auto job = grid_job(1, false);
  auto& fr = job.buffers.frames[0];
  fr.nu = 10;
  fr.nv = 1;
  // Ten cells in one row, with only cell 0 holding a sensor and the other nine marked 0xFFFFFFFF.
  fr.cells.assign(10, 0xFFFFFFFFu);
  fr.cells[0] = 0;
  job.buffers.points.resize(3);
  job.buffers.normals.resize(3);
  job.buffers.points = {-4.5 + 4.5, 0.0, 0.0};
  {
    const Vec3 c = export_cell_centre(fr, 0, 0);
    job.buffers.points = {c[0], c[1], c[2]};
  }
  job.buffers.cell_area->resize(1);
  fr.outline = {-0.00005f, 0, 10.00005f, 0, 10, 1};
  const auto p = payload_of(layout_of({job}));
  // the outline values are the last 12 bytes of the frame record, before the 7-byte cell
  const std::size_t at = p.size() - 7 - 12;
  // The outline values pass −0.00005 and 10.00005, slightly outside [0, 10], and are stored as 0
  // and 65535, the ends of the 16-bit range.
  EXPECT_EQ(p[at] | (p[at + 1] << 8), 0);
  EXPECT_EQ(p[at + 4] | (p[at + 5] << 8), 65535);
  // −0.001 is too far outside and is refused; the message prints the float widened to a double.
  fr.outline[0] = -0.001f;
  EXPECT_EQ(refusal(layout_of({job})), "facade layout export: frame b/0 outline coordinate " +
                                           std::string("-0.0010000000474974513") + " is outside the frame (extent 10 cells)");
  fr.outline = {0, 0, 1, 0, 1};
  EXPECT_EQ(refusal(layout_of({job})), "facade layout export: frame b/0 outline has 5 values, not whole triangles");
}

TEST(FacadeLayoutExport, WriterRefusals) {
  // a sensor 0.75 g + |offset| + 0.2 from its cell centre
  auto far = grid_job(1);
  far.buffers.points[3 * 4 + 1] += 0.75 + 0.5 + 0.2;
  // The three messages here fit a bound of 0.75·g + |offset| + 0.1: 0.75 + 0.5 + 0.1 = 1.35
  // against the 1.45 m offset, 0.85 with no offset, and −0.65 for grid size −1.
  EXPECT_EQ(refusal(layout_of({far}, -0.5)),
            "facade layout export: a cell vertex is 1.450 m from its cell centre, past the +-1.350 m this frame's "
            "grid size can store");
  auto nan = grid_job(1);
  // A NaN coordinate makes the distance NaN, which is refused like a distance past the bound.
  nan.buffers.points[0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(refusal(layout_of({nan})),
            "facade layout export: a cell vertex is nan m from its cell centre, past the +-0.850 m this frame's grid "
            "size can store");
  auto bound = grid_job(1);
  bound.buffers.frames[0].grid_size = -1.0;
  EXPECT_EQ(refusal(layout_of({bound})),
            "facade layout export: a frame's quantization bound (-0.65) is not a usable positive number "
            "(grid_size=-1, offset=0)");
  // a frame without sensors but with a zero dimension would be refused by the reader
  auto empty = grid_job(1);
  // A default frame with no cells, given nu = 0.
  SurfaceFrame z;
  z.key = "z/0";
  z.nu = 0;
  z.nv = 4;
  empty.buffers.frames.push_back(z);
  EXPECT_EQ(refusal(layout_of({empty})), "facade layout export: frame z/0 has a zero dimension (nu=0, nv=4)");
}

TEST(FacadeLayoutExport, BytesDoNotDependOnThreads) {
  const FacadeLayout l = layout_of({grid_job(64)});
  std::vector<std::uint8_t> one, many;
  {
    ThreadLimit limit(1);
    // The same 64-frame layout encoded under a one-thread limit and with no limit must give
    // identical bytes.
    one = encode_facade_layout(l).value();
  }
  many = encode_facade_layout(l).value();
  EXPECT_EQ(one, many);
  auto bad = grid_job(70);
  // Frames 65 and 66 are both bad; the refusal names b/65, the earlier frame, and not whichever
  // fault is met first.
  bad.buffers.frames[65].outline.pop_back();
  bad.buffers.frames[66].grid_size = std::numeric_limits<double>::infinity();
  EXPECT_EQ(refusal(layout_of({bad})), "facade layout export: frame b/65 outline has 5 values, not whole triangles");
}

TEST(FacadeLayoutExport, ReadBackRegeneratesBitForBit) {
  const FacadeLayout l = layout_of({grid_job(3)}, 0.25);
  auto back = decode_facade_layout(encode_facade_layout(l).value());
  ASSERT_TRUE(back) << back.error();
  const auto& a = l.jobs[0].buffers;
  const auto& b = back.value().jobs[0].buffers;
  EXPECT_EQ(*a.cell_tris, *b.cell_tris);
  EXPECT_EQ(*a.cell_tris_offsets, *b.cell_tris_offsets);
  EXPECT_EQ(a.normals, b.normals);
  EXPECT_EQ(*a.cell_area, *b.cell_area);
  // Points are compared exactly, as doubles, after a round trip with a 0.25 offset.
  for (std::size_t i = 0; i < a.points.size(); ++i) EXPECT_EQ(a.points[i], b.points[i]);
}

TEST(FacadeLayoutExport, APayloadDeflateThatFailsIsAnInternalFault) {
  const std::vector<std::uint8_t> payload(4096, 3);
  // Each seam must raise std::logic_error. A std::bad_alloc, or no exception at all, fails the
  // test.
  for (const FaultSeam seam : {FaultSeam::ZlibStart, FaultSeam::DeflateFinish}) {
    testing::FaultSeamOn on(seam);
    std::vector<std::uint8_t> out;
    try {
      compress_payload(payload, out);
      ADD_FAILURE() << "no fault";
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "an internal fault read as a failed allocation";
    } catch (const std::logic_error&) {
    }
  }
  // With no seam armed, the same payload deflates and inflates back byte for byte.
  std::vector<std::uint8_t> out;
  compress_payload(payload, out);
  const auto back = inflate_payload(out, payload.size());
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back.value().size(), payload.size());
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), back.value().data()));
}

}  // namespace
}  // namespace om::facade_layout
