// Site.facade_frames and Site.facade_scenes: many facade jobs of one tile or many, answered per
// job (body, identity, capture, own frame) or per tile (one scene frame and a range per job).
// Arguments are converted first; the tiles and jobs run with the interpreter lock released; after
// the answer is built, a call whose answers held enough hands the freed pages back to the system.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "boundary/errors.h"
#include "boundary/results.h"
#include "core/allocator_collection.h"
#include "site.h"
#include "site_artifacts/artifact_texts.h"
#include "site_facade_frames/facade_frames.h"
#include "site_facade_frames/facade_frames_texts.h"
#include "site_facade_frames/facade_scenes.h"

namespace om::py {
namespace {

namespace ff = facade_frames;
namespace fkeys = facade_frames::frames_keys;

using JobTuple = std::tuple<std::uint64_t, std::vector<std::string>>;

// Moves each job's string list into the kernel job rather than copying it, which leaves the tuples
// emptied, so they must not be read afterwards.
std::vector<ff::FacadeJob> job_list(std::vector<JobTuple>&& tuples) {
  std::vector<ff::FacadeJob> jobs;
  jobs.reserve(tuples.size());
  for (JobTuple& t : tuples) jobs.push_back({std::get<0>(t), std::move(std::get<1>(t))});
  return jobs;
}

// The frame and its facts, in this key order; callers add their own keys after these.
Ref frame_artifact_dict(const artifacts::BodyFrame& frame) {
  namespace keys = artifacts::artifact_keys;
  // Builds one dict with the frame bytes and its four facts; the frame byte length is taken from
  // the frame's own size.
  Ref dict = new_dict();
  dict_set(dict.get(), keys::kFrame, to_bytes(frame.frame.span()));
  dict_set(dict.get(), keys::kFrameByteLength, to_int(std::uint64_t{frame.frame.size()}));
  dict_set(dict.get(), keys::kMetadataByteLength, to_int(frame.metadata_byte_length));
  dict_set(dict.get(), keys::kMeshCount, to_int(frame.mesh_count));
  dict_set(dict.get(), keys::kInstanceCount, to_int(frame.instance_count));
  return dict;
}

Ref str_list(const std::vector<std::string>& items) {
  return to_list(items, [](const std::string& s) { return to_str(s); });
}

// A refused job answers with a dict that holds only the error text.
Ref error_dict(const std::string& text) {
  Ref dict = new_dict();
  dict_set(dict.get(), fkeys::kError, to_str(text));
  return dict;
}

// A job's answer is either its refusal text or its parts, and each part appears as a key only when
// it is present in the parts.
Ref job_dict(const ff::FacadeJobFrames& answer) {
  if (const auto* refused = std::get_if<std::string>(&answer)) return error_dict(*refused);
  const ff::JobParts& parts = std::get<ff::JobParts>(answer);
  Ref dict = new_dict();
  if (parts.body) {
    const site::SiteArena& body = *parts.body;
    // The body is copied into a tuple of its bytes, its offsets as one bytes object of 32-bit
    // values, and its hashes.
    dict_set(dict.get(), fkeys::kBody,
             tuple_of(to_bytes(std::span<const std::uint8_t>(body.bytes.data(), body.bytes.size())),
                      pybytes_from_vec32(std::vector<std::uint32_t>(body.offsets)), str_list(body.hashes)));
  }
  if (parts.identity) {
    const ff::JobIdentity& identity = *parts.identity;
    // The presence value becomes an int, followed by a list of the target hash and then the
    // context hash.
    Ref hashes = str_list({identity.target_hash, identity.context_hash});
    dict_set(dict.get(), fkeys::kIdentity,
             tuple_of(to_int(std::uint64_t{identity.present}), std::move(hashes)));
  }
  if (parts.capture) {
    const std::string& capture = *parts.capture;
    // The capture text goes to the host as bytes, not str, so its content is never decoded.
    dict_set(dict.get(), fkeys::kCapture,
             to_bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(capture.data()),
                                                    capture.size())));
  }
  if (parts.artifact) {
    // The artifact dict is the shared frame dict with the target ids added after its facts.
    Ref artifact = frame_artifact_dict(parts.artifact->frame);
    dict_set(artifact.get(), fkeys::kTargetIds, str_list(parts.artifact->target_ids));
    dict_set(dict.get(), fkeys::kArtifact, std::move(artifact));
  }
  return dict;
}

