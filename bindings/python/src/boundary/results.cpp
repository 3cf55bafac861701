#include "boundary/results.h"

#include <cstring>
#include <vector>

#include "core/huge_pages.h"
#include "surfgrid/surfgrid_keys.h"

namespace om::py {

Ref to_str(std::string_view s) {
  return check(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

Ref to_bytes(std::span<const std::uint8_t> data) {
  // A large copy goes into a block advised for huge pages, as a fresh block for kernel work does:
  // its first writes fault far fewer times.
  if (data.size() >= kHugePageAdviceBytes) {
    FreshBytes out = fresh_bytes(data.size());
    std::memcpy(out.data.data(), data.data(), data.size());
    return std::move(out.object);
  }
  return check(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(data.data()),
                                         static_cast<Py_ssize_t>(data.size())));
}

Ref to_int(std::uint64_t v) { return check(PyLong_FromUnsignedLongLong(v)); }
Ref to_int(std::int64_t v) { return check(PyLong_FromLongLong(v)); }
Ref to_float(double v) { return check(PyFloat_FromDouble(v)); }
Ref to_bool(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
Ref none() { return Ref::borrow(Py_None); }

namespace {

// Direct-mapped: a slot remembers the last host object made for a lane value hashing to it.
template <class T, class Make>
Ref interned_list(std::span<const T> values, Make&& make) {
  static_assert(sizeof(T) == 4);
  constexpr unsigned kSlotBits = 12;
  struct Slot {
    std::uint32_t bits = 0;
    PyObject* object = nullptr;  // a reference owned by the cache
  };
  struct Cache {
    std::vector<Slot> slots = std::vector<Slot>(std::size_t{1} << kSlotBits);
    ~Cache() {
      for (const Slot& s : slots) Py_XDECREF(s.object);
    }
  } cache;
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, &values[i], 4);
    Slot& slot = cache.slots[(bits * 0x9E3779B1u) >> (32 - kSlotBits)];
    if (slot.object == nullptr || slot.bits != bits) {
      PyObject* made = make(values[i]);
      if (made == nullptr) throw PyErrorSet{};
      Py_XDECREF(slot.object);
      slot = {bits, made};
    }
    Py_INCREF(slot.object);
    check_status(PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), slot.object));
  }
  return list;
}

}  // namespace

Ref f32_list(std::span<const float> values) {
  return interned_list(values, [](float v) { return PyFloat_FromDouble(static_cast<double>(v)); });
}

Ref u32_list(std::span<const std::uint32_t> values) {
  return interned_list(values, [](std::uint32_t v) { return PyLong_FromUnsignedLong(v); });
}

Ref new_dict() { return check(PyDict_New()); }

void dict_set(PyObject* dict, std::string_view key, Ref value) {
  PyObject* text = check(PyUnicode_FromStringAndSize(key.data(), static_cast<Py_ssize_t>(key.size()))).release();
  PyUnicode_InternInPlace(&text);
  const Ref name = Ref::steal(text);
  check_status(PyDict_SetItem(dict, name.get(), value.get()));
}

void dict_set_frames(PyObject* dict, std::vector<Ref> frames) {
  Ref list = check(PyList_New(static_cast<Py_ssize_t>(frames.size())));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), frames[i].release());
  }
  dict_set(dict, surfgrid::keys::kFrames, std::move(list));
}

}  // namespace om::py

namespace om::py {

FreshBytes fresh_bytes(std::size_t size) {
  Ref o = check(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  char* p = PyBytes_AsString(o.get());
  if (!p) throw PyErrorSet{};
  // A large block is fresh memory mapped for it: huge pages make filling it cheaper.
  advise_huge_pages(p, size);
  return {std::move(o), {reinterpret_cast<std::uint8_t*>(p), size}};
}

}  // namespace om::py
