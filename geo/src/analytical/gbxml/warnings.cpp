/*
 * add_warning folds repeats of a code into its first record through the slot table, and lines
 * renders the records in first-occurrence order, each keyed by a key derived from its code's name.
 */
#include "analytical/gbxml/warnings.h"

#include "text/number_text.h"

namespace om::gbxml {

// Count sits at position 33, so the table holds one row for each real code.
static_assert(std::size(kWarningRows) == 33);

std::string warning_line_key(AnalyticalWarning code) {
  const std::string_view name = warning_code_name(code);
  std::string key;
  key.reserve(name.size() + 4);
  // Each capital after the first character starts a new word: ExposedToSun gives exposed-to-sun.
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c >= 'A' && c <= 'Z') {
      if (i > 0) key += '-';
      key += static_cast<char>(c - 'A' + 'a');
    } else {
      key += c;
    }
  }
  return key;
}

void WarningCollector::add_warning(AnalyticalWarning code, std::uint64_t n,
                                   std::string_view subject) {
  if (n == 0) return;
  std::int8_t& slot = slot_[static_cast<std::size_t>(code)];
  if (slot >= 0) {
    records_[static_cast<std::size_t>(slot)].count += n;
    return;
  }
  // First occurrence: the slot stores the new record's index and the subject is copied, so later
  // subjects of this code are dropped.
  slot = static_cast<std::int8_t>(records_.size());
  records_.push_back({n, code, std::string(subject)});
}

std::vector<std::string> WarningCollector::lines() const {
  std::vector<std::string> out;
  out.reserve(records_.size());
  for (const WarningRecord& r : records_) {
    std::string line = warning_line_key(r.code);
    line += ": ";
    text::append_u64(line, r.count);
    line += ' ';
    line += warning_description(r.code);
    if (!r.subject.empty()) {
      line += " (first: ";
      line += r.subject;
      line += ')';
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace om::gbxml