// What a call's answers held: the bodies, captures and frames its work built.
std::uint64_t held_bytes(const std::vector<ff::FacadeJobFrames>& answers) {
  // Refused answers add nothing, and each built part adds its byte size, so a job with both a body
  // and an artifact counts both.
  std::uint64_t bytes = 0;
  for (const ff::FacadeJobFrames& answer : answers) {
    const auto* parts = std::get_if<ff::JobParts>(&answer);
    if (parts == nullptr) continue;
    if (parts->body) bytes += parts->body->bytes.size();
    if (parts->capture) bytes += parts->capture->size();
    if (parts->artifact) bytes += parts->artifact->frame.frame.size();
  }
  return bytes;
}

std::uint64_t held_bytes(const ff::SceneAnswers& answers) {
  std::uint64_t bytes = 0;
  // Every scene frame counts, and so does each job's own frame; target ranges and refusals add
  // nothing.
  for (const ff::SceneFrame& scene : answers.scenes) bytes += scene.frame.frame.size();
  for (const ff::SceneJobResult& job : answers.jobs) {
    if (const auto* own = std::get_if<ff::TileArtifactFrame>(&job)) bytes += own->frame.frame.size();
  }
  return bytes;
}

// Drops the kernel's answers, then collects the allocator when they held enough, the lock
// released.
template <class Answers>
void release_and_collect(Answers& answers) {
  // Sums the bytes first, then replaces the answers with an empty value so their storage is freed
  // before collect_allocator receives the sum.
  without_gil([&] {
    const std::uint64_t held = held_bytes(answers);
    answers = Answers();
    collect_allocator(held);
  });
}

}  // namespace

OM_METHOD(Site, facade_frames,
          "(jobs, *, body=False, identity=False, capture=False, artifact=False, "
          "max_total_bytes=None, max_metadata_bytes=None, max_meshes=None, max_instances=None, "
          "**options)") {
  auto tuples = args.get<std::vector<JobTuple>>("jobs");
  ff::FacadeFrameRequest request;
  request.body = args.get<bool>("body");
  request.identity = args.get<bool>("identity");
  const bool capture = args.get<bool>("capture");
  const bool artifact = args.get<bool>("artifact");
  const auto max_total = args.get<std::optional<std::uint64_t>>("max_total_bytes");
  const auto max_metadata = args.get<std::optional<std::uint32_t>>("max_metadata_bytes");
  const auto max_meshes = args.get<std::optional<std::uint64_t>>("max_meshes");
  const auto max_instances = args.get<std::optional<std::uint64_t>>("max_instances");

  // Example: max_total_bytes alone fails because the other three are missing, and max_meshes
  // without max_total_bytes also fails; all four or none pass.
  const bool others = max_metadata || max_meshes || max_instances;
  const bool all_others = max_metadata && max_meshes && max_instances;
  if (max_total ? !all_others : others) {
    throw KernelRefusal{ff::frames_text(ff::FramesText::LimitsAllOrNone)};
  }
  // An empty outer optional means the keyword was not passed; an inner nullopt means it was passed
  // as None.
  std::optional<std::optional<std::string>> alignment;
  for (const Arguments::Option& option : args.options()) {
    const Text key = str_arg(option.key);
    if (key.text != fkeys::kTerrainAlignment) {
      // Any other extra keyword raises TypeError naming it, so a misspelt keyword is never
      // ignored.
      raise(PyExc_TypeError, ff::frames_text(ff::FramesText::UnexpectedKeyword, key.text));
    }
    if (option.value == Py_None) {
      alignment.emplace(std::nullopt);
    } else if (PyUnicode_Check(option.value)) {
      alignment.emplace(std::string(str_arg(option.value).text));
    } else {
      raise(PyExc_TypeError, ff::frames_text(ff::FramesText::TerrainAlignmentType));
    }
  }
  // The alignment reaches the kernel only inside a capture request; without capture it is still
  // type-checked, then dropped.
  if (capture) request.capture = ff::CaptureAsked{std::move(alignment)};
  std::vector<ff::FacadeJobFrames> answers;
  if (artifact && !max_total) {
    // Here answers is still empty, so this runs only the collection step before the refusal.
    release_and_collect(answers);
    throw KernelRefusal{ff::frames_text(ff::FramesText::ArtifactNeedsLimits)};
  }
  // This is reached only when max_total_bytes is given, and the check above then guarantees the
  // other three, so each dereference has a value.
  if (artifact) request.artifact = artifacts::ArtifactLimits{*max_total, *max_meshes, *max_instances, *max_metadata};

  const std::vector<ff::FacadeJob> jobs = job_list(std::move(tuples));
  // All jobs run in one kernel call with the lock released, and the answers stay alive until they
  // have been turned into host dicts.
  answers = without_gil([&] { return ff::run_facade_frames(self.state, request, jobs); });
  Ref list;
  try {
    list = to_list(answers, [](const ff::FacadeJobFrames& a) { return job_dict(a); });
  } catch (const PyErrorSet&) {
    // The pending host error is taken out while the answers are released without the lock, then
    // put back before the exception is rethrown.
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    PyErr_Fetch(&type, &value, &trace);
    release_and_collect(answers);
    PyErr_Restore(type, value, trace);
    throw;
  }
  release_and_collect(answers);
  return list;
}

