#pragma once
// Files the C++ tests read from the repository: the real files of tests/data (carried with their
// licences, see tests/data/README.md) and the tests' own fixtures. Nothing outside the repository
// is read, and a file that cannot be read fails the test that asked for it, never skips it.

#include <filesystem>
#include <string>

namespace om::test_files {

// The repository's root folder (this source tree).
std::filesystem::path repository_root();

// tests/data, the folder of the real files.
std::filesystem::path data_folder();

// The bytes of a file given relative to tests/data ("osm/buildings.geojson"); a file that cannot
// be read is a test failure and an empty string.
std::string read_data_file(const std::string& relative);

}  // namespace om::test_files
