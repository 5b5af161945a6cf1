#pragma once
// Conditions of query sets: terms "Field__operator" with values, joined with AND / OR, negated
// or nested. Every operation returns a new condition; the receiver never changes.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tavro/orm/args.h"

namespace tavro::orm {

class Condition {
 public:
  struct condValue {
    std::vector<std::string> exprs;  // the expression split at "__"
    std::vector<sql::Value> args;    // flattened values
    std::shared_ptr<const Condition> cond;
    bool isOr = false;
    bool isNot = false;
    bool isCond = false;
  };

  // A term joined with AND / AND NOT / OR / OR NOT; an empty expression or no values is fatal
  // ("<Condition.And> args cannot empty").
  template <class... A> Condition And(std::string_view expr, const A&... args) const {
    return add("And", expr, FlattenArgs(args...), sizeof...(A), false, false);
  }
  template <class... A> Condition AndNot(std::string_view expr, const A&... args) const {
    return add("AndNot", expr, FlattenArgs(args...), sizeof...(A), false, true);
  }
  template <class... A> Condition Or(std::string_view expr, const A&... args) const {
    return add("Or", expr, FlattenArgs(args...), sizeof...(A), true, false);
  }
  template <class... A> Condition OrNot(std::string_view expr, const A&... args) const {
    return add("OrNot", expr, FlattenArgs(args...), sizeof...(A), true, true);
  }
  // A nested condition as one term (in parentheses); nullptr or an empty one adds nothing.
  Condition AndCond(const Condition* cond) const { return nest(cond, false, false); }
  Condition AndNotCond(const Condition* cond) const { return nest(cond, false, true); }
  Condition OrCond(const Condition* cond) const { return nest(cond, true, false); }
  Condition OrNotCond(const Condition* cond) const { return nest(cond, true, true); }
  Condition AndCond(const Condition& cond) const { return nest(&cond, false, false); }
  Condition AndNotCond(const Condition& cond) const { return nest(&cond, false, true); }
  Condition OrCond(const Condition& cond) const { return nest(&cond, true, false); }
  Condition OrNotCond(const Condition& cond) const { return nest(&cond, true, true); }

  bool IsEmpty() const { return params_.empty(); }
  const std::vector<condValue>& params() const { return params_; }

 private:
  Condition add(std::string_view op, std::string_view expr, std::vector<sql::Value> args, size_t given, bool isOr,
                bool isNot) const;
  Condition nest(const Condition* cond, bool isOr, bool isNot) const;
  std::vector<condValue> params_;
};

inline Condition NewCondition() { return Condition(); }

}  // namespace tavro::orm
