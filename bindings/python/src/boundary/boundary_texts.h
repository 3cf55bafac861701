#pragma once
// The boundary's own texts, all in this one file: the refusals of its calling convention
// (argument matching and conversion, in the host's own wording, and the panic), and the names
// and marks it reads and writes for the host (signature forms, docstring layout, the library
// symbols and environment variables it looks up). Kernel refusals never come from here: they
// reach the host with the kernel's own text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error_table.h"

namespace om::py {

enum class BoundaryFaultKind : std::uint8_t {
  TakesOnePositional,        // "f() takes 1 positional argument but 2 were given"
  TakesPositionalOneGiven,   // "... takes 0 positional arguments but 1 was given"
  TakesPositional,
  TakesPositionalRange,
  KeywordsNotStrings,
  UnexpectedKeyword,
  MultipleValues,
  PositionalOnlyAsKeyword,
  MissingPositional,
  MissingPositionals,
  MissingKeyword,
  MissingKeywords,
  Argument,  // a conversion's TypeError, re-raised naming the parameter
  CannotConvert,
  OutOfRange,
  SequenceLength,
  TupleLength,
  DocumentType,
  StrForSequence,
  JsonArgument,
  NoConstructor,
  TypeNotMade,
  InitialisedTwice,
  Panic,
  PanicUnknown,
  PanicDuringInit,
  UncaughtPanic,
  ArrayType,             // the typed readers of NumPy array arguments
  ArrayUnreadable,
  ArrayNotCContiguous,
  ArrayBorrowed,
  ArrayNotContiguous,
  Count,
};

// Every template is filled from {subject, detail, first, second, third}: the subject is the
// function label ("f()", "Class.method()"), parameter, type or class the text is about; the
// detail a name, a list of names, a target kind or a reader's message; the three counts are
// integers in decimal.
inline constexpr ErrorRow<BoundaryFaultKind> kBoundaryFaults[] = {
    {BoundaryFaultKind::TakesOnePositional, "{0} takes {2} positional argument but {4} were given"},
    {BoundaryFaultKind::TakesPositionalOneGiven, "{0} takes {2} positional arguments but {4} was given"},
    {BoundaryFaultKind::TakesPositional, "{0} takes {2} positional arguments but {4} were given"},
    {BoundaryFaultKind::TakesPositionalRange,
     "{0} takes from {3} to {2} positional arguments but {4} were given"},
    {BoundaryFaultKind::KeywordsNotStrings, "keywords must be strings"},
    {BoundaryFaultKind::UnexpectedKeyword, "{0} got an unexpected keyword argument '{1}'"},
    {BoundaryFaultKind::MultipleValues, "{0} got multiple values for argument '{1}'"},
    {BoundaryFaultKind::PositionalOnlyAsKeyword,
     "{0} got some positional-only arguments passed as keyword arguments: {1}"},
    {BoundaryFaultKind::MissingPositional, "{0} missing {2} required positional argument: {1}"},
    {BoundaryFaultKind::MissingPositionals, "{0} missing {2} required positional arguments: {1}"},
    {BoundaryFaultKind::MissingKeyword, "{0} missing {2} required keyword argument: {1}"},
    {BoundaryFaultKind::MissingKeywords, "{0} missing {2} required keyword arguments: {1}"},
    {BoundaryFaultKind::Argument, "argument '{0}': {1}"},
    {BoundaryFaultKind::CannotConvert, "'{0}' object cannot be converted to '{1}'"},
    {BoundaryFaultKind::OutOfRange, "out of range integral type conversion attempted"},
    {BoundaryFaultKind::SequenceLength, "expected a sequence of length {2} (got {3})"},
    {BoundaryFaultKind::TupleLength, "expected tuple of length {2}, but got tuple of length {3}"},
    {BoundaryFaultKind::DocumentType, "expected a document as str or bytes"},
    {BoundaryFaultKind::StrForSequence, "Can't extract `str` to `Vec`"},
    {BoundaryFaultKind::JsonArgument, "{0}: {1}"},
    {BoundaryFaultKind::NoConstructor, "No constructor defined for {0}"},
    {BoundaryFaultKind::TypeNotMade, "failed to create type object for {0}"},
    {BoundaryFaultKind::InitialisedTwice,
     "ombrival_core may only be initialised once per interpreter process"},
    {BoundaryFaultKind::Panic, "kernel code panicked"},
    {BoundaryFaultKind::PanicUnknown, "kernel code panicked with an unknown exception"},
    {BoundaryFaultKind::PanicDuringInit, "kernel code panicked during initialisation"},
    {BoundaryFaultKind::UncaughtPanic, "uncaught panic at ffi boundary\n"},
    {BoundaryFaultKind::ArrayType, "{0} must be a numpy array of {1}"},
    {BoundaryFaultKind::ArrayUnreadable, "{0} cannot be read now: {1}"},
    {BoundaryFaultKind::ArrayNotCContiguous, "{0} must be C-contiguous (use numpy.ascontiguousarray)"},
    {BoundaryFaultKind::ArrayBorrowed, "The given array is already borrowed"},
    {BoundaryFaultKind::ArrayNotContiguous, "The given array is not contiguous"},
};

struct BoundaryFault {
  BoundaryFaultKind kind;
  std::string_view subject = {};
  std::string_view detail = {};
  std::uint64_t first = 0;
  std::uint64_t second = 0;
  std::uint64_t third = 0;

