// Wrappers of result decoding: downloaded result archives, JSON grid responses and the routes of
// result documents. The three decoders work without the interpreter lock from after argument
// conversion until their answer (or refusal text) is ready.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "functions.h"
#include "grid_json/grid_keys.h"
#include "grid_response/grid_document.h"
#include "grid_response/grid_response.h"
#include "result_archive/area_result.h"

namespace om::py {
namespace {

// The legend of a result dict: None without labels, else a list of str in order.
void dict_set_legend_static(PyObject* dict, const std::string_view* labels, std::size_t count) {
  if (labels == nullptr) return dict_set(dict, grid_keys::kLegend, none());
  dict_set(dict, grid_keys::kLegend, to_list(std::span<const std::string_view>(labels, count),
                                             [](std::string_view s) { return to_str(s); }));
}

void dict_set_legend(PyObject* dict, std::vector<std::string> labels) {
  const std::vector<std::string> owned = std::move(labels);
  dict_set(dict, grid_keys::kLegend, to_list(owned, [](const std::string& s) { return to_str(s); }));
}

// Below this size the content is copied once into its bytes object instead.
constexpr std::size_t kDirectBlockBytes = std::size_t{1} << 20;

Ref optional_float(const std::optional<double>& v) { return v ? to_float(*v) : none(); }

template <class T>
Ref bytes_of(const std::vector<T>& v) {
  return to_bytes({reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)});
}

template <class T, class E, class Message>
Result<T, std::string> with_message(Result<T, E>&& r, Message&& message) {
  if (!r.ok()) return fail(message(r.error()));
  return std::move(r).value();
}

template <class T>
T value_or_refuse(Result<T, std::string>&& r) {
  if (!r.ok()) throw KernelRefusal{std::move(r).error()};
  return std::move(r).value();
}

}  // namespace

OM_FUNCTION(decode_result_archive, "(archive)") {
  const Bytes archive = args.get<Bytes>("archive");
  // A large content is inflated straight into the bytes object the host gets back, allocated
  // here at the size the archive announces while the lock is held. Its pages are only touched
  // as output arrives, so a false announcement costs address space, not memory.
  Ref block;
  OutputTarget target;
  const std::size_t first = result_archive_announced_size(archive.span());
  if (first >= kDirectBlockBytes) {
    block = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(first)));
    target = {reinterpret_cast<std::uint8_t*>(PyBytes_AsString(block.get())), first};
  }
  AreaResultDocument doc = value_or_refuse(without_gil([&] {
    return with_message(decode_area_result_archive(archive.span(), target),
                        [](const ResultArchiveError& e) { return e.message(); });
  }));
  Ref dict = new_dict();
  if (auto* ombf = std::get_if<OmbfDocument>(&doc)) {
    dict_set(dict.get(), grid_keys::kRoute, to_str(kOmbfRoute));
    const bool whole_block = ombf->content.in_target && ombf->content.size == target.size;
    dict_set(dict.get(), grid_keys::kDocument,
             whole_block ? std::move(block) : to_bytes(ombf->content.span()));
    return dict;
  }
  AreaJsonGrid& grid = std::get<AreaJsonGrid>(doc);
  dict_set(dict.get(), grid_keys::kRoute, to_str(kJsonRoute));
  const std::array<std::uint64_t, 2> shape = {grid.rows, grid.cols};
  dict_set(dict.get(), grid_keys::kShape, to_list(shape, [](std::uint64_t d) { return to_int(d); }));
  dict_set(dict.get(), grid_keys::kMinLegend, optional_float(grid.min_legend));
  dict_set(dict.get(), grid_keys::kMaxLegend, optional_float(grid.max_legend));
  if (auto* numeric = std::get_if<NumericCells>(&grid.cells)) {
    dict_set(dict.get(), grid_keys::kKind, to_str(value_domain_name(ValueDomain::Numeric)));
    dict_set(dict.get(), grid_keys::kDtype, to_str(kAreaValuesDtype));
    dict_set(dict.get(), grid_keys::kData, bytes_of(numeric->values));
    dict_set_legend_static(dict.get(), nullptr, 0);
  } else {
    CategoricalCells& cells = std::get<CategoricalCells>(grid.cells);
    dict_set(dict.get(), grid_keys::kKind, to_str(value_domain_name(ValueDomain::Categorical)));
    dict_set(dict.get(), grid_keys::kDtype, to_str(kAreaLabelsDtype));
    dict_set(dict.get(), grid_keys::kData, bytes_of(cells.indices));
    dict_set_legend(dict.get(), std::move(cells.labels));
  }
  return dict;
}

using DomainWord = Word<&parse_value_domain>;

OM_FUNCTION(decode_grid_response, "(response_text, expected_kind=None)") {
  const Text text = args.get<Text>("response_text");
  const auto expected = args.get<std::optional<DomainWord>>("expected_kind");
  // The declared domain is settled before the text is looked at.
  std::optional<ValueDomain> declared;
  if (expected) declared = expected->value();
  ResponseGrid grid = value_or_refuse(without_gil([&] {
    return with_message(read_grid_response(text.text, declared), grid_decode_error_message);
  }));
  Ref dict = new_dict();
  std::vector<std::uint64_t> shape(grid.shape.begin(), grid.shape.end());
  dict_set(dict.get(), grid_keys::kShape, to_list(shape, [](std::uint64_t d) { return to_int(d); }));
  const bool categorical = grid.kind == ValueDomain::Categorical;
  dict_set(dict.get(), grid_keys::kKind, to_str(value_domain_name(grid.kind)));
  dict_set(dict.get(), grid_keys::kDtype, to_str(categorical ? kResponseCodesDtype : kResponseValuesDtype));
  dict_set(dict.get(), grid_keys::kData, categorical ? bytes_of(grid.codes) : bytes_of(grid.values));
  dict_set_legend_static(dict.get(), categorical ? LAWSON_LEGEND.data() : nullptr, LAWSON_LEGEND.size());
  return dict;
}

OM_FUNCTION(decode_grid_document, "(response_bytes, expected_kind=None)") {
  const Bytes document = args.get<Bytes>("response_bytes");
  const auto expected = args.get<std::optional<DomainWord>>("expected_kind");
  // A valid domain does not change the route; an invalid one is refused before the document.
  if (expected) (void)expected->value();
  const GridDocumentRoute route = value_or_refuse(without_gil([&] {
    return with_message(decode_grid_document(document.view(), std::nullopt), grid_document_error_message);
  }));
  Ref dict = new_dict();
  dict_set(dict.get(), grid_keys::kRoute, to_str(grid_route_word(route.route)));
  if (route.route == GridRoute::JsonGrid) {
    dict_set(dict.get(), grid_keys::kFiniteNumbersValidated, to_bool(route.finite_numbers_validated));
  }
  return dict;
}

OM_FUNCTION_NOARGS(lawson_labels) {
  return to_list(LAWSON_LEGEND, [](std::string_view s) { return to_str(s); });
}

}  // namespace om::py
