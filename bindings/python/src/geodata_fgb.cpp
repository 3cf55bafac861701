// Wrappers of the three phases of the FlatGeobuf range read. File pieces are bytes read in place:
// the call holds every bytes object it reads, fetched bodies included, so another thread that
// empties `fetched_nodes` while the lock is released frees nothing the step still reads.

#include <pthread.h>

#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "boundary/function.h"
#include "boundary/results.h"
#include "fgb_ranges/fgb_keys.h"
#include "fgb_ranges/fgb_layout.h"
#include "fgb_ranges/range_decode.h"
#include "fgb_ranges/search_step.h"
#include "functions.h"

namespace om::py {

namespace {

namespace fk = fgb::keys;

// The decode text block this thread keeps between calls, or `local` when none can be kept. A
// pthread key rather than a thread_local with a destructor: the C library ends the process when
// it cannot register such a destructor, on a thread's first use, with no memory left.
std::string& kept_text(std::string& local) {
  static pthread_key_t key;
  static const bool made = pthread_key_create(&key, [](void* text) {
    delete static_cast<std::string*>(text);
  }) == 0;
  if (!made) return local;
  if (auto* text = static_cast<std::string*>(pthread_getspecific(key))) return *text;
  auto* text = new std::string;
  if (pthread_setspecific(key, text) != 0) {
    delete text;
    return local;
  }
  return *text;
}

Ref optional_int(const std::optional<std::uint64_t>& v) { return v ? to_int(*v) : none(); }

// The layout dict's last key: the header's node size, or None while the prefix is short.
void dict_set_index_node_size(PyObject* dict, std::optional<std::uint16_t> value) {
  dict_set(dict, fk::kIndexNodeSize, value ? to_int(std::uint64_t{*value}) : none());
}

fgb::Box box_of(const std::array<double, 4>& b) { return {b[0], b[1], b[2], b[3]}; }

Ref range_list(const std::vector<fgb::ByteRange>& ranges) {
  return to_list(ranges, [](const fgb::ByteRange& r) {
    return tuple_of(to_int(r.offset), to_int(r.length));
  });
}

}  // namespace

OM_FUNCTION_DOC(fgb_layout, "(prefix)",
                "Where a FlatGeobuf file's header, index and features lie, from its first bytes;\n"
                "the last four entries are None until the prefix holds the whole header.") {
  const Bytes prefix = args.get<Bytes>("prefix");
  const fgb::FgbLayout layout = unwrap(fgb::fgb_read_layout(prefix.span()));
  Ref dict = new_dict();
  dict_set(dict.get(), fk::kHeaderLen, to_int(layout.header_len));
  dict_set(dict.get(), fk::kRequiredPrefixLen, to_int(layout.required_prefix_len));
  dict_set(dict.get(), fk::kIndexLen, optional_int(layout.index_len));
  dict_set(dict.get(), fk::kFeaturesOffset, optional_int(layout.features_offset));
  dict_set(dict.get(), fk::kFeaturesCount, optional_int(layout.features_count));
  dict_set_index_node_size(dict.get(), layout.index_node_size);
  return dict;
}

OM_FUNCTION_DOC(fgb_index_search_step,
                "(header, bbox, file_size, fetched_nodes, merge_gap_bytes=None)",
                "One step of the packed R-tree walk: the index ranges still to fetch (need), or,\n"
                "once none is missing, the merged feature ranges meeting the box.") {
  const Bytes header = args.get<Bytes>("header");
  const auto bbox = args.get<std::array<double, 4>>("bbox");
  const auto file_size = args.get<std::uint64_t>("file_size");
  std::vector<fgb::FetchedNodes> fetched;
  std::vector<Ref> held;
  args.convert("fetched_nodes", [&](PyObject* o) {
    require_sequence(o);
    const std::size_t n = reservation(o, item_count(o));
    fetched.reserve(n);
    held.reserve(n);
    for_each_item(o, [&](PyObject* item) {
      const auto [offset, body] = Converter<std::tuple<std::uint64_t, Bytes>>::convert(item);
      held.push_back(Ref::borrow(item));  // a tuple: it keeps its body alive
      fetched.push_back({offset, body.span()});
    });
  });
  const auto gap = args.get<std::optional<std::uint64_t>>("merge_gap_bytes");
  auto step = without_gil([&] {
    return fgb::fgb_search_step(header.span(), box_of(bbox), file_size, fetched,
                                gap.value_or(fgb::kDefaultMergeGapBytes));
  });
  const fgb::SearchStep result = unwrap(std::move(step));
  Ref dict = new_dict();
  dict_set(dict.get(), fk::kNeed, range_list(result.need));
  dict_set(dict.get(), fk::kFeatures, range_list(result.features));
  return dict;
}

OM_FUNCTION_DOC(fgb_decode_range_features, "(header, features_bytes, bbox)",
                "The fetched feature ranges, concatenated, as the UTF-8 text of a GeoJSON\n"
                "FeatureCollection of the features meeting the box.") {
  const Bytes header = args.get<Bytes>("header");
  const Bytes features = args.get<Bytes>("features_bytes");
  const auto bbox = args.get<std::array<double, 4>>("bbox");
  // The host decodes box after box: the text is built in a block kept per thread (up to a
  // bound), since a fresh block costs as much in page faults as the decoding costs in work.
  std::string local;
  std::string& text = kept_text(local);
  struct TrimOnExit {
    std::string& kept;
    ~TrimOnExit() {
      if (kept.capacity() > (std::size_t{16} << 20)) std::string().swap(kept);
    }
  } trim{text};
  auto done = without_gil([&] {
    return fgb::fgb_decode_range_features(header.span(), features.span(), box_of(bbox), text);
  });
  unwrap(std::move(done));
  return to_bytes({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace om::py
