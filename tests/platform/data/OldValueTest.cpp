// The old-value state: OldValue reads through GetStateFieldValue in dsOldValue and the
// dataset's state comes back afterwards, also when the read fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/data/DatabaseError.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/VectorDataSet.h"

namespace plat::data {
namespace {

// Serves dsOldValue from a saved copy of the row and logs the states field reads see.
class TOldValueDataSet : public TVectorDataSet {
public:
  std::vector<TDataSetState> ReadStates;
  Variant Saved = Variant(std::string("before"));
  bool FailOld = false;

  bool GetFieldData(TField* Field, void* Buffer) override {
    ReadStates.push_back(State());
    if (State() != TDataSetState::dsOldValue) return TVectorDataSet::GetFieldData(Field, Buffer);
    if (FailOld) throw EDatabaseError("old value unavailable");
    if (Buffer) Field->ValueToBuffer(Saved, Buffer);
    return true;
  }
};

TEST(OldValueTest, ReadsInOldValueStateAndRestoresTheState) {
  TOldValueDataSet ds;
  ds.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  ds.AddRow({Variant(std::string("before"))});
  ds.Open();
  ds.Edit();
  ds.FieldByName("NAME").SetAsString("after");
  ds.ReadStates.clear();

  EXPECT_EQ(ds.FieldByName("NAME").OldValue().AsString(), "before");
  EXPECT_EQ(ds.FieldByName("NAME").AsString(), "after");
  EXPECT_EQ(ds.ReadStates, (std::vector<TDataSetState>{TDataSetState::dsOldValue, TDataSetState::dsEdit}));
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_FALSE(ds.ControlsDisabled());

  ds.FailOld = true;
  EXPECT_THROW(ds.FieldByName("NAME").OldValue(), EDatabaseError);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_FALSE(ds.ControlsDisabled());
  ds.Cancel();
}

TEST(OldValueTest, CalculatedAndUnattachedFieldsGiveNull) {
  TStringField loose(5);
  EXPECT_TRUE(loose.OldValue().IsNull());

  TOldValueDataSet ds;
  ds.FieldDefs().Add("NAME", TFieldType::ftString, 10);
  auto calc = std::make_unique<TStringField>(5);
  calc->SetFieldName("CALC");
  calc->SetFieldKind(TFieldKind::fkCalculated);
  ds.CreateFields();
  ds.Fields().Add(std::move(calc));
  ds.AddRow({Variant(std::string("x"))});
  ds.Open();
  ds.ReadStates.clear();
  EXPECT_TRUE(ds.FieldByName("CALC").OldValue().IsNull());
  EXPECT_TRUE(ds.ReadStates.empty());
}

}  // namespace
}  // namespace plat::data
