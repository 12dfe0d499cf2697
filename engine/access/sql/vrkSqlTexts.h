// Message texts of the SQL parsers that the engine's fixed text table does not hold.
#pragma once

#include <string_view>

#include "engine/core/base/vrkConst.h"

namespace sarnov::sqltext {

constexpr std::string_view SelectIncorrectlyTerminated = "Select clause incorrectly terminated";
constexpr std::string_view InvalidCrossJoin = "Invalid cross join syntax - expected CROSS";
constexpr std::string_view UsingMissingLParen = "Missing '(' from using join specification";
constexpr std::string_view UsingInvalidList = "Invalid column list syntax in using specification";
constexpr std::string_view UsingMissingRParen = "Missing ')' from using join specification";
constexpr std::string_view JoinMissingRParen = "SExprNoRParen, [TokenName]";
constexpr std::string_view FromSubselect = "Sub-selects are not supported in the FROM clause";
constexpr std::string_view InsertTerminated = "Insert statement incorrectly terminated";
constexpr std::string_view DeleteTerminated = "Delete statement incorrectly terminated";
constexpr std::string_view UpdateTerminated = "Update statement incorrectly terminated";
constexpr std::string_view InsertTooManyValues = "INSERT has more values than columns";
constexpr std::string_view UnrecognizedTokens = "Unrecognized tokens beyond end of statement";
constexpr std::string_view FieldNameNotFound = "The Field name cannot be found ";
constexpr std::string_view StatementTooLong = "SQL statement is too long";
constexpr std::string_view NestedTooDeeply = "SQL statement is nested too deeply";

// Joins and the planner.
constexpr std::string_view JoinsOverTwo = "Joins > 2 not yet implemented";
constexpr std::string_view MultiSelectJoins = "Multi select joins not yet implemented";
constexpr std::string_view JoinFieldNotFound = "Join field not found : ";
constexpr std::string_view UsingColumnNotFound = "USING column not found : ";
constexpr std::string_view JoinColumnAmbiguous = "Join column is ambiguous : ";
constexpr std::string_view InvalidOperator = "Invalid operator";
constexpr std::string_view DataBridgeNotAssigned = "The data bridge is not assigned";
constexpr std::string_view JoinTypeNotSet = "Join type has not been set";
constexpr std::string_view RightProviderNotSet = "Right provider has not been set";
constexpr std::string_view SetJoinValueNotSupported = "SetJoinValue not supported in TVrkBaseJoinDataProvider";
constexpr std::string_view JoinFieldCannotBeFound = "Join field can not be found";
constexpr std::string_view RootProviderNotAssigned = "Root provider is not assigned";
constexpr std::string_view DatabaseNotAssigned = "Database is not assigned";
constexpr std::string_view HashSourceFieldNotSet = "Hash table SourceFieldName could not be set";

// Fixed texts of the engine's table used here.
constexpr uint16_t kTableNotFound = 65110;
constexpr uint16_t kExpectedTableName = 65112;
constexpr uint16_t kDistinctColumnLimit = 65114;
constexpr uint16_t kDistinctColumnType = 65115;
constexpr uint16_t kNoGroupBy = 65120;
constexpr uint16_t kHavingFieldNotInResult = 65121;
constexpr uint16_t kInsertSyntax = 65123;
constexpr uint16_t kColumnSpecMissing = 65124;
constexpr uint16_t kInsertCountMismatch = 65127;
constexpr uint16_t kNoInsertColumns = 65128;
constexpr uint16_t kDeleteSyntax = 65131;
constexpr uint16_t kScopeInvalid = 65137;
constexpr uint16_t kUpdateSyntax = 65132;
constexpr uint16_t kUpdateMissingColumn = 65133;
constexpr uint16_t kMissingAssignment = 65134;
constexpr uint16_t kFieldNotFound = 65141;
constexpr uint16_t kTableOrFieldNotFound = 65142;
constexpr uint16_t kCannotConvert = 65143;
constexpr uint16_t kGroupByOutputColumn = 65147;
constexpr uint16_t kGroupByColumnNotFound = 65148;
constexpr uint16_t kMissingRParen = 65153;
constexpr uint16_t kMissingLParen = 65154;
constexpr uint16_t kInvalidToken = 65162;
constexpr uint16_t kExpressionEmpty = 65163;

inline std::string_view Text(uint16_t Id) { return ResText(Id); }
// Error table entry: "Subquery result set returned multiple columns".
constexpr uint32_t kSubselectColumns = 9656;

// Limits of one statement.
constexpr size_t kMaxStatementBytes = size_t{1} << 20;
constexpr int kMaxNesting = 128;

}  // namespace sarnov::sqltext