  std::string message() const;
};

// A fixed text of the table (one that names no field), for the host calls that take a C string.
inline const char* fault_text(BoundaryFaultKind kind) { return row_text<kBoundaryFaults>(kind).data(); }

// The host's wording of a list of names: 'a', 'a' and 'b', 'a', 'b', and 'c'; or, where the host
// lists without a conjunction, 'a', 'b', 'c'.
std::string quoted_names_text(std::span<const std::string_view> names, bool conjunction);
inline constexpr char kNameQuote = '\'';
inline constexpr std::string_view kNameSeparator = ", ";
inline constexpr std::string_view kLastOfTwo = " and ";
inline constexpr std::string_view kLastOfMany = ", and ";

// What a refusal shows for a text it cannot read back from the host.
inline constexpr std::string_view kUnreadableText = "?";
// The type name shown when an object's type has no readable name.
inline constexpr std::string_view kUnnamedType = "object";

// The kinds the converters name in "cannot be converted to '{kind}'".
namespace kinds {
inline constexpr const char* kInt = "int";
inline constexpr const char* kFloat = "float";
inline constexpr const char* kBool = "bool";
inline constexpr const char* kStr = "str";
inline constexpr const char* kBytes = "PyBytes";
inline constexpr const char* kList = "list";
inline constexpr const char* kTuple = "tuple";
inline constexpr const char* kSequence = "Sequence";
inline constexpr const char* kFacadeLayoutHandle = "FacadeLayoutHandle";
}  // namespace kinds

// NumPy's boolean scalar type, recognised by name so the module needs no NumPy.
inline constexpr const char* kNumpyModule = "numpy";
inline constexpr const char* kNumpyBoolNames[] = {"bool_", "bool"};  // NumPy 1, NumPy 2
// NumPy's array API: the multiarray module (NumPy 2's place, then NumPy 1's), looked up in
// `sys.modules` only, and its attribute holding the API table.
inline constexpr const char* kNumpyMultiarrayModules[] = {"numpy._core.multiarray",
                                                          "numpy.core.multiarray"};
inline constexpr const char* kNumpyApiCapsule = "_ARRAY_API";
// The hold table every module built on this boundary shares, kept as a capsule on NumPy's
// multiarray module (the one module all of them see), by this name; the capsule's own name
// carries the table's layout version.
inline constexpr const char* kArrayHoldsAttribute = "_ombrival_array_holds";
inline constexpr const char* kArrayHoldsCapsule = "ombrival.array_holds.v1";
// An internal fault: an array made before any array argument brought NumPy in.
inline constexpr const char* kNumpyNotLoaded = "NumPy array API used before NumPy was loaded";

// The element types the array readers name in "{name} must be a numpy array of {type}".
namespace array_words {
inline constexpr std::string_view kFloat64 = "float64";
inline constexpr std::string_view kFloat32 = "float32";
inline constexpr std::string_view kFloat16 = "float16";
inline constexpr std::string_view kInt16 = "int16";
inline constexpr std::string_view kUint32 = "uint32";
inline constexpr std::string_view kUint8 = "uint8";
}  // namespace array_words

// Text signatures: the marks between parameters and the default forms the boundary turns into
// host objects (a quoted text without escapes, a decimal number, or one of these words).
namespace signature_words {
inline constexpr std::string_view kKeywordOnly = "*";
inline constexpr std::string_view kPositionalOnly = "/";
inline constexpr std::string_view kVarKeywords = "**";  // the last parameter: every other keyword
inline constexpr std::string_view kNone = "None";
inline constexpr std::string_view kTrue = "True";
inline constexpr std::string_view kFalse = "False";
inline constexpr std::string_view kSupplied = "...";  // the wrapper supplies the value
inline constexpr std::string_view kQuoteOrEscape = "\\'\"";
inline constexpr std::string_view kFloatMarks = ".eE";
}  // namespace signature_words

// Docstrings: "name(sig)\n--\n\n" and the function's own text; a method's signature shows
// `$self` first. Labels in refusals: "name()" or "Class.name()".
namespace doc_layout {
inline constexpr std::string_view kNoParameters = "()";
inline constexpr std::string_view kSelfOnly = "($self)";
inline constexpr std::string_view kSelfThen = "($self, ";
inline constexpr std::string_view kSignatureEnd = "\n--\n\n";
inline constexpr std::string_view kFunctionLabel = "{0}()";
inline constexpr std::string_view kMethodLabel = "{0}.{1}()";
inline constexpr std::string_view kQualifiedName = "{0}.{1}";
// The module string of a class given none: the host shows its own built-in types so.
inline constexpr std::string_view kBuiltinModule = "builtins";
}  // namespace doc_layout

// The module itself and its panic exception (not a module attribute).
inline constexpr const char* kModuleName = "ombrival_core";

// The module strings a class of the module shows as `__module__` (chosen per class by its row in
// registration_table.h); `builtins` gives none, which the host shows as "builtins".
namespace class_modules {
inline constexpr const char* nested = "ombrival_core.ombrival_core";
inline constexpr const char* flat = kModuleName;
inline constexpr const char* builtins = nullptr;
}  // namespace class_modules
inline constexpr const char* kPanicTypeName = "ombrival_core.KernelPanic";
// The module attribute through which another extension that links the kernel limits the module's
// worker pool (boundary/pool_limit.h), and the capsule's name.
inline constexpr const char* kPoolLimitAttribute = "_pool_limit";
inline constexpr const char* kPoolLimitCapsule = "ombrival_core._pool_limit";
inline constexpr const char* kPanicTypeDoc =
    "Raised when kernel code called from Python fails in a way it never should (a defect, "
    "not a refusal of the input).\n\nLike SystemExit it derives from BaseException, so it "
    "will typically propagate all the way up and end the interpreter.";

// Symbols looked up at run time: the host's UTF-8 view of a str (stable ABI from 3.10) and the
// allocator's option setter.
inline constexpr const char* kUtf8ViewSymbol = "PyUnicode_AsUTF8AndSize";
inline constexpr const char* kAllocatorOptionSymbol = "mi_option_set";
// The allocator's own environment variables: one the user set (even empty) wins over the
// module's setting.
inline constexpr const char* kPurgeDelayVariable = "MIMALLOC_PURGE_DELAY";
inline constexpr const char* kArenaEagerCommitVariable = "MIMALLOC_ARENA_EAGER_COMMIT";
// The host's own JSON reader, for a text the host reads into a dict itself.
inline constexpr const char* kJsonModule = "json";
inline constexpr const char* kJsonLoads = "loads";

}  // namespace om::py
