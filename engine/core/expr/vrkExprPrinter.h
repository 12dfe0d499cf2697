// Canonical text of an expression tree, for tests and the fuzz target: "(GT Qty:3 5:3)".
// Leaves print as name:type or value:type; inner nodes as (OPERATOR[:type][@scope] operands),
// with Left, Right, then the arguments. The type of a predicate (Boolean) is not shown.
#pragma once

#include <string>

#include "engine/core/expr/vrkParserUtils.h"

namespace sarnov {

std::string PrintExprTree(const TVrkExprNode* Node);

}  // namespace sarnov
