/*
 * Converts a body size into a send-time budget of one second per 65536 bytes, held between the
 * floor and the ceiling. For example, 10485760 bytes give 160 s.
 */
#include "submission/send_budget.h"

#include <cmath>

namespace om::submission {

double send_budget_seconds(std::uint64_t byte_length) {
  double budget = std::ldexp(static_cast<double>(byte_length), kSendBudgetScaleExponent);
  if (budget < kSendBudgetFloorSeconds) budget = kSendBudgetFloorSeconds;
  if (budget > kSendBudgetCeilingSeconds) budget = kSendBudgetCeilingSeconds;
  return budget;
}

}  // namespace om::submission
