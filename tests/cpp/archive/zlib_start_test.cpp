// Starting a zlib stream: only zlib's own memory answer is a failed allocation; every other
// answer is an internal fault, which must never read as std::bad_alloc (the host would call it a
// MemoryError that a retry may cure).

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/deflate.h"
#include "archive/zlib_start.h"
#include "support/fault_seam.h"

namespace om::archive {
namespace {

// The exception a start with this answer throws, by kind: "none", "bad_alloc", "internal".
std::string thrown(int answer) {
  try {
    start_zlib_stream([&] { return answer; });
    return "none";
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (const std::logic_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "internal error: a zlib stream did not start (zlib code " + std::to_string(answer) + ")");
    return "internal";
  }
}

TEST(ZlibStart, OnlyZlibsMemoryAnswerIsAFailedAllocation) {
  EXPECT_EQ(thrown(Z_OK), "none");
  EXPECT_EQ(thrown(Z_MEM_ERROR), "bad_alloc");
  for (const int answer : {Z_STREAM_ERROR, Z_VERSION_ERROR, Z_DATA_ERROR, Z_BUF_ERROR, Z_ERRNO}) {
    EXPECT_EQ(thrown(answer), "internal") << answer;
  }
}

TEST(ZlibStart, TheSeamMakesTheDeflaterMeetAnInternalFault) {
  const std::vector<std::uint8_t> data(1000, 7);
  {
    testing::FaultSeamOn seam(FaultSeam::ZlibStart);
    bool called = false;
    EXPECT_THROW(start_zlib_stream([&] { called = true; return Z_OK; }), std::logic_error);
    EXPECT_FALSE(called);
    try {
      (void)deflate_raw_level1(data);
      ADD_FAILURE() << "the deflater started";
    } catch (const std::bad_alloc&) {
      ADD_FAILURE() << "an internal fault read as a failed allocation";
    } catch (const std::logic_error&) {
    }
  }
  EXPECT_FALSE(deflate_raw_level1(data).empty());
}

}  // namespace
}  // namespace om::archive
