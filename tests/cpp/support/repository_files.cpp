#include "support/repository_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace om::test_files {

// The one object of the test binary that holds the source folder's absolute path (tests/
// CMakeLists.txt defines it for this file alone), so every other test object is the same in any
// clone and a fresh clone reuses them from ccache.
std::filesystem::path repository_root() { return OMBRIVAL_SOURCE_DIR; }

std::filesystem::path data_folder() { return repository_root() / "tests" / "data"; }

std::string read_data_file(const std::string& relative) {
  const std::filesystem::path path = data_folder() / relative;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace om::test_files
