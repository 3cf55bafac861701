// The composite registry document, built once per process from the two compiled texts.

#include <mutex>
#include <stdexcept>
#include <string>

#include "json/compact_writer.h"
#include "json/json_reader.h"
#include "vegetation/vegetation_registry.h"

namespace om::vegetation {
namespace {

// The compiled texts are fixed data: a fault here is a build fault, raised as an internal fault.
[[noreturn]] void compiled_data_fault(const std::string& what) { throw std::logic_error(what); }

// Needs the archetype registry's root to be an object with an object "clientModels", and the
// legacy registry's root to be an object whose members are models. The result is {"version",
// "clientModels"}, with the archetype members first and the legacy members after them, each in its
// source order.
std::string build_composite() {
  auto archetypes = json::parse(archetype_registry_text());
  if (!archetypes) compiled_data_fault("committed archetype registry is valid JSON");
  const auto archetype_models = archetypes.value().root().is_object()
                                    ? archetypes.value().root().find("clientModels")
                                    : std::nullopt;
  if (!archetype_models || !archetype_models->is_object()) {
    compiled_data_fault("committed archetype registry has clientModels");
  }
  auto legacy = json::parse(legacy_registry_text());
  if (!legacy || !legacy.value().root().is_object()) {
    compiled_data_fault("committed legacy registry is valid JSON");
  }
  // Every legacy key is checked against the archetype models before anything is written; repeats
  // within the legacy text alone are not checked here.
  for (const json::Member m : legacy.value().root().members()) {
    if (archetype_models->find(m.key)) {
      compiled_data_fault("baked vegetation registry duplicate clientModels ID: " +
                          std::string(m.key));
    }
  }
  std::string out;
  json::CompactStream w(out, text::FloatLayout::Compact);
  w.begin_object();
  w.key("version");
  w.string(kCompositeRegistryVersion);
  w.key("clientModels");
  w.begin_object();
  for (const json::Member m : archetype_models->members()) {
    w.key(m.key);
    w.value(m.value);
  }
  for (const json::Member m : legacy.value().root().members()) {
    w.key(m.key);
    w.value(m.value);
  }
  w.end_object();
  w.end_object();
  return out;
}

}  // namespace

// std::call_once makes concurrent first callers wait for one build; if the build throws, the flag
// stays unset and a later call tries again. The reference stays valid for the life of the process.
const std::string& baked_registry_document() {
  static std::once_flag once;
  static std::string text;
  std::call_once(once, [] { text = build_composite(); });
  return text;
}

}  // namespace om::vegetation
