#include "engine/core/expr/vrkMiscParsers.h"

#include <algorithm>

#include "engine/core/base/vrkCommon.h"
#include "engine/core/expr/vrkExprTexts.h"
#include "platform/data/Assert.h"
#include "platform/data/NumberText.h"

namespace sarnov {

namespace {
std::string Trimmed(const std::string& S) {
  size_t B = 0, E = S.size();
  while (B < E && (S[B] == ' ' || S[B] == '\t')) ++B;
  while (E > B && (S[E - 1] == ' ' || S[E - 1] == '\t')) --E;
  return S.substr(B, E - B);
}

// An integer token text (a number run may hold dots or a sign).
bool TokenInt(const TParserToken* T, int64_t& Value) {
  return T && T->Kind == stNumber && plat::data::TryTextToInt64(T->Text, Value);
}
}  // namespace

// ---- ORDER BY ----------------------------------------------------------------------------
TVrkOrderByParser::TVrkOrderByParser() {
  SetTerminators(MakeTokenKindSet({stGroupBy, stHaving, stOrderBy, stEnd}));
}

bool TVrkOrderByParser::ParseOrderBy(TOrderByItems& Items, TParserStack* Stack) {
  Items.clear();
  if (!Stack) return true;
  Parse(1, Stack);
  // ORDER BY, and every comma, must be followed by an item.
  if (AtEnd() && current_) AddError(current_, ExprText(kColumnSpecMissing));
  while (!HasError() && !AtEnd()) {
    if (CurrentTokenKind() == stNumber) {
      int64_t Pos = 0;
      if (!TokenInt(current_, Pos) || Pos < 1 || Pos > INT32_MAX) {
        AddError(current_, ExprText(kInvalidToken));
        break;
      }
      NextToken();
      bool Desc = false;
      if (CurrentTokenKind() == stAscending || CurrentTokenKind() == stDescending) {
        Desc = CurrentTokenKind() == stDescending;
        NextToken();
      }
      Items.AddItem(static_cast<int32_t>(Pos), "", Desc);
    } else {
      std::string Raw, Single;
      int Count = 0;
      const TParserToken* First = current_;
      int Depth = 0;  // parentheses opened inside the item
      while (current_ && !HasError()) {
        TSQLTokenKind K = current_->Kind;
        if (K == stAscending || K == stDescending || K == stComma || K == stEnd ||
            terminators_.test(K))
          break;
        if (K == stLParen) ++Depth;
        if (K == stRParen && Depth-- == 0 && IsSubquery()) break;  // closes the sub-select
        ++Count;
        Single = current_->Text;
        Raw += current_->RawText;
        NextToken();
      }
      if (HasError()) break;
      if (Count == 0) {
        AddError(First, ExprText(kColumnSpecMissing));
        break;
      }
      bool Desc = false;
      if (CurrentTokenKind() == stAscending || CurrentTokenKind() == stDescending) {
        Desc = CurrentTokenKind() == stDescending;
        NextToken();
      }
      Items.AddItem(0, Count == 1 ? Single : Trimmed(Raw), Desc);
    }
    if (CurrentTokenKind() != stComma) break;
    NextToken();
    if (AtEnd() && current_) AddError(current_, ExprText(kColumnSpecMissing));
  }
  if (!HasError() && current_ && current_->Kind != stFrom && current_->Kind != stEnd &&
      !(IsSubquery() && current_->Kind == stRParen))
    AddError(current_, ExprText(kOrderByTerminated));
  return !HasError();
}

// ---- GROUP BY ----------------------------------------------------------------------------
TVrkGroupByParser::TVrkGroupByParser() {
  SetTerminators(MakeTokenKindSet({stHaving, stUnion, stOrderBy, stEnd}));
}

bool TVrkGroupByParser::ParseGroupBy(TGroupByItems& Items, TParserStack* Stack) {
  Items.clear();
  if (!Stack) return true;
  Parse(1, Stack);
  if (AtEnd() && current_) AddError(current_, ExprText(kMissingColumnDescriptor));  // GROUP BY alone
  while (!HasError() && !AtEnd()) {
    if (CurrentTokenKind() == stComma) {
      AddError(current_, ExprText(kMissingColumnDescriptor));
      break;
    }
    TGroupByItem Item;
    if (CurrentTokenKind() == stTableName) {
      Item.TableName = current_->Text;
      NextToken();
    }
    if (CurrentTokenKind() == stFieldName) {
      Item.ColumnName = current_->Text;
      NextToken();
    }
    if (Item.ColumnName.empty()) {
      AddError(current_, ExprText(kInvalidColumnDescriptor));
      break;
    }
    Items.push_back(std::move(Item));
    if (CurrentTokenKind() != stComma) break;
    NextToken();
    if (AtEnd()) {  // a list ending in a comma
      AddError(current_, ExprText(kMissingColumnDescriptor));
      break;
    }
  }
  if (!HasError() && !AtEnd()) AddError(current_, ExprText(65145));  // incorrectly terminated
  return !HasError();
}

// ---- Data type ---------------------------------------------------------------------------
int32_t TVrkDataTypeParser::Parse(uint8_t, TParserStack* Stack) {
  refused_ = MakeTokenKindSet({vstAutoInc});
  TBaseParser::Parse(1, Stack);
  return ParseDataType() ? 1 : 0;
}

bool TVrkDataTypeParser::ReadNumber(int32_t& Value) {
  int64_t V = 0;
  if (!TokenInt(current_, V) || V < 0 || V > INT32_MAX) return false;
  Value = static_cast<int32_t>(V);
  NextToken();
  return true;
}

bool TVrkDataTypeParser::ParseDataType() {
  fieldType_ = TFieldType::ftUnknown;
  size_ = 0;
  scale_ = 0;
  required_ = false;
  TSQLTokenKind K = CurrentTokenKind();
  TFieldType T;
  switch (K) {
    case vstChar: case vstVarChar: T = TFieldType::ftString; break;
    case vstInt: T = TFieldType::ftInteger; break;
    case vstSmallInt: T = TFieldType::ftSmallint; break;
    case vstDate: T = TFieldType::ftDate; break;
    case vstTime: T = TFieldType::ftTime; break;
    case vstTimeStamp: T = TFieldType::ftDateTime; break;
    case vstDecimal: case vstNumeric: T = TFieldType::ftFloat; break;
    case vstBoolean: T = TFieldType::ftBoolean; break;
    case vstMoney: T = TFieldType::ftCurrency; break;
    case vstBlob: T = TFieldType::ftBlob; break;
    case vstAutoInc: T = TFieldType::ftAutoInc; break;
    default:
      AddError(current_, ExprText(kUnknownDatatype));
      return false;
  }
  if (refused_.test(K)) {
    AddError(current_, ExprText(kDataTypeInvalid));
    return false;
  }
  fieldType_ = T;
  if (T == TFieldType::ftString) size_ = 1;
  NextToken();
  bool Sized = T == TFieldType::ftString || T == TFieldType::ftFloat || T == TFieldType::ftTime ||
               T == TFieldType::ftBlob;
  if (Sized && CurrentTokenKind() == stLParen) {
    NextToken();
    if (!ReadNumber(size_)) {
      AddError(current_, ExprText(kLengthNotSpecified));
      return false;
    }
    if ((T == TFieldType::ftFloat || T == TFieldType::ftBlob) && CurrentTokenKind() == stComma) {
      NextToken();
      if (!ReadNumber(scale_)) {
        AddError(current_, ExprText(kScaleInvalid));
        return false;
      }
      if (T == TFieldType::ftBlob) {
        if (scale_ == 1) fieldType_ = TFieldType::ftMemo;
        else if (scale_ == 3) fieldType_ = TFieldType::ftFmtMemo;
        else if (scale_ == 5) fieldType_ = TFieldType::ftGraphic;
      }
    }
    if (CurrentTokenKind() != stRParen) {
      AddError(current_, ExprText(kMissingRParen));
      return false;
    }
    NextToken();
  }
  if (allowNotNull_ && CurrentTokenKind() == vstNot) {
    NextToken();
    if (CurrentTokenKind() != vstNull) {
      AddError(current_, ExprText(kInvalidToken));
      return false;
    }
    NextToken();
    required_ = true;
  }
  return !HasError();
}

// ---- Schema statements -------------------------------------------------------------------
TVrkSchemaManipulationParser::TVrkSchemaManipulationParser() {
  SetTerminators(MakeTokenKindSet({stEnd}));
}

void TVrkSchemaManipulationParser::Reset() {
  TBaseParser::Reset();
  statementKind_ = smNone;
  indexOptions_ = 0;
  tableName_.clear();
  indexName_.clear();
  indexNameToken_ = TParserToken();
  temporary_ = false;
  added_.Clear();
  dropped_.Clear();
  changed_.Clear();
  indexColumns_.clear();
  columnTokens_.clear();
  addedNames_.clear();
}

bool TVrkSchemaManipulationParser::IsName() const {
  TSQLTokenKind K = CurrentTokenKind();
  return K == stFieldName || K == stValue || K == vstStringLiteral;
}

bool TVrkSchemaManipulationParser::TakeName(std::string& Name) {
  if (!IsName()) {
    AddError(current_, ExprText(kInvalidToken));
    return false;
  }
  Name = current_->Text;
  NextToken();
  return true;
}

void TVrkSchemaManipulationParser::SkipTemporary() {
  if (CurrentTokenKind() == vstTemporary) {
    temporary_ = true;
    NextToken();
  }
}

TInternalFieldItem* TVrkSchemaManipulationParser::AddColumn(TInternalFields& List,
                                                           const std::string& Name) {
  TInternalFieldItem* Item = List.Add();
  Item->FieldName = Name;
  Item->FieldGeneratorID = 0;
  Item->Tag = static_cast<int32_t>(columnTokens_.size());
  columnTokens_.push_back(current_ ? *current_ : TParserToken());
  return Item;
}

bool TVrkSchemaManipulationParser::NoteAddedColumn(const std::string& Name) {
  std::string Key = Name;
  for (char& C : Key)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  if (addedNames_.insert(std::move(Key)).second) return true;
  AddError(current_, std::string(ExprText(kFieldExists)) + " : " + Name);
  return false;
}

const TParserToken* TVrkSchemaManipulationParser::ColumnToken(const TInternalFieldItem& Item) const {
  if (Item.Tag < 0 || static_cast<size_t>(Item.Tag) >= columnTokens_.size()) return nullptr;
  return &columnTokens_[static_cast<size_t>(Item.Tag)];
}

void TVrkSchemaManipulationParser::ColumnError(uint16_t TextId, const TInternalFieldItem& Item,
                                               const std::string& Name) {
  AddError(ColumnToken(Item), std::string(ExprText(TextId)) + " : " + Name);
}

bool TVrkSchemaManipulationParser::ParseColumnType(TInternalFieldItem& Item) {
  TVrkDataTypeParser Types;
  Types.SetAllowNotNull(true);
  Types.TakeCursorFrom(*this);
  bool Ok = Types.ParseDataType();
  Types.ReturnCursorTo(*this);
  if (!Ok) {
    AddError(Types.ErrorToken(), Types.ErrorMessage());
    return false;
  }
  Item.DataType = Types.FieldType();
  Item.FieldSize = Types.Size();
  Item.NumDecimalPlaces = Types.Scale();
  Item.Required = Types.Required();
  return true;
}

void TVrkSchemaManipulationParser::ReadColumnList() {
  if (CurrentTokenKind() != stLParen) {
    AddError(current_, ExprText(kMissingLParen));
    return;
  }
  NextToken();
  if (CurrentTokenKind() == stRParen) {
    NextToken();
    return;
  }
  while (!HasError()) {
    if (CurrentTokenKind() == stComma) {
      AddError(current_, ExprText(kColumnSpecMissing));
      return;
    }
    if (!IsName()) {
      AddError(current_, ExprText(kInvalidToken));
      return;
    }
    indexColumns_.emplace_back(current_->Text, *current_);
    NextToken();
    if (CurrentTokenKind() == stComma) {
      NextToken();
      continue;
    }
    if (CurrentTokenKind() != stRParen) {
      AddError(current_, ExprText(kMissingRParen));
      return;
    }
    NextToken();
    return;
  }
}

void TVrkSchemaManipulationParser::ParseCreateTable() {
  statementKind_ = smCreateTable;
  NextToken();
  SkipTemporary();
  if (!TakeName(tableName_)) return;
  if (CurrentTokenKind() != stLParen) {
    AddError(current_, ExprText(kMissingLParen));
    return;
  }
  NextToken();
  if (CurrentTokenKind() == stRParen) {
    NextToken();
    return;
  }
  while (!HasError()) {
    if (CurrentTokenKind() == stComma) {
      AddError(current_, ExprText(kColumnSpecMissing));
      return;
    }
    if (CurrentTokenKind() == vstPrimaryKey) {
      indexOptions_ |= ixPrimary;
      NextToken();
      ReadColumnList();
    } else {
      if (!IsName()) {
        AddError(current_, ExprText(kInvalidToken));
        return;
      }
      std::string Name = current_->Text;
      if (!NoteAddedColumn(Name)) return;
      TInternalFieldItem* Item = AddColumn(added_, Name);
      NextToken();
      if (!ParseColumnType(*Item)) return;
    }
    if (HasError()) return;
    if (CurrentTokenKind() == stComma) {
      NextToken();
      continue;
    }
    if (CurrentTokenKind() != stRParen) {
      AddError(current_, ExprText(kMissingRParen));
      return;
    }
    NextToken();
    return;
  }
}

void TVrkSchemaManipulationParser::ParseCreateIndex() {
  if (CurrentTokenKind() == vstUnique) {
    indexOptions_ |= ixUnique;
    NextToken();
  }
  if (CurrentTokenKind() == stAscending || CurrentTokenKind() == stDescending) {
    if (CurrentTokenKind() == stDescending) indexOptions_ |= ixDescending;
    NextToken();
  }
  if (CurrentTokenKind() != vstIndex) {
    AddError(current_, ExprText(kCreateInvalid));
    return;
  }
  statementKind_ = smCreateIndex;
  NextToken();
  if (current_) indexNameToken_ = *current_;
  if (!TakeName(indexName_)) return;
  if (CurrentTokenKind() != vstOn) {
    AddError(current_, ExprText(kMissingOn));
    return;
  }
  NextToken();
  SkipTemporary();
  if (!TakeName(tableName_)) return;
  ReadColumnList();
}

void TVrkSchemaManipulationParser::ParseAlterTable() {
  NextToken();
  if (CurrentTokenKind() != vstTable) {
    AddError(current_, ExprText(kAlterTableInvalid));
    return;
  }
  statementKind_ = smAlterTable;
  NextToken();
  SkipTemporary();
  if (!TakeName(tableName_)) return;
  while (!HasError()) {
    TSQLTokenKind Action = CurrentTokenKind();
    if (Action == stComma) {
      AddError(current_, ExprText(kColumnSpecMissing));
      return;
    }
    if (Action != vstAddWord && Action != vstDrop && Action != vstAlter) {
      AddError(current_, ExprText(kInvalidToken));
      return;
    }
    NextToken();
    if (CurrentTokenKind() == vstColumn) NextToken();
    if (!IsName()) {
      AddError(current_, ExprText(kInvalidToken));
      return;
    }
    std::string Name = current_->Text;
    if (Action == vstAddWord) {
      if (!NoteAddedColumn(Name)) return;
      TInternalFieldItem* Item = AddColumn(added_, Name);
      NextToken();
      if (!ParseColumnType(*Item)) return;
    } else if (Action == vstDrop) {
      AddColumn(dropped_, Name);
      NextToken();
    } else {
      NextToken();
      if (CurrentTokenKind() == vstTo) {
        NextToken();
        if (!IsName()) {
          AddError(current_, ExprText(kInvalidToken));
          return;
        }
        TInternalFieldItem* Item = AddColumn(changed_, current_->Text);
        Item->SourceField = Name;
        Item->FieldGeneratorID = kColumnRenamed;
        NextToken();
      } else if (CurrentTokenKind() == vstType) {
        TInternalFieldItem* Item = AddColumn(changed_, Name);
        Item->FieldGeneratorID = kColumnRetyped;
        NextToken();
        if (!ParseColumnType(*Item)) return;
      } else {
        AddError(current_, ExprText(kInvalidToken));
        return;
      }
    }
    if (CurrentTokenKind() != stComma) return;
    NextToken();
  }
}

void TVrkSchemaManipulationParser::ParseDrop() {
  NextToken();
  if (CurrentTokenKind() == vstTable) {
    statementKind_ = smDropTable;
    NextToken();
    SkipTemporary();
    TakeName(tableName_);
  } else if (CurrentTokenKind() == vstIndex) {
    statementKind_ = smDropIndex;
    NextToken();
    SkipTemporary();
    if (!TakeName(tableName_)) return;
    if (current_) indexNameToken_ = *current_;
    if (!TakeName(indexName_)) return;
    if (SameWord(indexName_, "primary")) {
      indexName_.clear();
      indexOptions_ |= ixPrimary;
    }
  } else {
    AddError(current_, ExprText(kDropInvalid));
  }
}

int32_t TVrkSchemaManipulationParser::Parse(uint8_t Options, TParserStack* Stack) {
  statementKind_ = smNone;
  indexOptions_ = 0;
  tableName_.clear();
  indexName_.clear();
  temporary_ = false;
  added_.Clear();
  dropped_.Clear();
  changed_.Clear();
  indexColumns_.clear();
  columnTokens_.clear();
  addedNames_.clear();
  TBaseParser::Parse(Options, Stack);
  switch (CurrentTokenKind()) {
    case vstCreate:
      NextToken();
      if (CurrentTokenKind() == vstTable) ParseCreateTable();
      else ParseCreateIndex();
      break;
    case vstAlter: ParseAlterTable(); break;
    case vstDrop: ParseDrop(); break;
    default: AddError(current_, ExprText(kInvalidToken)); break;
  }
  // Anything after a complete statement is refused.
  if (!HasError() && !AtEnd()) AddError(current_, ExprText(kInvalidToken));
  return HasError() ? 0 : 1;
}

bool TVrkSchemaManipulationParser::IndexExists(const TIndexDefInfos& IndexDefs) const {
  for (const TIndexDefInfo& D : IndexDefs) {
    if (indexName_.empty()) {
      if ((indexOptions_ & ixPrimary) && (D.Name.empty() || (D.Options & ixPrimary)))
        return true;
    } else if (SameText(D.Name, indexName_)) {
      return true;
    }
  }
  return false;
}

bool TVrkSchemaManipulationParser::ValidateTableChanges(const TFieldDefInfos& Fields,
                                                        const TIndexDefInfos* IndexDefs) {
  auto Exists = [&](const std::string& Name) {
    return std::any_of(Fields.begin(), Fields.end(),
                       [&](const TFieldDefInfo& F) { return SameText(F.Name, Name); });
  };
  switch (statementKind_) {
    case smCreateTable:
      break;
    case smAlterTable:
      for (int32_t I = 0; I < added_.Count() && !HasError(); ++I) {
        const TInternalFieldItem& F = *added_.GetItem(I);
        if (Exists(F.FieldName)) ColumnError(kFieldExists, F, F.FieldName);
      }
      for (int32_t I = 0; I < dropped_.Count() && !HasError(); ++I) {
        const TInternalFieldItem& F = *dropped_.GetItem(I);
        if (!Exists(F.FieldName)) ColumnError(kFieldNotFound, F, F.FieldName);
      }
      for (int32_t I = 0; I < changed_.Count() && !HasError(); ++I) {
        const TInternalFieldItem& F = *changed_.GetItem(I);
        if (F.FieldGeneratorID != kColumnRenamed) continue;
        if (Exists(F.FieldName)) ColumnError(kFieldExists, F, F.FieldName);
        else if (!Exists(F.SourceField)) ColumnError(kFieldNotFound, F, F.FieldName);
      }
      for (int32_t I = 0; I < changed_.Count() && !HasError(); ++I) {
        const TInternalFieldItem& F = *changed_.GetItem(I);
        if (F.FieldGeneratorID == kColumnRetyped && !Exists(F.FieldName))
          ColumnError(kFieldNotFound, F, F.FieldName);
      }
      break;
    case smCreateIndex:
      if (!IndexDefs)
        plat::data::AssertionFailed("vrkMiscParsers", "IndexDefs = nil in ValidateTableChanges");
      if (indexColumns_.empty()) {
        AddError(&indexNameToken_, ExprText(kNoIndexColumns));
        break;
      }
      for (const auto& [Name, Token] : indexColumns_) {
        if (Exists(Name)) continue;
        AddError(&Token, std::string(ExprText(kFieldNotFound)) + " : " + Name);
        break;
      }
      if (!HasError() && IndexExists(*IndexDefs)) AddError(&indexNameToken_, ExprText(kIndexExists));
      break;
    case smDropIndex:
      if (!IndexDefs || !IndexExists(*IndexDefs))
        AddError(&indexNameToken_, ExprText(kIndexNotFound));
      break;
    default:
      return false;
  }
  return !HasError();
}

void TVrkSchemaManipulationParser::ApplyFieldChanges(TRestructureFieldDefs& FieldDefs) const {
  if (statementKind_ != smAlterTable) return;
  // Names compare ignoring case, as validation does.
  auto Find = [&](const std::string& Name) -> int32_t {
    for (int32_t I = 0; I < FieldDefs.Count(); ++I)
      if (SameText(FieldDefs.GetItem(I)->Name(), Name)) return I;
    return -1;
  };
  for (int32_t I = 0; I < dropped_.Count(); ++I) {
    int32_t At = Find(dropped_.GetItem(I)->FieldName);
    if (At >= 0) FieldDefs.Delete(At);
  }
  for (int32_t I = 0; I < added_.Count(); ++I) {
    const TInternalFieldItem& F = *added_.GetItem(I);
    TRestructureFieldDef* D = FieldDefs.AddFieldDef(F.FieldName, F.DataType, F.FieldSize);
    D->SetPrecision(F.NumDecimalPlaces);
    D->SetRequired(F.Required);
  }
  for (int32_t I = 0; I < changed_.Count(); ++I) {
    const TInternalFieldItem& F = *changed_.GetItem(I);
    bool Rename = F.FieldGeneratorID == kColumnRenamed;
    int32_t At = Find(Rename ? F.SourceField : F.FieldName);
    if (At < 0) continue;
    TRestructureFieldDef* D = FieldDefs.GetItem(At);
    D->SetName(F.FieldName);
    if (!Rename) {
      D->SetDataType(F.DataType);
      D->SetSize(F.FieldSize);
      D->SetPrecision(F.NumDecimalPlaces);
      D->SetRequired(F.Required);
    }
  }
}

void TVrkSchemaManipulationParser::ApplyIndexChanges(TRestructureIndexDefs& IndexDefs) const {
  switch (statementKind_) {
    case smDropIndex:
      for (int32_t I = 0; I < IndexDefs.Count(); ++I) {
        const TRestructureIndexDef* D = IndexDefs.GetItem(I);
        bool Match = indexName_.empty()
                         ? (indexOptions_ & ixPrimary) && (D->Name().empty() || (D->Options() & ixPrimary))
                         : SameText(D->Name(), indexName_);
        if (Match) {
          IndexDefs.Delete(I);
          break;
        }
      }
      break;
    case smCreateIndex:
      IndexDefs.AddIndexDef(indexName_, GetIndexFieldNames(), indexOptions_);
      break;
    case smAlterTable:
      for (int32_t I = 0; I < changed_.Count(); ++I) {
        const TInternalFieldItem& F = *changed_.GetItem(I);
        if (F.FieldGeneratorID == kColumnRenamed) IndexDefs.RenameField(F.SourceField, F.FieldName);
      }
      break;
    default:
      break;
  }
}

std::string TVrkSchemaManipulationParser::GetIndexFieldNames() const {
  std::string S;
  for (const auto& C : indexColumns_) {
    if (!S.empty()) S += ';';
    S += C.first;
  }
  return S;
}

}  // namespace sarnov
