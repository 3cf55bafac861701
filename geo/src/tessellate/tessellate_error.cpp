#include "tessellate/tessellate_error.h"

#include "core/error_table.h"
#include "core/message.h"

namespace om::tessellate {
namespace {

using K = TessellateErrorKind;

// Every template is filled from {layer id, message}.
constexpr ErrorRow<K> kRows[] = {
    {K::Layer, "layer {0}: {1}"},
    {K::Triangulation, "layer {0}: earcut failed: {1}"},
};

}  // namespace

std::string TessellateError::message() const {
  return format_message(row_text<kRows>(kind_),
                        {std::string_view(layer_id_), std::string_view(message_)});
}

}  // namespace om::tessellate
