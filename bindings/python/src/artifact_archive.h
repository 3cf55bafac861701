#pragma once
// The host side of packing a frame into its artifact, shared by `geometry_artifact` (with
// `preserve_body_shape`) and `Site.facade_archive`: the host's deflater called at most once, on
// the calling thread with the interpreter lock held, with the frame's own bytes object, and only
// for a frame that will be deflated; its result read as a byte sequence; the packing without the
// lock; the artifact dict.

#include <Python.h>

#include <cstdint>
#include <span>

#include "binary_geometry/geometry_artifact.h"
#include "boundary/handle.h"

namespace om::py {

// Packs `frame` (the data of the bytes object `frame_object`, which the caller holds) with the
// deflater's bytes, if `deflater` is given (not null) and the frame is at least 262144 bytes
// long, or with the kernel's own DEFLATE. The deflater's exception, and the conversion's, pass
// through unchanged; a packing refusal raises ValueError.
GeometryArtifact pack_frame(PyObject* frame_object, std::span<const std::uint8_t> frame,
                            PyObject* deflater);

// {"archive", "artifact_digest", "content_digest", "encoding"} of an artifact, in that order.
Ref artifact_dict(GeometryArtifact&& artifact);

}  // namespace om::py
