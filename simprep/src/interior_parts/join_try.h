#pragma once
// Early return of a refusal inside the joins, where nearly every step can refuse.

#define OM_JOIN_TRY(var, expr)                             \
  auto var##_r = (expr);                                   \
  if (!var##_r) return ::om::fail(std::move(var##_r).error()); \
  auto var = std::move(var##_r).value()

#define OM_JOIN_CHECK(expr)                              \
  do {                                                   \
    auto join_status_ = (expr);                          \
    if (!join_status_) return ::om::fail(std::move(join_status_).error()); \
  } while (0)
