#include "boundary/numpy_arrays.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <cstring>
#include <mutex>
#include <string>

#include "boundary/boundary_texts.h"
#include "boundary/errors.h"

namespace om::py::numpy {
namespace {

// One hold: the bytes [lo, hi) of some array's memory. Arrays are told apart by the memory they
// span, not by object, so two views of one buffer meet in the table.
struct HoldEntry {
  std::uint64_t id;
  std::uintptr_t lo, hi;
  bool write;
};

struct HoldTable {
  std::mutex mutex;
  std::vector<HoldEntry> entries;
  std::uint64_t next_id = 1;
};

std::atomic<HoldTable*> g_holds{nullptr};

// The one table of the process: every module built on this boundary (the module itself, the
// test hooks) links its own copy of this code, so the table is kept where all of them find it,
// as a capsule on NumPy's multiarray module, made by the first that needs it and never freed
// (holds may be given back while the process ends). Found with the lock held; null while NumPy
// is not loaded, when no array can be held.
HoldTable* find_table() {
  if (HoldTable* t = g_holds.load(std::memory_order_acquire)) return t;
  PyObject* module = multiarray_module();
  if (module == nullptr) return nullptr;
  HoldTable* t = nullptr;
  Ref capsule = Ref::steal(PyObject_GetAttrString(module, kArrayHoldsAttribute));
  if (capsule && PyCapsule_IsValid(capsule.get(), kArrayHoldsCapsule)) {
    t = static_cast<HoldTable*>(PyCapsule_GetPointer(capsule.get(), kArrayHoldsCapsule));
  } else {
    clear_error_unless_memory();
    t = new HoldTable;
    Ref made = check(PyCapsule_New(t, kArrayHoldsCapsule, nullptr));
    check_status(PyObject_SetAttrString(module, kArrayHoldsAttribute, made.get()));
  }
  g_holds.store(t, std::memory_order_release);
  return t;
}

HoldTable& table() {
  HoldTable* t = find_table();
  if (t == nullptr) throw std::logic_error(kNumpyNotLoaded);
  return *t;
}

// The bytes the array's elements touch, from its strides (which may be negative); empty when
// it has no element.
bool byte_span(PyObject* array, std::uintptr_t& lo, std::uintptr_t& hi) {
  const ArrayObject& a = array_of(array);
  std::intptr_t low = 0, high = 0;
  for (int d = 0; d < a.nd; ++d) {
    const std::intptr_t n = a.dimensions[d];
    if (n == 0) return false;
    const std::intptr_t reach = (n - 1) * a.strides[d];
    (reach < 0 ? low : high) += reach;
  }
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(a.data);
  lo = base + static_cast<std::uintptr_t>(low);
  hi = base + static_cast<std::uintptr_t>(high) + element_size(array);
  return true;
}

[[noreturn]] void raise_value(BoundaryFaultKind kind, std::string_view subject = {},
                              std::string_view detail = {}) {
  raise(PyExc_ValueError, BoundaryFault{kind, subject, detail}.message());
}

}  // namespace

std::optional<ArrayHold> ArrayHold::take(PyObject* array, Mode mode) {
  std::uintptr_t lo = 0, hi = 0;
  if (!byte_span(array, lo, hi)) return ArrayHold{};
  const bool write = mode == Mode::Write;
  HoldTable& t = table();
  std::lock_guard lock(t.mutex);
  for (const HoldEntry& e : t.entries) {
    if (e.lo < hi && lo < e.hi && (write || e.write)) return std::nullopt;
  }
  const std::uint64_t id = t.next_id++;
  t.entries.push_back({id, lo, hi, write});
  return ArrayHold{id};
}

ArrayHold& ArrayHold::operator=(ArrayHold&& o) noexcept {
  if (this != &o) {
    release();
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

void ArrayHold::release() {
  if (id_ == 0) return;
  HoldTable& t = table();
  std::lock_guard lock(t.mutex);
  const auto at = std::find_if(t.entries.begin(), t.entries.end(),
                               [&](const HoldEntry& e) { return e.id == id_; });
  if (at != t.entries.end()) {
    *at = t.entries.back();
    t.entries.pop_back();
  }
  id_ = 0;
}

std::size_t holds_in_table() {
  HoldTable* found = find_table();
  if (found == nullptr) return 0;
  HoldTable& t = *found;
  std::lock_guard lock(t.mutex);
  return t.entries.size();
}

const void* BorrowedArray::flat_bytes(std::size_t width, std::size_t alignment) const {
  if (!contiguous_) raise_value(BoundaryFaultKind::ArrayNotContiguous);
  if (count_ == 0 || reinterpret_cast<std::uintptr_t>(data_) % alignment == 0) return data_;
  if (aligned_copy_.empty()) {
    aligned_copy_.resize((count_ * width + 7) / 8);
    std::memcpy(aligned_copy_.data(), data_, count_ * width);
  }
  return aligned_copy_.data();
}

BorrowedArray borrow_for_reading(std::string_view name, PyObject* o) {
  std::optional<ArrayHold> hold = ArrayHold::take(o, ArrayHold::Mode::Read);
  if (!hold) {
    raise_value(BoundaryFaultKind::ArrayUnreadable, name,
                row_text<kBoundaryFaults>(BoundaryFaultKind::ArrayBorrowed));
  }
  const ArrayObject& a = array_of(o);
  if (!(a.flags & kCContiguous)) {
    hold.reset();
    raise_value(BoundaryFaultKind::ArrayNotCContiguous, name);
  }
  BorrowedArray out;
  out.object_ = Ref::borrow(o);
  out.data_ = a.data;
  out.count_ = element_count(o);
  out.contiguous_ = true;
  out.hold_ = std::move(*hold);
  return out;
}

BorrowedArray extract_array(std::string_view name, PyObject* o, Elem elem, std::string_view word) {
  if (!is_ndarray(o) || !dtype_is(o, elem)) raise_value(BoundaryFaultKind::ArrayType, name, word);
  return borrow_for_reading(name, o);
}

BorrowedArray extract_f64_array(std::string_view name, PyObject* o) {
  return extract_array(name, o, Elem::F64, array_words::kFloat64);
}
BorrowedArray extract_f32_array(std::string_view name, PyObject* o) {
  return extract_array(name, o, Elem::F32, array_words::kFloat32);
}
BorrowedArray extract_u32_array(std::string_view name, PyObject* o) {
  return extract_array(name, o, Elem::U32, array_words::kUint32);
}
BorrowedArray extract_u8_array(std::string_view name, PyObject* o) {
  return extract_array(name, o, Elem::U8, array_words::kUint8);
}

void* array_data(PyObject* array) { return array_of(array).data; }

}  // namespace om::py::numpy