OM_METHOD(Site, facade_scenes,
          "(jobs, *, max_total_bytes, max_metadata_bytes, max_meshes, max_instances)") {
  // Unlike facade_frames, all four limits are required here and no part flags exist.
  auto tuples = args.get<std::vector<JobTuple>>("jobs");
  artifacts::ArtifactLimits limits;
  limits.max_total_bytes = args.get<std::uint64_t>("max_total_bytes");
  limits.max_metadata_bytes = args.get<std::uint32_t>("max_metadata_bytes");
  limits.max_meshes = args.get<std::uint64_t>("max_meshes");
  limits.max_instances = args.get<std::uint64_t>("max_instances");
  const std::vector<ff::FacadeJob> jobs = job_list(std::move(tuples));
  ff::SceneAnswers answers =
      without_gil([&] { return ff::run_facade_scenes(self.state, jobs, limits); });

  // Each scene dict is the frame dict plus the tile it belongs to.
  Ref scene_list = to_list(answers.scenes, [](const ff::SceneFrame& scene) {
    Ref dict = frame_artifact_dict(scene.frame);
    dict_set(dict.get(), fkeys::kTile, to_int(scene.tile));
    return dict;
  });
  // A job answers with an error, a target range inside the scenes, or a frame of its own.
  Ref job_list_ = to_list(answers.jobs, [](const ff::SceneJobResult& result) -> Ref {
    if (const auto* refused = std::get_if<std::string>(&result)) return error_dict(*refused);
    if (const auto* range = std::get_if<ff::TargetRange>(&result)) {
      Ref targets = new_dict();
      // The range names its scene, its first target and its number of targets.
      dict_set(targets.get(), fkeys::kScene, to_int(range->scene));
      dict_set(targets.get(), fkeys::kStart, to_int(std::uint64_t{range->start}));
      dict_set(targets.get(), fkeys::kCount, to_int(std::uint64_t{range->count}));
      Ref dict = new_dict();
      dict_set(dict.get(), fkeys::kTargets, std::move(targets));
      dict_set(dict.get(), fkeys::kTargetIds, str_list(range->target_ids));
      return dict;
    }
    const ff::TileArtifactFrame& own = std::get<ff::TileArtifactFrame>(result);
    Ref artifact = frame_artifact_dict(own.frame);
    Ref dict = new_dict();
    dict_set(dict.get(), fkeys::kArtifact, std::move(artifact));
    dict_set(dict.get(), fkeys::kTargetIds, str_list(own.target_ids));
    return dict;
  });
  Ref result = tuple_of(std::move(scene_list), std::move(job_list_));
  // Only a built answer is followed by the collection.
  release_and_collect(answers);
  return result;
}

}  // namespace om::py
