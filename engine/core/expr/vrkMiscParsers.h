// Clause parsers beside the expression parser: the ORDER BY and GROUP BY lists, a column data
// type, and the schema statements (CREATE/ALTER/DROP TABLE, CREATE/DROP INDEX) with their
// validation against a table and their application onto restructure definitions.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "engine/core/base/vrkRestructure.h"
#include "engine/core/expr/vrkTokenParser.h"
#include "engine/core/storage/vrkRecord.h"

namespace sarnov {

struct TOrderByItem {
  bool Descending = false;
  int32_t ColumnPosition = 0;  // 1-based select-list position, 0 when a name is given
  std::string ColumnName;      // a column name or an expression's source text
};
class TOrderByItems : public std::vector<TOrderByItem> {
public:
  void AddItem(int32_t Position, std::string Name, bool Descending) {
    push_back(TOrderByItem{Descending, Position, std::move(Name)});
  }
};

struct TGroupByItem {
  std::string ColumnName;
  std::string TableName;
  int32_t GroupIndex = -1;
};
using TGroupByItems = std::vector<TGroupByItem>;

class TVrkOrderByParser : public TBaseParser {
public:
  TVrkOrderByParser();
  bool ParseOrderBy(TOrderByItems& Items, TParserStack* Stack);
};

class TVrkGroupByParser : public TBaseParser {
public:
  TVrkGroupByParser();
  bool ParseGroupBy(TGroupByItems& Items, TParserStack* Stack);
};

class TVrkDataTypeParser : public TBaseParser {
public:
  // Refuses AUTOINC; 1 when the type was read without error.
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;
  // Reads the type at the current token (and its length, scale and NOT NULL).
  bool ParseDataType();
  void SetRefusedTypes(const TTokenKindSet& Set) { refused_ = Set; }
  void SetAllowNotNull(bool Flag) { allowNotNull_ = Flag; }

  TFieldType FieldType() const { return fieldType_; }
  int32_t Size() const { return size_; }
  int32_t Scale() const { return scale_; }
  bool Required() const { return required_; }

private:
  bool ReadNumber(int32_t& Value);
  TFieldType fieldType_ = TFieldType::ftUnknown;
  int32_t size_ = 0;
  int32_t scale_ = -1;
  TTokenKindSet refused_;
  bool allowNotNull_ = false;
  bool required_ = false;
};

// Schema statement kinds.
constexpr uint8_t smNone = 0;
constexpr uint8_t smCreateTable = 1;
constexpr uint8_t smAlterTable = 2;
constexpr uint8_t smCreateIndex = 3;
constexpr uint8_t smDropTable = 4;
constexpr uint8_t smDropIndex = 5;
// Markers of a changed column in its FieldGeneratorID.
constexpr int32_t kColumnRenamed = 4;
constexpr int32_t kColumnRetyped = 5;

class TVrkSchemaManipulationParser : public TBaseParser {
public:
  TVrkSchemaManipulationParser();
  void Reset() override;
  // 1 when the statement was read without error.
  int32_t Parse(uint8_t Options, TParserStack* Stack) override;
  // Checks the statement against the table's current fields and indexes.
  bool ValidateTableChanges(const TFieldDefInfos& Fields, const TIndexDefInfos* IndexDefs);
  void ApplyFieldChanges(TRestructureFieldDefs& FieldDefs) const;
  void ApplyIndexChanges(TRestructureIndexDefs& IndexDefs) const;
  std::string GetIndexFieldNames() const;  // joined by ";"

  uint8_t StatementKind() const { return statementKind_; }
  uint8_t IndexOptions() const { return indexOptions_; }
  const std::string& TableName() const { return tableName_; }
  const std::string& IndexName() const { return indexName_; }
  bool Temporary() const { return temporary_; }
  const TInternalFields& AddedColumns() const { return added_; }
  const TInternalFields& DroppedColumns() const { return dropped_; }
  const TInternalFields& ChangedColumns() const { return changed_; }
  const std::vector<std::pair<std::string, TParserToken>>& IndexColumns() const {
    return indexColumns_;
  }

private:
  bool IsName() const;
  bool TakeName(std::string& Name);  // records "Invalid token" when no name is current
  void SkipTemporary();
  void ParseCreateTable();
  void ParseCreateIndex();
  void ParseAlterTable();
  void ParseDrop();
  bool ParseColumnType(TInternalFieldItem& Item);
  void ReadColumnList();
  TInternalFieldItem* AddColumn(TInternalFields& List, const std::string& Name);
  // False (and "Field already exists : name" recorded) for a column added twice.
  bool NoteAddedColumn(const std::string& Name);
  const TParserToken* ColumnToken(const TInternalFieldItem& Item) const;
  void ColumnError(uint16_t TextId, const TInternalFieldItem& Item, const std::string& Name);
  bool IndexExists(const TIndexDefInfos& IndexDefs) const;

  uint8_t statementKind_ = smNone;
  uint8_t indexOptions_ = 0;
  std::string tableName_;
  std::string indexName_;
  TParserToken indexNameToken_;
  bool temporary_ = false;
  TInternalFields added_, dropped_, changed_;
  std::vector<std::pair<std::string, TParserToken>> indexColumns_;
  std::vector<TParserToken> columnTokens_;  // a column item's Tag indexes this list
  std::unordered_set<std::string> addedNames_;  // upper-cased
};

}  // namespace sarnov
