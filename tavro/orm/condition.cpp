/*
 * Each call copies the receiver and appends one term, so the original never changes: add keeps a
 * field path split at "__" with its flattened values, and nest wraps another condition as one
 * shared, immutable term.
 */
#include "tavro/orm/condition.h"

#include <fmt/format.h>

#include "tavro/orm/types.h"

namespace tavro::orm {

Condition Condition::add(std::string_view op, std::string_view expr, std::vector<sql::Value> args, size_t given,
                         bool isOr, bool isNot) const {
  // given counts the arguments passed, not the flattened values, so a single empty list passes
  // this check and leaves args empty.
  if (expr.empty() || given == 0) throw FatalError(fmt::format("<Condition.{}> args cannot empty", op));
  Condition c = *this;
  condValue v;
  while (true) {
    // Splits at each "__": "Profile__Age__gt" gives {"Profile", "Age", "gt"}, and "Name" with no
    // separator gives {"Name"}.
    auto sep = expr.find("__");
    v.exprs.emplace_back(expr.substr(0, sep));
    if (sep == std::string_view::npos) break;
    expr = expr.substr(sep + 2);
  }
  v.args = std::move(args);
  v.isOr = isOr;
  v.isNot = isNot;
  c.params_.push_back(std::move(v));
  return c;
}

Condition Condition::nest(const Condition* cond, bool isOr, bool isNot) const {
  Condition c = *this;
  if (!cond || cond->IsEmpty()) return c;  // an absent or empty condition adds nothing
  condValue v;
  v.cond = std::make_shared<const Condition>(*cond);
  v.isCond = true;
  v.isOr = isOr;
  v.isNot = isNot;
  c.params_.push_back(std::move(v));
  return c;
}

}  // namespace tavro::orm
