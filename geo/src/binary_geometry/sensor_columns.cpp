/*
 * Packs sensor positions and normals into 16-bit codes and unpacks them. `quantise_sensors` maps
 * each point axis linearly from its minimum to its maximum onto 0 ... 65535, keeping origin and
 * step in the header. It codes each normal as two octahedral values. `decode_sensor_columns`
 * inverts both from a header and the code columns. `read_u16_column` turns a little-endian section
 * into codes, and `write_sensor_header` renders the header as JSON text.
 */
#include "binary_geometry/sensor_columns.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/message.h"
#include "text/number_text.h"

namespace om {
namespace {

GeometryDocumentError invalid(std::string message) {
  return GeometryDocumentError::invalid(std::move(message));
}

// round(q) half away from zero, clamped to 0 ... 65535. For q >= 0 the fraction q - trunc(q) is
// exact, so the comparison with 0.5 decides exactly; NaN and negatives clamp to 0. Selects and a
// 32-bit conversion only, so the loops around it vectorise.
inline std::uint16_t code_of(double q) {
  q = q > 0.0 ? q : 0.0;
  q = q < 65535.0 ? q : 65535.0;
  const auto t = static_cast<std::int32_t>(q);
  // Example: 2.5 gives t = 2 and a fraction of 0.5, so 3; 65534.6 gives 65535, and the final test
  // keeps the code within 16 bits.
  const std::int32_t c = t + ((q - static_cast<double>(t)) >= 0.5 ? 1 : 0);
  return static_cast<std::uint16_t>(c < 65535 ? c : 65535);
}

// Zero counts as positive, as in the encoder's `a < 0.0 ? -1.0 : 1.0`.
double sign_of(double v) { return v < 0.0 ? -1.0 : 1.0; }

std::string one_decimal(double v) {
  // %.1f of the largest finite double prints a few hundred characters, which fits this buffer; a
  // failed print yields an empty text.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.1f", v);
  return std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
}

}  // namespace

Result<SensorColumns, GeometryDocumentError> quantise_sensors(
    std::span<const double> points, std::optional<std::span<const double>> normals) {
  // One or two trailing values that do not form a triple are ignored.
  const std::size_t n = points.size() / 3;
  SensorColumns out;
  out.header.count = n;
  out.header.normals = normals.has_value();
  out.header.origin = {0.0, 0.0, 0.0};
  out.header.step = {0.0, 0.0, 0.0};
  for (std::size_t axis = 0; axis < 3; ++axis) {
    // With no points the header keeps origin and step at zero.
    if (n == 0) break;
    double lo = points[axis], hi = points[axis];
    bool finite = true;
    for (std::size_t i = 0; i < n; ++i) {
      const double v = points[3 * i + axis];
      // Min and max are taken through any non-finite value; the refusal comes after the loop.
      finite &= std::isfinite(v);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    if (!finite) return fail(invalid("sensor-points values must be finite"));
    const double span = hi - lo;
    const double step = span / 65535.0;
    // The negated comparison also refuses a NaN or infinite step, as when hi - lo overflows for
    // finite extremes.
    if (!(step * 0.5 <= kMaxSensorHalfStep)) {
      return fail(invalid("sensor-points span " + one_decimal(span) +
                          " m on one axis; the binary sensor columns keep every sensor within " +
                          one_decimal(1.5) + " cm only up to 1966 m"));
    }
    out.header.origin[axis] = lo;
    // Code 0 decodes to lo and code 65535 to lo + 65535 * step, which is hi up to rounding.
    out.header.step[axis] = step;
  }
  // The normal count is checked only after the points pass.
  if (normals && normals->size() / 3 != n) {
    return fail(invalid(format_message("sensor-normals length {0} != sensor-points length {1}",
                                       {std::uint64_t{normals->size() / 3}, std::uint64_t{n}})));
  }
  out.points.resize(3 * n);
  std::uint16_t* const codes = out.points.data();
  {
    // An axis of step 0 gives 0 / 0 here, which the coding reads as 0.
    const auto [ox, oy, oz] = out.header.origin;
    const auto [sx, sy, sz] = out.header.step;
    const double* p = points.data();
    for (std::size_t i = 0; i < n; ++i) {
      codes[3 * i] = code_of((p[3 * i] - ox) / sx);
      codes[3 * i + 1] = code_of((p[3 * i + 1] - oy) / sy);
      codes[3 * i + 2] = code_of((p[3 * i + 2] - oz) / sz);
    }
  }
  if (normals) {
    // One branch-free pass codes every normal and notes whether any is refused; the first such
    // index is looked up only then.
    out.normals.resize(2 * n);
    const double* v = normals->data();
    std::uint16_t* const nc = out.normals.data();
    int all_valid = 1;
    constexpr double kMax = std::numeric_limits<double>::max();
    for (std::size_t i = 0; i < n; ++i) {
      const double x = v[3 * i], y = v[3 * i + 1], z = v[3 * i + 2];
      // Each normal is scaled to L1 length 1 and, for z < 0, folded over the diagonals; both
      // values then map from -1 ... 1 onto 0 ... 65535. Example: (0, 0, 1) gives a = b = 0 and
      // codes 32768 each, while (0, 0, -1) folds to 1, 1 and gives 65535 each.
      const double l = std::fabs(x) + std::fabs(y) + std::fabs(z);
      // l above 0 and at most the largest double means the normal is finite and non-zero; NaN
      // fails both tests.
      all_valid &= static_cast<int>(l > 0.0) & static_cast<int>(l <= kMax);
      const double a = x / l, b = y / l;
      const double fa = (1.0 - std::fabs(b)) * (a < 0.0 ? -1.0 : 1.0);
      const double fb = (1.0 - std::fabs(a)) * (b < 0.0 ? -1.0 : 1.0);
      double ca = z < 0.0 ? fa : a;
      double cb = z < 0.0 ? fb : b;
      // Clamps to -1 ... 1; a NaN from a refused normal becomes -1 here, and the whole result is
      // refused below.
      ca = ca > -1.0 ? ca : -1.0;
      ca = ca < 1.0 ? ca : 1.0;
      cb = cb > -1.0 ? cb : -1.0;
      cb = cb < 1.0 ? cb : 1.0;
      nc[2 * i] = code_of((ca * 0.5 + 0.5) * 65535.0);
      nc[2 * i + 1] = code_of((cb * 0.5 + 0.5) * 65535.0);
    }
    if (!all_valid) {
      // The input is scanned a second time only on a refusal, with the same test, to name the
      // first bad index.
      for (std::size_t i = 0; i < n; ++i) {
        const double l = std::fabs(v[3 * i]) + std::fabs(v[3 * i + 1]) + std::fabs(v[3 * i + 2]);
        if (!(l > 0.0 && l <= std::numeric_limits<double>::max())) {
          return fail(invalid(format_message("sensor-normals[{0}] must be finite and non-zero",
                                             {std::uint64_t{i}})));
        }
      }
    }
  }
  return out;
}

Result<DecodedSensors, GeometryDocumentError> decode_sensor_columns(
    const SensorHeader& header, std::span<const std::uint16_t> point_codes,
    std::span<const std::uint16_t> normal_codes) {
  // Divide instead of multiplying the header's count: a count near 2^64 must not wrap into a
  // match.
  const bool points_match = point_codes.size() % 3 == 0 && point_codes.size() / 3 == header.count;
  const bool normals_match = header.normals ? normal_codes.size() % 2 == 0 &&
                                                  normal_codes.size() / 2 == header.count
                                            : normal_codes.empty();
  if (!points_match || !normals_match) {
    return fail(invalid("sensor columns do not match the sensor count"));
  }
  // n equals the header count once the lengths match.
  const std::size_t n = point_codes.size() / 3;
  DecodedSensors out;
  out.points.resize(3 * n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      // Each coordinate is code times step plus origin, which inverts the encoding to within half
      // a step.
      const double product = static_cast<double>(point_codes[3 * i + k]) * header.step[k];
      out.points[3 * i + k] = product + header.origin[k];
    }
  }
  if (header.normals) {
    std::vector<double> normals(3 * n);
    for (std::size_t i = 0; i < n; ++i) {
      // Codes map back to -1 ... 1 and z is rebuilt from |a| + |b| + |z| = 1; a negative z marks a
      // folded value, unfolded with `sign_of`, and the vector is then scaled to Euclidean length
      // 1. Example: codes 65535, 65535 give a = b = 1 and z = -1, which unfold to 0, 0, giving (0,
      // 0, -1).
      double a = 2.0 * normal_codes[2 * i] / 65535.0 - 1.0;
      double b = 2.0 * normal_codes[2 * i + 1] / 65535.0 - 1.0;
      const double z = 1.0 - std::fabs(a) - std::fabs(b);
      if (z < 0.0) {
        const double fa = (1.0 - std::fabs(b)) * sign_of(a);
        const double fb = (1.0 - std::fabs(a)) * sign_of(b);
        a = fa;
        b = fb;
      }
      const double length = std::sqrt(a * a + b * b + z * z);
      normals[3 * i] = a / length;
      normals[3 * i + 1] = b / length;
      normals[3 * i + 2] = z / length;
    }
    out.normals = std::move(normals);
  }
  return out;
}

// Reads little-endian pairs; an odd trailing byte is dropped.
std::vector<std::uint16_t> read_u16_column(const binary_frame::FrameSection& section) {
  std::vector<std::uint16_t> out(section.bytes.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::uint16_t>(section.bytes[2 * i] | (section.bytes[2 * i + 1] << 8));
  }
  return out;
}

std::string write_sensor_header(const SensorHeader& header) {
  // Keys in the fixed order count, normals, origin, step, with floats in the canonical layout.
  std::string out = "{\"count\":";
  text::append_u64(out, header.count);
  out += header.normals ? ",\"normals\":true,\"origin\":[" : ",\"normals\":false,\"origin\":[";
  for (std::size_t k = 0; k < 3; ++k) {
    if (k) out += ',';
    text::append_double(out, header.origin[k], text::FloatLayout::Canonical);
  }
  out += "],\"step\":[";
  for (std::size_t k = 0; k < 3; ++k) {
    if (k) out += ',';
    text::append_double(out, header.step[k], text::FloatLayout::Canonical);
  }
  out += "]}";
  return out;
}

}  // namespace om
