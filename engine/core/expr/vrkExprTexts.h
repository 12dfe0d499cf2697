// Message texts of the expression layer: identifiers into the engine's fixed text table,
// plus the one text the nesting limit adds.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/core/base/vrkConst.h"

namespace sarnov {

constexpr uint16_t kAlterTableInvalid = 65104;
constexpr uint16_t kDropInvalid = 65105;
constexpr uint16_t kDataTypeInvalid = 65106;
constexpr uint16_t kMissingOn = 65107;
constexpr uint16_t kNoIndexColumns = 65108;
constexpr uint16_t kMissingSelect = 65122;
constexpr uint16_t kColumnSpecMissing = 65124;
constexpr uint16_t kSubqueriesNotSupported = 65125;
constexpr uint16_t kCreateInvalid = 65135;
constexpr uint16_t kExtractTypeInvalid = 65136;
constexpr uint16_t kScopeInvalid = 65137;
constexpr uint16_t kIndexNotFound = 65138;
constexpr uint16_t kIndexExists = 65139;
constexpr uint16_t kFieldExists = 65140;
constexpr uint16_t kFieldNotFound = 65141;
constexpr uint16_t kTableOrFieldNotFound = 65142;
constexpr uint16_t kCannotConvert = 65143;
constexpr uint16_t kInvalidColumnDescriptor = 65144;
constexpr uint16_t kMissingColumnDescriptor = 65146;
constexpr uint16_t kParamsNotSupported = 65149;
constexpr uint16_t kParamNameExpected = 65150;
constexpr uint16_t kScaleInvalid = 65152;
constexpr uint16_t kMissingRParen = 65153;
constexpr uint16_t kMissingLParen = 65154;
constexpr uint16_t kMissingBetweenAnd = 65155;
constexpr uint16_t kMissingRParenOrComma = 65156;
constexpr uint16_t kInListEmpty = 65157;
constexpr uint16_t kTypesDoNotMatch = 65158;
constexpr uint16_t kArithNotSupported = 65159;
constexpr uint16_t kSubstringFromMissing = 65160;
constexpr uint16_t kIncorrectlyTerminated = 65161;
constexpr uint16_t kInvalidToken = 65162;
constexpr uint16_t kExpressionEmpty = 65163;
constexpr uint16_t kCharExprTypeInvalid = 65164;
constexpr uint16_t kCastMissingAs = 65165;
constexpr uint16_t kExtractFieldInvalid = 65166;
constexpr uint16_t kExtractMissingFrom = 65167;
constexpr uint16_t kOrderByTerminated = 65181;
constexpr uint16_t kUnknownDatatype = 65182;
constexpr uint16_t kLengthNotSpecified = 65183;

inline std::string_view ExprText(uint16_t Id) { return ResText(Id); }

// Recorded when parentheses, arguments, NOT or sub-selects nest beyond kMaxExprNesting levels
// or a tree grows deeper than kMaxExprHeight nodes.
constexpr std::string_view kNestedTooDeeply = "Expression nested too deeply";
constexpr int kMaxExprNesting = 256;
constexpr int kMaxExprHeight = 4096;

// Recorded at an aggregate written inside another aggregate's argument (SUM(SUM(a))).
constexpr std::string_view kNestedAggregate = "Aggregate functions cannot be nested";

}  // namespace sarnov
