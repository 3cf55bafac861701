// Builds only when its error table has one row per kind in enum order. The tests build it once
// as written and once per broken table (OM_ROWS_CASE), and expect those builds to fail on the row
// check rather than on anything else.
#include <cstdint>
#include <string_view>

#include "core/error_table.h"

namespace om::compile_check {

enum class ProbeKind : std::uint8_t { First, Second, Third, Count };
using K = ProbeKind;

#if OM_ROWS_CASE == 1  // the last row is missing
constexpr om::ErrorRow<K> kRows[] = {{K::First, "first"}, {K::Second, "second"}};
#elif OM_ROWS_CASE == 2  // two rows change places
constexpr om::ErrorRow<K> kRows[] = {{K::First, "first"}, {K::Third, "third"}, {K::Second, "second"}};
#elif OM_ROWS_CASE == 3  // one row too many
constexpr om::ErrorRow<K> kRows[] = {
    {K::First, "first"}, {K::Second, "second"}, {K::Third, "third"}, {K::Third, "again"}};
#else
constexpr om::ErrorRow<K> kRows[] = {{K::First, "first"}, {K::Second, "second"}, {K::Third, "third"}};
#endif

std::string_view probe_text(ProbeKind kind);

}  // namespace om::compile_check

std::string_view om::compile_check::probe_text(ProbeKind kind) { return om::row_text<kRows>(kind); }
