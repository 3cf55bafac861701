// The response is read in place in one walk: the arm's cells are decoded as they are met, and
// what would refuse the grid (a ragged row, a cell of the wrong domain) is only remembered, so
// that a later syntax error still wins as the reader's refusal.

#include "grid_response/grid_response.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "core/message.h"
#include "grid_json/arm_walk.h"
#include "json/json_limits.h"

namespace om {
namespace {

using grid_json::ArmLayout;
using grid_json::Number;
using grid_json::number_value;
using grid_json::Scanner;
using E = json::JsonErrorCode;

// Prefix for refusals from the JSON reader and for a root value that is neither an object nor an
// array.
constexpr std::string_view kNotADocument = "the response is not a grid result document: ";
constexpr std::string_view kNoVariant =
    "data did not match any variant of untagged enum GridModelResponse";
constexpr std::string_view kArmNotArray = "the JSON arm is not an array";
// {0} is the index of the first row that is not an array when row 0 is one.
constexpr std::string_view kRowNotArray =
    "row {0} is not an array, but row 0 is \xE2\x80\x94 the arm is ragged";
// {0} is the row index, {1} its cell count and {2} row 0's; a grid whose row 0 has 3 cells and row
// 2 has 2 cells gives "row 2 has 2 cells, row 0 has 3".
constexpr std::string_view kRagged =
    "row {0} has {1} cells, row 0 has {2} \xE2\x80\x94 a ragged grid is ineligible (\xC2\xA7"
    "3.4a: rectangular grids only)";
// {0} is dimensions_text of the arm's shape, for example "[5000000000]".
constexpr std::string_view kShape = "the arm's own dimensions {0} are not a v1 grid shape (\xC2\xA7" "3.4a)";
// {0} is the row-major index of the offending cell, {1} what it was, and {2} the domain the arm
// turned out to carry.
constexpr std::string_view kCell =
    "cell {0} is {1}, and another cell makes this a {2} grid \xE2\x80\x94 one grid, one value "
    "domain (\xC2\xA7" "3.6: object-valued outputs are structurally ineligible)";

// A larger dimension is refused because ResponseGrid::shape stores each dimension as a uint32.
constexpr std::uint64_t kMaxDimension = 0xFFFFFFFFu;

// Gives a label's index in LAWSON_LEGEND, found by exact, case-sensitive match: "S15" gives 6,
// while "s" and "" give nothing.
std::optional<std::uint8_t> lawson_code(std::string_view label) {
  for (std::size_t i = 0; i < LAWSON_LEGEND.size(); ++i) {
    if (LAWSON_LEGEND[i] == label) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Every missing numeric cell gets this one quiet-NaN bit pattern, so missing cells compare equal
// bit for bit.
float missing_f32() { return std::bit_cast<float>(kMissingF32Bits); }

// One arm read cell by cell.
struct ArmPass {
  // Set by read_arm through the reference it receives: true when the arm was read as rows of cells
  // rather than as a flat list.
  bool rows = false;
  std::uint64_t count = 0;  // rows, or cells of a flat arm
  std::uint64_t cols = 0;
  // Only the first row that breaks the rectangle is kept, together with how it broke it.
  std::optional<std::uint64_t> bad_row;
  bool bad_row_not_array = false;
  std::uint64_t bad_row_cells = 0;

  // Cells pushed so far across all rows. This is also the row-major index of the next cell, and
  // the length of a flat arm.
  std::uint64_t cell = 0;
  // The first refused cell's index; later refusals do not move it.
  std::optional<std::uint64_t> refused;       // boolean, nested array or object
  std::string_view refused_what;
  // Kept so that a number in an arm that becomes categorical can be refused at its own index.
  std::optional<std::uint64_t> first_number;
  std::optional<std::uint64_t> unknown;       // a string outside the legend
  std::string unknown_label;

  // Turned on by the first string and never turned off; it decides whether cells go to floats or
  // to codes.
  bool categorical = false;
  // True once a number survives narrowing as a finite float. Without one, a numeric arm may still
  // be taken as categorical when categorical is declared.
  bool any_finite = false;
  std::vector<float> floats;
  std::vector<std::uint8_t> codes;

  // count follows the last row index seen plus one. A non-array row is recorded only if no earlier
  // row is already bad.
  void row(std::uint64_t index, bool is_array) {
    count = index + 1;
    if (!is_array && !bad_row) {
      bad_row = index;
      bad_row_not_array = true;
    }
  }
  // Row 0 fixes the column count; any later row with a different count becomes the bad row if none
  // is recorded yet.
  void end_row(std::uint64_t index, std::uint64_t cells) {
    if (index == 0) cols = cells;
    else if (cells != cols && !bad_row) {
      bad_row = index;
      bad_row_cells = cells;
    }
  }
  // Exactly one entry per cell goes into the active vector, so that vector's size always equals
  // cell.
  void push(float f, std::uint8_t code) {
    if (categorical) codes.push_back(code);
    else floats.push_back(f);
    ++cell;
  }
  // A refused cell still takes a placeholder entry, so the indices of later cells stay row-major.
  void refuse(std::string_view what) {
    if (!refused) {
      refused = cell;
      refused_what = what;
    }
    push(0.0f, kMissingCode);
  }
  void cell_null() { push(missing_f32(), kMissingCode); }
  void cell_bool(bool) { refuse("a boolean"); }
  void cell_nested(bool is_array, std::string_view) { refuse(is_array ? "a nested array" : "an object"); }
  // The double is narrowed to float first. A value beyond float range, such as 1e39, becomes
  // infinity and is stored as missing without setting any_finite.
  void cell_number(double value) {
    if (!first_number) first_number = cell;
    const auto f = static_cast<float>(value);
    if (std::isfinite(f)) {
      any_finite = true;
      push(f, kMissingCode);
    } else {
      push(missing_f32(), kMissingCode);
    }
  }
  // On the first string, the numeric values are dropped and every earlier cell becomes
  // kMissingCode. A number among those earlier cells is still refused later through first_number.
  void cell_string(std::string_view s) {
    if (!categorical) {
      // Every cell before the first string was null or already refused.
      categorical = true;
      floats = {};
      codes.assign(cell, kMissingCode);
    }
    // Only the first unknown label is kept; that cell, like every unknown cell, is stored as
    // kMissingCode.
    const std::optional<std::uint8_t> code = lawson_code(s);
    if (!code && !unknown) {
      unknown = cell;
      unknown_label.assign(s);
    }
    push(0.0f, code.value_or(kMissingCode));
  }
};

// Joins the dimensions with ", " inside brackets: {2, 3} gives "[2, 3]".
std::string dimensions_text(const std::vector<std::uint64_t>& dims) {
  std::string out = "[";
  for (std::size_t i = 0; i < dims.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(dims[i]);
  }
  return out + "]";
}

// The checks run in a fixed order: rectangularity, then the 32-bit dimension bound, then mixed
// domains, then the declared domain. An arm that breaks several rules is refused only for the
// first.
Result<ResponseGrid, GridDecodeError> finish_arm(ArmPass& a, std::string_view field,
                                                 std::optional<ValueDomain> declared) {
  if (a.bad_row) {
    std::string reason = a.bad_row_not_array
                             ? format_message(kRowNotArray, {*a.bad_row})
                             : format_message(kRagged, {*a.bad_row, a.bad_row_cells, a.cols});
    return fail(GridDecodeError::not_decodable(field, std::move(reason)));
  }
  // A row arm has shape [rows, cols]; a flat arm has [cells].
  const std::vector<std::uint64_t> dims =
      a.rows ? std::vector<std::uint64_t>{a.count, a.cols} : std::vector<std::uint64_t>{a.cell};
  for (const std::uint64_t d : dims) {
    if (d > kMaxDimension) {
      return fail(GridDecodeError::not_decodable(field, format_message(kShape, {dimensions_text(dims)})));
    }
  }
  const ValueDomain carried = a.categorical ? ValueDomain::Categorical : ValueDomain::Numeric;
  // The earliest refused or number cell is reported. An unknown label that comes before it is
  // refused instead, as the wire error for an unknown category. With a refused cell at 5, a number
  // at 2 and an unknown label at 7, cell 2 is reported as "a number".
  if (a.categorical) {
    std::uint64_t first = UINT64_MAX;
    std::string_view what;
    if (a.refused) first = *a.refused, what = a.refused_what;
    if (a.first_number && *a.first_number < first) first = *a.first_number, what = "a number";
    if (a.unknown && *a.unknown < first) {
      return fail(GridDecodeError::of_wire(WireError::unknown_category(a.unknown_label)));
    }
    if (first != UINT64_MAX) {
      return fail(GridDecodeError::not_decodable(
          field, format_message(kCell, {first, what, value_domain_name(carried)})));
    }
  } else if (a.refused) {
    return fail(GridDecodeError::not_decodable(
        field, format_message(kCell, {*a.refused, a.refused_what, value_domain_name(carried)})));
  }

  ResponseGrid grid;
  // Each dimension fits in 32 bits after the bound check above.
  for (const std::uint64_t d : dims) grid.shape.push_back(static_cast<std::uint32_t>(d));
  // Only one mismatch is accepted: categorical is declared and the arm has no finite number.
  // [null, null] then becomes codes [255, 255]. A categorical arm under a numeric declaration is
  // always refused.
  if (declared && *declared != carried) {
    if (*declared == ValueDomain::Categorical && !a.any_finite) {
      grid.kind = ValueDomain::Categorical;
      grid.codes.assign(a.cell, kMissingCode);
      return grid;
    }
    return fail(GridDecodeError::declared_kind_mismatch(*declared, carried));
  }
  grid.kind = carried;
  if (a.categorical) {
    grid.codes = std::move(a.codes);
  } else {
    grid.values = std::move(a.floats);
  }
  return grid;
}

// Names the field `output` whichever arm or root was being read.
GridDecodeError reader_refusal(const json::JsonError& e) {
  return GridDecodeError::not_decodable("output", std::string(kNotADocument) + e.message());
}

// One arm of a root object, as last written.
struct ArmSlot {
  // A null value counts as absent, so `"output": null` beside a `values` array is not a double
  // arm.
  bool present = false;  // a value other than null
  bool is_array = false;
  ArmPass pass;
};

// A root object as read: its two arms and the retired fields among its keys.
struct GridResultObject {
  // Index 0 is `output` and index 1 is `values`, matching the slot chosen in read_root_object.
  ArmSlot arms[2];  // `output`, `values`
  // One flag for each entry of kRetiredGridFields, at the same index.
  bool retired[kRetiredGridFields.size()] = {};
};

// The response as read: a root object, or a root array that is the `values` arm.
struct GridModelResponse {
  // Chooses between object and array; only the matching member was filled by the read.
  bool is_object = false;
  GridResultObject object;
  ArmPass array;
};

// A repeated arm key resets its slot, so the last occurrence in the document is the one decoded.
// An arm that is not an array is only checked for syntax.
bool read_root_object(Scanner& s, std::string& scratch, GridResultObject& object) {
  return grid_json::read_members(s, scratch, [&](std::string_view key, int c) {
    for (std::size_t i = 0; i < kRetiredGridFields.size(); ++i) {
      if (key == kRetiredGridFields[i]) object.retired[i] = true;
    }
    const int slot = key == "output" ? 0 : key == "values" ? 1 : -1;
    if (slot < 0) return grid_json::check_value(s, scratch);
    ArmSlot& arm = object.arms[slot];
    arm.pass = ArmPass{};
    arm.present = c != 'n';
    arm.is_array = c == '[';
    if (c == '[') {
      // The buffer is sized from the text left after this point, an estimate from
      // grid_json::cell_reservation.
      arm.pass.floats.reserve(grid_json::cell_reservation(s.text().size() - s.offset()));
      return grid_json::read_arm(s, ArmLayout::Auto, scratch, arm.pass, arm.pass.rows);
    }
    return grid_json::check_value(s, scratch);
  });
}

// Refuses a retired field, picks the arm and decodes it.
Result<ResponseGrid, GridDecodeError> parse_grid_response(GridModelResponse& response,
                                                          std::optional<ValueDomain> declared) {
  // A root array is read as the `values` arm.
  if (!response.is_object) return finish_arm(response.array, "values", declared);
  GridResultObject& object = response.object;
  // Retired fields are refused before the arms are looked at. When several are present, the first
  // in kRetiredGridFields order is named, not the first in the document.
  for (std::size_t i = 0; i < kRetiredGridFields.size(); ++i) {
    if (object.retired[i]) return fail(GridDecodeError::retired_field(kRetiredGridFields[i]));
  }
  const bool output = object.arms[0].present, values = object.arms[1].present;
  if (output && values) return fail(GridDecodeError::both_value_arms());
  if (!output && !values) return fail(GridDecodeError::no_value_arm());
  ArmSlot& arm = object.arms[output ? 0 : 1];
  const std::string_view field = output ? "output" : "values";
  // A present arm that is not an array, such as `"output": 3`, is refused.
  if (!arm.is_array) return fail(GridDecodeError::not_decodable(field, std::string(kArmNotArray)));
  return finish_arm(arm.pass, field, declared);
}

}  // namespace

bool is_grid_wire_key(std::string_view key) {
  for (const std::string_view k : kRetiredGridFields) {
    if (k == key) return true;
  }
  return false;
}

Result<ValueDomain, GridDecodeError> parse_value_domain(std::string_view text) {
  if (const auto domain = kValueDomains.find(text)) return *domain;
  return fail(GridDecodeError::not_a_value_domain(text));
}

// An invalid expected_kind is refused before the text is read, so it wins over a malformed
// document.
Result<ResponseGrid, GridDecodeError> decode_grid_response(std::string_view text,
                                                           std::optional<std::string_view> expected_kind) {
  std::optional<ValueDomain> declared;
  if (expected_kind) {
    auto domain = parse_value_domain(*expected_kind);
    if (!domain) return fail(std::move(domain).error());
    declared = domain.value();
  }
  return read_grid_response(text, declared);
}

Result<ResponseGrid, GridDecodeError> read_grid_response(std::string_view text,
                                                         std::optional<ValueDomain> declared) {
  // Oversized text is refused before any scanning, with no position.
  if (text.size() > json::kMaxDocumentBytes) {
    return fail(reader_refusal(json::JsonError::without_position(E::DocumentTooLarge)));
  }
  Scanner s(text);
  // The depth budget is one above kDefaultMaxDepth, as in parse_finite_json, so both readers allow
  // the same nesting.
  s.remaining_depth = json::kDefaultMaxDepth + 1;
  std::string scratch;
  GridModelResponse response;
  int c = -1;
  const bool read = grid_json::read_document(s, [&](int first) {
    c = first;
    if (c == '{') return read_root_object(s, scratch, response.object);
    if (c == '[') {
      response.array.floats.reserve(grid_json::cell_reservation(s.text().size() - s.offset()));
      return grid_json::read_arm(s, ArmLayout::Auto, scratch, response.array, response.array.rows);
    }
    return grid_json::check_value(s, scratch);
  });
  // A syntax error fails the read before any grid rule is applied, so it wins over a ragged row or
  // a mixed cell remembered earlier.
  if (!read) return fail(reader_refusal(s.error));
  // A scalar root such as `42` or `"x"` is well-formed JSON but no variant of the response.
  if (c != '{' && c != '[') {
    return fail(GridDecodeError::not_decodable("output", std::string(kNotADocument) + std::string(kNoVariant)));
  }
  response.is_object = c == '{';
  return parse_grid_response(response, declared);
}

// Reads like a root array, but the caller names the field, and no retired fields or second arm are
// looked for.
Result<ResponseGrid, GridDecodeError> decode_json_grid_arm(std::string_view arm_text,
                                                           std::string_view field,
                                                           std::optional<ValueDomain> declared) {
  Scanner s(arm_text);
  s.remaining_depth = json::kDefaultMaxDepth + 1;
  std::string scratch;
  ArmPass arm;
  int c = -1;
  const bool read = grid_json::read_document(s, [&](int first) {
    c = first;
    if (c == '[') return grid_json::read_arm(s, ArmLayout::Auto, scratch, arm, arm.rows);
    return grid_json::check_value(s, scratch);
  });
  if (!read) return fail(reader_refusal(s.error));
  if (c != '[') return fail(GridDecodeError::not_decodable(field, std::string(kArmNotArray)));
  return finish_arm(arm, field, declared);
}

}  // namespace om
