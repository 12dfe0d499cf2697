// Restructure definitions: statuses, data-loss rules, index validation and list edits.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/base/vrkError.h"
#include "engine/core/base/vrkRestructure.h"

using namespace sarnov;
using F = TFieldType;

TEST(Restructure, DataLossTable) {
  struct Case { F newType, oldType; bool loss; } cases[] = {
      {F::ftSmallint, F::ftWord, false},   {F::ftSmallint, F::ftBoolean, false},
      {F::ftSmallint, F::ftInteger, true}, {F::ftWord, F::ftFloat, true},
      {F::ftInteger, F::ftSmallint, false}, {F::ftInteger, F::ftFloat, true},
      {F::ftAutoInc, F::ftDateTime, true}, {F::ftInteger, F::ftDate, false},
      {F::ftBoolean, F::ftBoolean, false}, {F::ftBoolean, F::ftSmallint, true},
      {F::ftCurrency, F::ftFloat, true},   {F::ftBCD, F::ftInteger, false},
      {F::ftFloat, F::ftInteger, false},   {F::ftMemo, F::ftBlob, false},
      {F::ftMemo, F::ftString, true},      {F::ftString, F::ftMemo, true},
      {F::ftString, F::ftInteger, true},   {F::ftInteger, F::ftString, true},
      {F::ftWideString, F::ftString, false}, {F::ftFloat, F::ftCurrency, false},
      {F::ftDateTime, F::ftDate, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DataLossPossible(c.newType, c.oldType), c.loss)
        << FieldTypeName(c.newType) << " <- " << FieldTypeName(c.oldType);
}

namespace {

TFieldDefInfos PriorFields() {
  return {{"ID", F::ftInteger, 0, 0, true}, {"NAME", F::ftString, 20, 0, false},
          {"PRICE", F::ftFloat, 0, 0, false}, {"NOTE", F::ftMemo, 0, 0, false}};
}

}  // namespace

TEST(Restructure, NewTableIsAllNew) {
  std::vector<std::string> log;
  TRestructureFieldDefs fields;
  fields.SetLog([&](const std::string& l) { log.push_back(l); });
  fields.AddFieldDef("ID", F::ftInteger, 0);
  fields.AddFieldDef("NAME", F::ftString, 30);
  fields.DetermineChangeStatus(nullptr);
  EXPECT_EQ(fields.ChangeStatus(), csNewItem);
  EXPECT_EQ(fields.GetItem(1)->ChangeStatus(), csNewItem);
  EXPECT_EQ(log, (std::vector<std::string>{"Field Def: ID status: New Item", "Field Def: NAME status: New Item",
                                           "FieldDefs: Change status is - New Item"}));

  TRestructureIndexDefs indexes;
  indexes.AddIndexDef("PK", "ID", ixPrimary | ixUnique);
  indexes.DetermineChangeStatus(nullptr, fields);
  EXPECT_EQ(indexes.ChangeStatus(), csNewItem);
  EXPECT_EQ(indexes.GetItem(0)->ChangeStatus(), csNewItem);
}

TEST(Restructure, FieldStatusTable) {
  struct Case {
    const char* what;
    const char* name;
    F type;
    int size;
    TChangeStatus status;
  } cases[] = {
      {"same", "NAME", F::ftString, 20, csUnchangedItem},
      {"shrink", "NAME", F::ftString, 10, csDataLossPossible},
      {"grow", "NAME", F::ftString, 40, csDataRequirementsChanged},
      {"rename", "TITLE", F::ftString, 20, csDefinitionOnlyChanged},
      {"to integer", "NAME", F::ftInteger, 0, csDataLossPossible},
      {"to memo", "NAME", F::ftMemo, 0, csDataLossPossible},
  };
  for (const auto& c : cases) {
    TFieldDefInfos prior = PriorFields();
    TRestructureFieldDefs fields;
    fields.Assign(prior);
    fields.GetItem(1)->SetName(c.name);
    fields.GetItem(1)->SetDataType(c.type);
    fields.GetItem(1)->SetSize(c.size);
    fields.DetermineChangeStatus(&prior);
    EXPECT_EQ(fields.GetItem(1)->ChangeStatus(), c.status) << c.what;
    EXPECT_EQ(fields.GetItem(0)->ChangeStatus(), csUnchangedItem) << c.what;
    EXPECT_EQ(fields.ChangeStatus(), c.status) << c.what;
  }

  struct TypeCase { F from, to; TChangeStatus status; } types[] = {
      {F::ftInteger, F::ftFloat, csDataRequirementsChanged},
      {F::ftFloat, F::ftInteger, csDataLossPossible},
      {F::ftInteger, F::ftString, csDataLossPossible},
      {F::ftMemo, F::ftString, csDataLossPossible},
  };
  for (const auto& t : types) {
    TFieldDefInfos prior{{"A", t.from, t.from == F::ftString ? 10 : 0, 0, false}};
    TRestructureFieldDefs fields;
    fields.Assign(prior);
    fields.GetItem(0)->SetDataType(t.to);
    fields.GetItem(0)->SetSize(t.to == F::ftString ? 10 : 0);
    fields.DetermineChangeStatus(&prior);
    EXPECT_EQ(fields.GetItem(0)->ChangeStatus(), t.status) << FieldTypeName(t.from) << "->" << FieldTypeName(t.to);
  }
}

TEST(Restructure, MovedRequiredAndDeletedFields) {
  TFieldDefInfos prior = PriorFields();
  TRestructureFieldDefs fields;
  fields.Assign(prior);
  fields.GetItem(2)->SetRequired(true);  // definition only
  fields.DetermineChangeStatus(&prior);
  EXPECT_EQ(fields.GetItem(2)->ChangeStatus(), csDefinitionOnlyChanged);

  // deleting a field without adding one: status 4 (fewer items gave 3 first)
  std::vector<std::string> log;
  TRestructureFieldDefs fewer;
  fewer.Assign(prior);
  fewer.Delete(3);
  fewer.SetLog([&](const std::string& l) { log.push_back(l); });
  fewer.DetermineChangeStatus(&prior);
  EXPECT_EQ(fewer.ChangeStatus(), csDataRequirementsChanged);
  EXPECT_EQ(log.at(3), "Prior Field Def: NOTE status: Deleted Item");
  EXPECT_EQ(log.back(), "FieldDefs: Change status is - Data Requirements Changed");

  // a deleted field never lowers "Data Loss Possible"
  TRestructureFieldDefs lossy;
  lossy.Assign(prior);
  lossy.Delete(3);
  lossy.GetItem(1)->SetSize(5);
  lossy.DetermineChangeStatus(&prior);
  EXPECT_EQ(lossy.ChangeStatus(), csDataLossPossible);

  // moving a field changes its position only
  TRestructureFieldDefs moved;
  moved.Assign(prior);
  moved.Delete(0);
  moved.Add()->Assign(prior[0]);
  moved.DetermineChangeStatus(&prior);
  EXPECT_EQ(moved.GetItem(3)->ChangeStatus(), csDefinitionOnlyChanged);

  // an unknown source name is the data-access layer's "not found"
  TRestructureFieldDefs unknown;
  unknown.Assign(prior);
  unknown.GetItem(0)->SetSourceName("NOPE");
  EXPECT_THROW(unknown.DetermineChangeStatus(&prior), EDatabaseError);
  EXPECT_EQ(unknown.FindPriorFieldDef("name").Name, "NAME");
  EXPECT_EQ(unknown.FindFieldDef("name"), nullptr);
}

TEST(Restructure, IndexValidation) {
  struct Case { int size; int fieldCount; const char* error; } cases[] = {
      {498, 1, nullptr},
      {499, 1, "The Index 'IX' with fields 'S' has exceeded the maximum key size of 500"},
      {1, 32, nullptr},
      {1, 33, "has exceeded the maximum key field count of 32"},
  };
  for (const auto& c : cases) {
    TRestructureFieldDefs fields;
    fields.AddFieldDef("S", F::ftString, c.size);
    std::string list = "S";
    for (int i = 1; i < c.fieldCount; ++i) {
      fields.AddFieldDef("B" + std::to_string(i), F::ftBoolean, 0);
      list += ";B" + std::to_string(i);
    }
    fields.DetermineChangeStatus(nullptr);
    TRestructureIndexDefs indexes;
    indexes.AddIndexDef("IX", list, 0);
    if (!c.error) {
      EXPECT_NO_THROW(indexes.DetermineChangeStatus(nullptr, fields)) << c.size << "/" << c.fieldCount;
      continue;
    }
    try {
      indexes.DetermineChangeStatus(nullptr, fields);
      ADD_FAILURE() << "no error for " << c.size << "/" << c.fieldCount;
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  TRestructureFieldDefs fields;
  fields.AddFieldDef("W", F::ftWideString, 249);  // 2 + 2 x 249 = 500
  TRestructureIndexDefs wide;
  wide.AddIndexDef("IW", "W", ixCaseInsensitive);
  EXPECT_NO_THROW(wide.DetermineChangeStatus(nullptr, fields));
  wide.AddIndexDef("IX", "W;MISSING", 0);
  try {
    wide.DetermineChangeStatus(nullptr, fields);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "The field 'MISSING' in index 'IX' was not found in the table field definitions.");
  }
}

TEST(Restructure, IndexStatuses) {
  TFieldDefInfos priorFields = PriorFields();
  TIndexDefInfos priorIndexes{{"PK", "ID", "", "", ixPrimary | ixUnique},
                              {"BYNAME", "NAME;ID", "NAME", "", ixCaseInsensitive}};
  struct Case {
    const char* what;
    void (*edit)(TRestructureFieldDefs&, TRestructureIndexDefs&);
    TChangeStatus byName;
    TChangeStatus list;
  } cases[] = {
      {"unchanged", [](TRestructureFieldDefs&, TRestructureIndexDefs&) {}, csUnchangedItem, csUnchangedItem},
      {"index renamed", [](TRestructureFieldDefs&, TRestructureIndexDefs& i) { i.GetItem(1)->SetName("ByName2"); },
       csDefinitionOnlyChanged, csDefinitionOnlyChanged},
      {"name case only", [](TRestructureFieldDefs&, TRestructureIndexDefs& i) { i.GetItem(1)->SetName("byname"); },
       csUnchangedItem, csUnchangedItem},
      {"options", [](TRestructureFieldDefs&, TRestructureIndexDefs& i) { i.GetItem(1)->SetOptions(ixUnique); },
       csDataRequirementsChanged, csDataRequirementsChanged},
      {"field renamed only",
       [](TRestructureFieldDefs& f, TRestructureIndexDefs& i) {
         f.GetItem(1)->SetName("TITLE");
         i.RenameField("NAME", "TITLE");
       },
       csUnchangedItem, csDefinitionOnlyChanged},
      {"key field grows", [](TRestructureFieldDefs& f, TRestructureIndexDefs&) { f.GetItem(1)->SetSize(30); },
       csDataRequirementsChanged, csDataRequirementsChanged},
      {"fields reordered", [](TRestructureFieldDefs&, TRestructureIndexDefs& i) { i.GetItem(1)->SetFields("ID;NAME"); },
       csDataRequirementsChanged, csDataRequirementsChanged},
      {"index deleted", [](TRestructureFieldDefs&, TRestructureIndexDefs& i) { i.Delete(0); },
       csDataRequirementsChanged, csDataRequirementsChanged},  // moves BYNAME to position 0
  };
  for (const auto& c : cases) {
    TRestructureFieldDefs fields;
    fields.Assign(priorFields);
    TRestructureIndexDefs indexes;
    indexes.Assign(priorIndexes);
    EXPECT_EQ(indexes.GetItem(1)->SourceIndexDef(), &priorIndexes[1]);
    c.edit(fields, indexes);
    fields.DetermineChangeStatus(&priorFields);
    indexes.DetermineChangeStatus(&priorIndexes, fields);
    const TRestructureIndexDef* byName = indexes.FindBySource(&priorIndexes[1]);
    ASSERT_NE(byName, nullptr) << c.what;
    EXPECT_EQ(byName->ChangeStatus(), c.byName) << c.what;
    EXPECT_EQ(std::max(fields.ChangeStatus(), indexes.ChangeStatus()), c.list) << c.what;
  }
}

TEST(Restructure, IndexLogLines) {
  TFieldDefInfos priorFields = PriorFields();
  TIndexDefInfos priorIndexes{{"BYNAME", "NAME", "", "", 0}};
  TRestructureFieldDefs fields;
  fields.Assign(priorFields);
  TRestructureIndexDefs indexes;
  indexes.Assign(priorIndexes);
  indexes.GetItem(0)->SetFields("PRICE");
  indexes.AddIndexDef("NEWIX", "ID", 0);
  std::vector<std::string> log;
  indexes.SetLog([&](const std::string& l) { log.push_back(l); });
  fields.DetermineChangeStatus(&priorFields);
  indexes.DetermineChangeStatus(&priorIndexes, fields);
  EXPECT_EQ(log, (std::vector<std::string>{
                     "IndexDefs: Validation OK",
                     "Index Def fields changed: BYNAME from NAME to PRICE",
                     "Index Def: 'BYNAME' status: Data Requirements Changed",
                     "New Index Def: NEWIX",
                     "Index Def: 'NEWIX' status: New Item",
                     "IndexDefs: Change status is - Data Requirements Changed",
                 }));
}

TEST(Restructure, RemoveAndRenameFields) {
  struct Case { const char* fields; const char* after; } cases[] = {
      {"A;B;C", "A;C"}, {"AB;B", "AB"}, {"A;B", "A"}, {"B", nullptr}, {"A;C", "A;C"}, {"b;A", "b;A"},
  };
  for (const auto& c : cases) {
    TRestructureIndexDefs indexes;
    indexes.AddIndexDef("IX", c.fields, ixCaseInsensitive | ixDescending);
    indexes.RemoveField("B");
    if (!c.after) {
      EXPECT_EQ(indexes.Count(), 0) << c.fields;
      continue;
    }
    ASSERT_EQ(indexes.Count(), 1);
    EXPECT_EQ(indexes.GetItem(0)->Fields(), c.after) << c.fields;
    EXPECT_EQ(indexes.GetItem(0)->CaseInsFields(), c.after) << c.fields;
    EXPECT_EQ(indexes.GetItem(0)->DescFields(), c.after) << c.fields;
  }
  TRestructureIndexDefs indexes;
  indexes.AddIndexDef("IX", "CUSTID;ID", ixCaseInsensitive);
  indexes.RenameField("id", "KEY");
  EXPECT_EQ(indexes.GetItem(0)->Fields(), "CUSTID;KEY");
  EXPECT_EQ(indexes.GetItem(0)->CaseInsFields(), "CUSTID;KEY");
  EXPECT_EQ(indexes.GetItem(0)->DescFields(), "");
}

TEST(Restructure, AssignBothWays) {
  TFieldDefInfos prior = PriorFields();
  TRestructureFieldDefs fields;
  fields.Assign(prior);
  EXPECT_EQ(fields.GetItem(1)->SourceName(), "NAME");
  fields.GetItem(1)->SetChangeStatus(csDataLossPossible);
  TRestructureFieldDefs copy;
  copy.AddFieldDef("X", F::ftInteger, 0);
  copy.Assign(fields);
  EXPECT_EQ(copy.Count(), 4);
  EXPECT_EQ(copy.GetItem(1)->ChangeStatus(), csDataLossPossible);
  TFieldDefInfos back{{"junk", F::ftBlob, 1, 1, true}};
  copy.AssignTo(back);
  ASSERT_EQ(back.size(), 4u);
  EXPECT_EQ(back[1].Name, "NAME");
  EXPECT_EQ(back[1].Size, 20);
  EXPECT_TRUE(back[0].Required);
}
