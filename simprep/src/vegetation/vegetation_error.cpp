/*
 * Builds a refusal's message by looking up the text row for its kind and filling the {0} and {1}
 * placeholders from the two stored strings.
 */
#include "vegetation/vegetation_error.h"

#include <string_view>

#include "core/error_table.h"
#include "core/message.h"

namespace om::vegetation {
namespace {

using K = VegetationErrorKind;

// Every template is filled from {a, b}.
constexpr ErrorRow<K> kRows[] = {
    {K::EmptyRegistry, "empty vegetation registry"},
    {K::ModelNotFound, "vegetation model not found: {0}"},
    {K::CorruptPayload, "corrupt instances payload: {0}"},
    {K::RegistryVersionSkew,
     "instances registry-version {0} != decoder {1} \u2014 refusing to place wrong-sized trees"},
    {K::TooLarge, "vegetation meshes exceed 4 GiB of JSON text"},
};

}  // namespace

// Kinds made without details keep a_ and b_ empty. For example, registry_version_skew("2", "3")
// fills {0} with 2 and {1} with 3.
std::string VegetationError::message() const {
  return format_message(row_text<kRows>(kind_), {std::string_view(a_), std::string_view(b_)});
}

}  // namespace om::vegetation
