// Message texts of query execution that the engine's fixed text table does not hold.
#pragma once

#include <string_view>

#include "engine/core/base/vrkConst.h"

namespace sarnov::sqltext {

constexpr std::string_view FieldDefsNotPrepared = "Field defs are not prepared in TVrkQueryDataset.CreateResultSet";
constexpr std::string_view ResultFieldNotFound = "The result set field could not be found: ";
constexpr std::string_view ResultProviderNotFound = "The result set field data provider could not be found";
constexpr std::string_view InvalidAggResultType = "Invalid data type result for agg func";
constexpr std::string_view AggFinalNotPrepared = "AggFunc final evaluator is not prepared";
constexpr std::string_view LiveRequestInvalid = "CreateLiveResult request is invalid";
constexpr std::string_view RootProviderIncorrect = "RootProvider type is incorrect";
constexpr std::string_view HavingColumnNotFound = "Column name in having clause not found: %s";
constexpr std::string_view ItemDatabaseNotAssigned = "The database has not been assigned";
constexpr std::string_view InsertSelectCount = "Insert select count is incorrect";
constexpr std::string_view EngineTableCount = "Parser engine table count is incorrect";
constexpr std::string_view AnalysisIncomplete = "CheckAnalysisComplete failed in CreateResultList";
constexpr std::string_view BridgeNotAssigned = "LiveResultBridge is not assigned";
constexpr std::string_view BridgeNotActive = "LiveResultBridge is not active";
constexpr std::string_view RecAddrColumn = "__RecAddr";
constexpr std::string_view RecModFlagColumn = "__RecModFlag";
constexpr std::string_view NoNameResult = "testqry";
constexpr std::string_view OrderByIndex = "idxorderby";
constexpr std::string_view GroupByIndex = "idxgroupby";
constexpr std::string_view DistinctIndex = "idxdistinct";

// Fixed texts of the engine's table used by execution.
constexpr uint16_t kTableAlreadyExists = 65109;
constexpr uint16_t kStatementEmpty = 65111;
constexpr uint16_t kResultLimit = 65113;
constexpr uint16_t kUnrecognisedStatement = 65126;
constexpr uint16_t kCannotExecSQL = 65129;
constexpr uint16_t kCannotOpen = 65130;

// Engine error codes raised by query execution.
constexpr uint32_t kSqlError = 9645;
constexpr uint32_t kNoDatabase = 10112;
constexpr uint32_t kNeedExclusive = 10121;
constexpr uint32_t kInTransaction = 10122;
constexpr uint32_t kNoPrivilege = 10624;

}  // namespace sarnov::sqltext
