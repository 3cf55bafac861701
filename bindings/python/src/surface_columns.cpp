/*
 * Converts host arguments for surface rendering into value columns and id lists, raising
 * ValueError with a render refusal text when an argument does not fit. surface_value_column checks
 * the array's dtype and companions, and check_contiguous turns its result into the renderer's
 * column.
 */
#include "surface_columns.h"

#include "boundary/boundary_texts.h"
#include "boundary/convert.h"
#include "boundary/errors.h"
#include "surface_render/render_error.h"

namespace om::py {
namespace {

namespace sr = surface_render;

[[noreturn]] void refuse(sr::ColumnArgRefusal kind) {
  raise(PyExc_ValueError, sr::column_arg_refusal(kind));
}

// A Python int (not a bool) that fits 32 bits unsigned.
std::optional<std::uint32_t> u32_int(PyObject* o) {
  // A bool is an int subclass in Python, so it is excluded explicitly; a negative int makes the
  // conversion fail, and that error is cleared.
  if (!PyLong_Check(o) || PyBool_Check(o)) return std::nullopt;
  const unsigned long long v = PyLong_AsUnsignedLongLong(o);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    return std::nullopt;
  }
  // Example: 4294967295 is accepted, 4294967296 refused.
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

HostValueColumn surface_value_column(PyObject* values, PyObject* value_divisor, PyObject* valid) {
  using numpy::Elem;
  if (!numpy::is_ndarray(values)) refuse(sr::ColumnArgRefusal::ValuesNotArray);
  if (numpy::dtype_is(values, Elem::I16)) {
    // An int16 column needs both a divisor and a valid mask.
    if (!given(value_divisor) || !given(valid)) refuse(sr::ColumnArgRefusal::Int16Companions);
    const std::optional<std::uint32_t> divisor = u32_int(value_divisor);
    if (!divisor) refuse(sr::ColumnArgRefusal::DivisorArgument);
    HostValueColumn out{Elem::I16, numpy::extract_array(sr::kValuesArgument, values, Elem::I16, array_words::kInt16),
                        *divisor, std::nullopt};
    out.valid = numpy::extract_u8_array(sr::kValidArgument, valid);
    return out;
  }
  if (given(valid)) refuse(sr::ColumnArgRefusal::FloatCompanions);
  // A float column takes a divisor, when given, only as exactly the int 1; 1.0 is refused.
  if (given(value_divisor) && u32_int(value_divisor) != 1u) refuse(sr::ColumnArgRefusal::FloatCompanions);
  if (numpy::dtype_is(values, Elem::F16)) {
    return {Elem::F16, numpy::extract_array(sr::kValuesArgument, values, Elem::F16, array_words::kFloat16), 1, std::nullopt};
  }
  if (numpy::dtype_is(values, Elem::F32)) {
    return {Elem::F32, numpy::extract_f32_array(sr::kValuesArgument, values), 1, std::nullopt};
  }
  if (numpy::dtype_is(values, Elem::F64)) {
    return {Elem::F64, numpy::extract_f64_array(sr::kValuesArgument, values), 1, std::nullopt};
  }
  refuse(sr::ColumnArgRefusal::ValuesDtype);
}

surface_render::ValueColumn check_contiguous(const HostValueColumn& c) {
  using numpy::Elem;
  using numpy::not_contiguous_error;
  switch (c.elem) {
    case Elem::F16:
      return sr::HalfColumn{not_contiguous_error<std::uint16_t>(c.values)};
    case Elem::F32:
      return sr::F32Column{not_contiguous_error<float>(c.values)};
    case Elem::I16:
      // Only the int16 path sets the valid mask, so this dereference holds for columns from
      // surface_value_column.
      return sr::I16Column{not_contiguous_error<std::int16_t>(c.values), c.divisor,
                           not_contiguous_error<std::uint8_t>(*c.valid)};
    default:
      return sr::F64Column{not_contiguous_error<double>(c.values)};
  }
}

std::vector<std::string> read_surface_ids(PyObject* ids) {
  try {
    return Converter<std::vector<std::string>>::convert(ids);
  } catch (const PyErrorSet&) {
    // The host running out of memory is no fault of the ids.
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw;
    // Any other conversion error is cleared and replaced by the ids refusal.
    PyErr_Clear();
    refuse(sr::ColumnArgRefusal::IdsNotStrings);
  }
}

}  // namespace om::py
