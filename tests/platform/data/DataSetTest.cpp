// The dataset framework's call order, state handling and links, against TVectorDataSet.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/data/DataLink.h"
#include "platform/data/DataSetTexts.h"
#include "platform/data/DatabaseError.h"
#include "platform/data/FieldClasses.h"
#include "platform/data/VectorDataSet.h"

namespace plat::data {
namespace {

// Records the virtual calls the framework makes, with the row id they concern.
class TTraceDataSet : public TVectorDataSet {
public:
  std::vector<std::string> Trace;
  int FailPosts = 0;         // InternalPost raises this many times
  bool FailCurrent = false;  // gmCurrent finds no record (it was deleted elsewhere)
  void EditKey() { SetState(TDataSetState::dsSetKey); }
  void FailAndHandle() {
    try {
      throw EDatabaseError("handled");
    } catch (...) {
      InternalHandleException();
    }
  }

  std::string TakeTrace() {
    std::string s;
    for (const std::string& t : Trace) s += (s.empty() ? "" : " ") + t;
    Trace.clear();
    return s;
  }

protected:
  static std::string IdOf(TRecordBuffer b) {
    const TRowValues& v = Rec(b).values;
    return std::to_string(v.empty() || v[0].IsNull() ? 0 : v[0].AsInteger());
  }
  void InternalOpen() override {
    Trace.push_back("Open");
    TVectorDataSet::InternalOpen();
  }
  void InternalClose() override {
    Trace.push_back("Close");
    TVectorDataSet::InternalClose();
  }
  void InternalFirst() override {
    Trace.push_back("First");
    TVectorDataSet::InternalFirst();
  }
  void InternalLast() override {
    Trace.push_back("Last");
    TVectorDataSet::InternalLast();
  }
  void InternalSetToRecord(TRecordBuffer b) override {
    Trace.push_back("SetTo" + IdOf(b));
    TVectorDataSet::InternalSetToRecord(b);
  }
  TGetResult GetRecord(TRecordBuffer b, TGetMode m, bool check) override {
    const TGetResult r = FailCurrent && m == TGetMode::gmCurrent ? TGetResult::grError
                                                                   : TVectorDataSet::GetRecord(b, m, check);
    const char* mode = m == TGetMode::gmNext ? "N" : m == TGetMode::gmPrior ? "P" : "C";
    Trace.push_back(std::string(mode) + (r == TGetResult::grOK ? IdOf(b) : r == TGetResult::grEOF ? "eof" : r == TGetResult::grBOF ? "bof" : "err"));
    return r;
  }
  void InternalInitRecord(TRecordBuffer b) override {
    Trace.push_back("Init");
    TVectorDataSet::InternalInitRecord(b);
  }
  void InternalEdit() override { Trace.push_back("Edit"); }
  void InternalInsert() override { Trace.push_back("Insert"); }
  void InternalCancel() override { Trace.push_back("Cancel"); }
  void InternalPost() override {
    Trace.push_back("Post");
    if (FailPosts > 0) {
      --FailPosts;
      throw EDatabaseError("post failed");
    }
    TVectorDataSet::InternalPost();
  }
  void InternalDelete() override {
    Trace.push_back("Delete");
    TVectorDataSet::InternalDelete();
  }
};

// A link that records its notifications.
class TTraceLink : public TDataLink {
public:
  std::vector<std::string> Trace;
  std::string TakeTrace() {
    std::string s;
    for (const std::string& t : Trace) s += (s.empty() ? "" : " ") + t;
    Trace.clear();
    return s;
  }

protected:
  void ActiveChanged() override { Trace.push_back(Active() ? "active" : "inactive"); }
  void DataSetChanged() override { Trace.push_back("changed"); }
  void DataSetScrolled(int d) override { Trace.push_back("scrolled" + std::to_string(d)); }
  void EditingChanged() override { Trace.push_back(Editing() ? "editing" : "browsing"); }
  void RecordChanged(TField* f) override { Trace.push_back("record:" + (f ? f->FieldName() : std::string("-"))); }
  void UpdateData() override { Trace.push_back("update"); }
};

void AddColumns(TVectorDataSet& ds) {
  ds.FieldDefs().Add("ID", TFieldType::ftInteger, 0, true);
  ds.FieldDefs().Add("Name", TFieldType::ftString, 10);
}

void Fill(TVectorDataSet& ds, int rows) {
  for (int i = 1; i <= rows; ++i) ds.AddRow({Variant(i), Variant("n" + std::to_string(i))});
}

// The ids in the dataset's ring, the active one in brackets: "1 [2] 3".
std::string Ring(TDataSet& ds, TDataLink& link) {
  std::string s;
  const int active = link.ActiveRecord();
  for (int i = 0; i < link.RecordCount(); ++i) {
    link.SetActiveRecord(i);
    const std::string id = ds.FieldByName("ID").AsString();
    s += (s.empty() ? "" : " ") + (i == active ? "[" + id + "]" : id);
  }
  link.SetActiveRecord(active);
  return s;
}

TEST(DataSetTest, CallOrder) {
  struct Scenario {
    const char* name;
    int rows;
    std::function<void(TTraceDataSet&)> action;
    const char* trace;  // the virtual calls of the action
    const char* ring;   // the ring afterwards
    TDataSetState state;
  };
  const Scenario scenarios[] = {
      {"open", 10, [](TTraceDataSet&) {}, "", "[1] 2 3", TDataSetState::dsBrowse},
      {"next within the ring", 10, [](TTraceDataSet& d) { d.Next(); d.Next(); }, "", "1 2 [3]", TDataSetState::dsBrowse},
      {"next past the ring", 10, [](TTraceDataSet& d) { d.MoveBy(3); }, "N4", "2 3 [4]", TDataSetState::dsBrowse},
      {"last", 10, [](TTraceDataSet& d) { d.Last(); }, "Last P10 P9 P8", "8 9 [10]", TDataSetState::dsBrowse},
      {"prior from last", 10, [](TTraceDataSet& d) { d.Last(); d.Trace.clear(); d.MoveBy(-3); },
       "P7", "[7] 8 9", TDataSetState::dsBrowse},
      {"next at the end", 3, [](TTraceDataSet& d) { d.MoveBy(5); }, "Neof", "1 2 [3]", TDataSetState::dsBrowse},
      {"first", 10, [](TTraceDataSet& d) { d.MoveBy(5); d.Trace.clear(); d.First(); },
       "First N1 N2 N3", "[1] 2 3", TDataSetState::dsBrowse},
      {"edit and post", 10, [](TTraceDataSet& d) { d.Next(); d.Edit(); d.FieldByName("Name").SetAsString("x"); d.Post(); },
       "SetTo2 Edit Post C2 P1 SetTo2 N3", "1 [2] 3", TDataSetState::dsBrowse},
      {"edit unchanged is cancelled by browse mode", 10, [](TTraceDataSet& d) { d.Edit(); d.Next(); },
       "SetTo1 Edit Cancel C1 N2 N3", "1 [2] 3", TDataSetState::dsBrowse},
      {"insert into a filled set", 10, [](TTraceDataSet& d) { d.Next(); d.Insert(); },
       "Init Insert", "1 [] 2", TDataSetState::dsInsert},
      {"insert and post", 10,
       [](TTraceDataSet& d) { d.Next(); d.Insert(); d.FieldByName("ID").SetAsInteger(42); d.Post(); },
       "Init Insert SetTo42 Post C42 P1 SetTo42 N2", "1 [42] 2", TDataSetState::dsBrowse},
      {"insert into an empty set", 0, [](TTraceDataSet& d) { d.Insert(); }, "Init Insert", "[]", TDataSetState::dsInsert},
      {"append", 10, [](TTraceDataSet& d) { d.Append(); },
       "Init Last P10 P9 Insert", "9 10 []", TDataSetState::dsInsert},
      {"append and post", 10,
       [](TTraceDataSet& d) { d.Append(); d.FieldByName("ID").SetAsInteger(11); d.Post(); },
       "Init Last P10 P9 Insert Last Post C11 P10 P9", "9 10 [11]", TDataSetState::dsBrowse},
      {"cancel an insert", 10, [](TTraceDataSet& d) { d.Next(); d.Insert(); d.Trace.clear(); d.Cancel(); },
       "SetTo0 Cancel C2 P1 SetTo2 N3", "1 [2] 3", TDataSetState::dsBrowse},
      {"delete", 10, [](TTraceDataSet& d) { d.Next(); d.Delete(); },
       "SetTo2 Delete C3 P1 SetTo3 N4", "1 [3] 4", TDataSetState::dsBrowse},
      {"delete the last row", 10, [](TTraceDataSet& d) { d.Last(); d.Trace.clear(); d.Delete(); },
       "SetTo10 Delete Cerr Neof P9 P8 P7", "7 8 [9]", TDataSetState::dsBrowse},
      {"resync centred", 10, [](TTraceDataSet& d) { d.MoveBy(5); d.Trace.clear(); d.Resync({TResyncMode::rmCenter}); },
       "C6 P5 SetTo6 N7", "5 [6] 7", TDataSetState::dsBrowse},
      {"bookmark", 10,
       [](TTraceDataSet& d) { d.MoveBy(7); const TBookmark b = d.GetBookmark(); d.First(); d.Trace.clear(); d.GotoBookmark(b); },
       "C8 P7 SetTo8 N9", "7 [8] 9", TDataSetState::dsBrowse},
  };
  for (const Scenario& sc : scenarios) {
    TTraceDataSet ds;
    AddColumns(ds);
    Fill(ds, sc.rows);
    TDataSource source;
    source.SetDataSet(&ds);
    TTraceLink link;
    link.SetBufferCount(3);
    link.SetDataSource(&source);
    ds.Open();
    if (std::string(sc.name) == "open") {
      EXPECT_EQ(ds.TakeTrace(), "Open First N1 N2 N3");
      EXPECT_EQ(link.TakeTrace(), "active");
    }
    ds.Trace.clear();
    sc.action(ds);
    EXPECT_EQ(ds.TakeTrace(), sc.trace) << sc.name;
    EXPECT_EQ(Ring(ds, link), sc.ring) << sc.name;
    EXPECT_EQ(ds.State(), sc.state) << sc.name;
  }
}

TEST(DataSetTest, ResyncWhenTheRecordIsGoneAndBrowseModeChecks) {
  TTraceDataSet ds;
  AddColumns(ds);
  Fill(ds, 5);
  EXPECT_THROW(ds.Next(), EDatabaseError);  // closed
  EXPECT_THROW(ds.Resync({}), EDatabaseError);
  ds.Open();
  ds.MoveBy(2);
  ds.FailCurrent = true;
  ds.Trace.clear();
  try {
    ds.Resync({TResyncMode::rmExact});
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Record not found");
  }
  EXPECT_EQ(ds.TakeTrace(), "Cerr");
  ds.Resync({});  // not exact: the next record, then the prior one
  EXPECT_EQ(ds.TakeTrace(), "Cerr N4");  // one buffer: nothing around it
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
  ds.FailCurrent = false;

  ds.EditKey();
  ds.CheckBrowseMode();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
  }
  ds.Edit();
  ds.FieldByName("ID").Clear();
  try {
    ds.Post();  // ID is required
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'ID' must have a value");
  }
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
  // Exceptions handed to InternalHandleException: the dataset's handler, else the
  // application's, else raised again.
  EXPECT_THROW(ds.FailAndHandle(), EDatabaseError);
  std::string seen;
  TDataSet::SetApplicationErrorHandler([&](std::exception_ptr e) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& x) {
      seen = std::string("app:") + x.what();
    }
  });
  ds.FailAndHandle();
  EXPECT_EQ(seen, "app:handled");
  ds.OnHandleException = [&](std::exception_ptr) { seen = "own"; };
  ds.FailAndHandle();
  EXPECT_EQ(seen, "own");
  TDataSet::SetApplicationErrorHandler(nullptr);

  ds.ReadOnly = true;
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_THROW(ds.Delete(), EDatabaseError);
  ds.Close();
  EXPECT_THROW(ds.FieldByName("ID"), EDatabaseError);  // default fields go with the close
}

TEST(DataSetTest, FailingPostStaysInEditAndErrorEventsRetryOrAbort) {
  TTraceDataSet ds;
  AddColumns(ds);
  Fill(ds, 3);
  ds.Open();
  ds.Edit();
  ds.FieldByName("Name").SetAsString("x");
  ds.FailPosts = 1;
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  EXPECT_TRUE(ds.Modified());

  int calls = 0;
  ds.OnPostError = [&](TDataSet&, const std::exception& e, TDataAction& action) {
    EXPECT_STREQ(e.what(), "post failed");
    action = ++calls < 3 ? TDataAction::daRetry : TDataAction::daFail;
  };
  ds.FailPosts = 2;
  ds.Trace.clear();
  ds.Post();  // fails twice, the third try succeeds
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ds.TakeTrace().substr(0, 14), "Post Post Post");
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.Row(0)[1], Variant("x"));

  ds.Edit();
  ds.FieldByName("Name").SetAsString("y");
  ds.FailPosts = 1;
  ds.OnPostError = [](TDataSet&, const std::exception&, TDataAction& action) { action = TDataAction::daAbort; };
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
}

TEST(DataSetTest, BufferByStateAndStatesRestoredAfterAThrowingFilter) {
  TVectorDataSet ds;
  AddColumns(ds);
  Fill(ds, 6);
  auto calc = std::make_unique<TIntegerField>();
  calc->SetFieldName("Twice");
  calc->SetFieldKind(TFieldKind::fkCalculated);
  ds.FieldDefs().Update();
  ds.CreateFields();
  ds.Fields().Add(std::move(calc));
  std::vector<TDataSetState> seen;
  ds.OnCalcFields = [&](TDataSet& d) {
    seen.push_back(d.State());
    d.FieldByName("Twice").SetAsInteger(d.FieldByName("ID").AsInteger() * 2);
  };
  ds.Open();
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 2);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 4);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), TDataSetState::dsCalcFields);
  // A calculated value follows an edit.
  ds.Edit();
  ds.FieldByName("ID").SetAsInteger(21);
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 42);
  ds.Cancel();

  // The filter handler reads the candidate row in dsFilter.
  ds.SetOnFilterRecord([](TDataSet& d, bool& accept) {
    EXPECT_EQ(d.State(), TDataSetState::dsFilter);
    accept = d.FieldByName("ID").AsInteger() % 2 == 0;
  });
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 2);
  ds.Next();
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(ds.RecNo(), 2);

  ds.SetOnFilterRecord([](TDataSet& d, bool&) {
    if (d.FieldByName("ID").AsInteger() == 6) throw std::runtime_error("bad filter");
  });
  EXPECT_THROW(ds.Last(), std::runtime_error);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_FALSE(ds.ControlsDisabled());
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 6);
}

TEST(DataSetTest, LinkNotificationsAndDisabledControls) {
  TVectorDataSet ds;
  AddColumns(ds);
  Fill(ds, 10);
  TDataSource source;
  TTraceLink link;
  link.SetBufferCount(3);
  link.SetDataSource(&source);
  source.SetDataSet(&ds);
  std::vector<std::string> changes;
  source.OnDataChange = [&](TDataSource&, TField* f) { changes.push_back(f ? f->FieldName() : "-"); };
  ds.Open();
  EXPECT_EQ(link.TakeTrace(), "active");
  ds.Next();
  EXPECT_EQ(link.TakeTrace(), "scrolled0");
  ds.MoveBy(3);  // the ring scrolls by 2 and the window with it
  EXPECT_EQ(link.TakeTrace(), "scrolled2");
  EXPECT_EQ(link.ActiveRecord(), 2);
  ds.Edit();
  EXPECT_EQ(link.TakeTrace(), "editing record:-");
  ds.FieldByName("Name").SetAsString("z");
  EXPECT_EQ(link.TakeTrace(), "record:Name");
  ds.Post();
  EXPECT_EQ(link.TakeTrace(), "update browsing changed");
  EXPECT_EQ(changes, (std::vector<std::string>{"-", "-", "-", "Name", "-"}));

  ds.DisableControls();
  ds.First();
  ds.Next();
  ds.Last();
  EXPECT_EQ(link.TakeTrace(), "");
  ds.EnableControls();
  EXPECT_EQ(link.TakeTrace(), "changed");

  // A grid with more rows makes the dataset keep more buffers.
  link.SetBufferCount(5);
  EXPECT_EQ(ds.BufferCount(), 5);
  EXPECT_EQ(link.RecordCount(), 5);
  ds.Close();
  EXPECT_EQ(link.TakeTrace(), "inactive");
}

// A detail dataset whose master source is a link.
class TDetailDataSet : public TVectorDataSet {
public:
  TDetailDataSet() : master_(this) {}
  TMasterDataLink& Master() { return master_; }
  TDataSource* GetDataSource() override { return master_.DataSource(); }

private:
  TMasterDataLink master_;
};

TEST(DataSetTest, MasterLinksFollowAndCircularLinksAreRefused) {
  TDetailDataSet a, b;
  AddColumns(a);
  AddColumns(b);
  Fill(a, 3);
  Fill(b, 3);
  TDataSource sa, sb;
  sa.SetDataSet(&a);
  sb.SetDataSet(&b);
  b.Master().SetDataSource(&sa);  // b follows a
  b.Master().SetFieldNames("ID");
  int changes = 0;
  b.Master().OnMasterChange = [&] { ++changes; };
  b.Open();
  a.Open();
  EXPECT_EQ(b.Master().Fields().size(), 1u);
  const int afterOpen = changes;
  a.Next();
  EXPECT_GT(changes, afterOpen);
  try {
    a.Master().SetDataSource(&sb);  // a following b: a circle
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), texts::SCircularDataLink);
  }
  EXPECT_THROW(b.Master().SetDataSource(&sb), EDatabaseError);  // itself
}

// Definition changes from outside reach DefChanged; the dataset's own fills (Update, an
// internal update) and changes while loading do not.
class TDefDataSet : public TVectorDataSet {
public:
  int Changes = 0;
  void StartLoading() { SetLoading(true); }
  void EndLoading() { SetLoading(false); }

protected:
  void DefChanged() override { ++Changes; }
  void InternalInitFieldDefs() override { FieldDefs().Add("Filled", TFieldType::ftInteger); }
};

TEST(DataSetTest, DefinitionChangesAndComponentState) {
  TDefDataSet d;
  d.FieldDefs().Add("A", TFieldType::ftInteger);
  d.IndexDefs().Add("ix", "A");
  d.FieldDefs().Clear();
  EXPECT_EQ(d.Changes, 3);
  d.FieldDefs().Update();
  {
    TInternalDefsUpdate<TIndexDefs> internal(d.IndexDefs());
    d.IndexDefs().Clear();
  }
  EXPECT_EQ(d.Changes, 3);
  d.StartLoading();
  EXPECT_TRUE(d.Loading());
  d.IndexDefs().Assign(TIndexDefs());
  d.EndLoading();
  EXPECT_EQ(d.Changes, 3);
  EXPECT_FALSE(d.Designing());
  d.SetDesigning(true);
  EXPECT_TRUE(d.ComponentState().Has(TComponentStateFlag::csDesigning));
  EXPECT_FALSE(d.ComponentState().Has(TComponentStateFlag::csLoading));
}

TEST(DataSetTest, LocateLookupAndBlobs) {
  TVectorDataSet ds;
  AddColumns(ds);
  ds.FieldDefs().Add("Notes", TFieldType::ftMemo);
  Fill(ds, 5);
  ds.Open();
  EXPECT_TRUE(ds.Locate("Name", Variant("N3"), {TLocateOption::loCaseInsensitive}));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(ds.Locate("Name", Variant("N3"), {}));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 3);  // stays where it was
  EXPECT_TRUE(ds.Locate("ID;Name", Variant(VariantArray{4, "n"}), {TLocateOption::loPartialKey}));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
  EXPECT_EQ(ds.Lookup("ID", Variant(2), "Name"), Variant("n2"));
  EXPECT_EQ(ds.FieldByName("ID").AsInteger(), 4);
  EXPECT_TRUE(ds.Lookup("ID", Variant(9), "Name").IsNull());

  TField& notes = ds.FieldByName("Notes");
  EXPECT_TRUE(notes.IsNull());
  EXPECT_THROW(notes.SetAsString("x"), EDatabaseError);  // not editing
  ds.Edit();
  notes.SetAsString("long text");
  TMemoryStream m;
  m.WriteBuffer("from a stream", 13);
  ds.FieldByName("Notes").LoadFromStream(m);
  ds.Post();
  EXPECT_EQ(notes.AsString(), "from a stream");
  TMemoryStream out;
  notes.SaveToStream(out);
  EXPECT_EQ(out.ToString(), "from a stream");
}

// Random walks over the buffer ring (fixed seeds): scrolling, jumps, edits that resync and
// grids that change their row count. After every step the active record, Bof/Eof, the window
// of buffered records and the buffers themselves agree with a model of the cursor.
TEST(DataSetTest, BufferRingFollowsRandomWalks) {
  constexpr int kRows = 40;
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    TVectorDataSet ds;
    AddColumns(ds);
    Fill(ds, kRows);
    TDataSource source;
    TTraceLink link;
    const int sizes[] = {1, 2, 3, 5, 8, 45};
    link.SetBufferCount(sizes[seed % 6]);
    link.SetDataSource(&source);
    source.SetDataSet(&ds);
    ds.Open();
    int pos = 0;
    bool bof = true, eof = false;
    for (int step = 0; step < 400; ++step) {
      const int op = static_cast<int>(rng() % 10);
      std::string what;
      if (op < 3) {
        const int d = static_cast<int>(rng() % 15) - 7;
        what = "MoveBy " + std::to_string(d);
        const int target = pos + d;
        const bool moves = (d > 0 && !eof) || (d < 0 && !bof);
        const int moved = ds.MoveBy(d);
        if (moves) {
          const int now = std::clamp(target, 0, kRows - 1);
          EXPECT_EQ(moved, now - pos) << what;
          bof = d < 0 && target < 0;
          eof = d > 0 && target > kRows - 1;
          pos = now;
        } else {
          EXPECT_EQ(moved, 0) << what;
        }
      } else if (op < 5) {
        what = op == 3 ? "Next" : "Prior";
        const bool moves = op == 3 ? !eof : !bof;
        op == 3 ? ds.Next() : ds.Prior();
        if (moves) {
          const int target = pos + (op == 3 ? 1 : -1);
          bof = target < 0;
          eof = target > kRows - 1;
          pos = std::clamp(target, 0, kRows - 1);
        }
      } else if (op == 5) {
        what = "First";
        ds.First();
        pos = 0, bof = true, eof = false;
      } else if (op == 6) {
        what = "Last";
        ds.Last();
        pos = kRows - 1, bof = false, eof = true;
      } else if (op == 7) {
        what = "Edit/Post";
        ds.Edit();
        ds.FieldByName("Name").SetAsString("e" + std::to_string(step));
        ds.Post();
        bof = false, eof = false;  // the resync after a post leaves both off
      } else {
        const int size = sizes[rng() % 6];
        what = "grid rows " + std::to_string(size);
        link.SetBufferCount(size);
      }
      SCOPED_TRACE("step " + std::to_string(step) + ": " + what);
      ASSERT_EQ(ds.FieldByName("ID").AsInteger(), pos + 1);
      ASSERT_EQ(ds.Bof(), bof);
      ASSERT_EQ(ds.Eof(), eof);
      const int window = std::min(kRows, ds.BufferCount());
      ASSERT_EQ(ds.FilledCount(), window);
      ASSERT_EQ(link.RecordCount(), std::min(window, link.BufferCount()));
      // The buffers are distinct, and the window holds consecutive records around the active one.
      std::set<TRecordBuffer> distinct;
      for (int i = 0; i <= ds.BufferCount(); ++i) distinct.insert(ds.Buffers(i));
      ASSERT_EQ(distinct.size(), static_cast<size_t>(ds.BufferCount()) + 1);
      const int active = ds.ActiveRecord();
      for (int i = 0; i < ds.FilledCount(); ++i) {
        ds.SetActiveRecordIndex(i);
        ASSERT_EQ(ds.FieldByName("ID").AsInteger(), pos + 1 + i - active) << "buffer " << i;
      }
      ds.SetActiveRecordIndex(active);
      ASSERT_EQ(ds.FieldByName("Name").AsString().empty(), false);
    }
  }
  EXPECT_THROW(TVectorDataSet().Buffers(0), std::out_of_range);
}

TEST(FieldTest, ConversionsAndEmptyText) {
  TVectorDataSet ds;
  struct Col {
    const char* name;
    TFieldType type;
    int size;
  };
  const Col cols[] = {{"S", TFieldType::ftString, 4},     {"W", TFieldType::ftWideString, 3},
                      {"I", TFieldType::ftInteger, 0},    {"SI", TFieldType::ftSmallint, 0},
                      {"WD", TFieldType::ftWord, 0},      {"B", TFieldType::ftBoolean, 0},
                      {"F", TFieldType::ftFloat, 0},      {"C", TFieldType::ftCurrency, 0},
                      {"BCD", TFieldType::ftBCD, 0},      {"D", TFieldType::ftDate, 0},
                      {"T", TFieldType::ftTime, 0},       {"DT", TFieldType::ftDateTime, 0},
                      {"BY", TFieldType::ftBytes, 3},     {"VB", TFieldType::ftVarBytes, 4},
                      {"L", TFieldType::ftLargeint, 0},   {"A", TFieldType::ftAutoInc, 0}};
  for (const Col& c : cols) ds.FieldDefs().Add(c.name, c.type, c.size);
  ds.AddRow({});
  ds.Open();
  ds.Edit();
  struct Case {
    const char* field;
    Variant in;
    Variant out;  // Empty: the write is refused with EDatabaseError
  };
  const Case cases[] = {
      {"S", Variant("abcdef"), Variant("abcd")},
      {"S", Variant("\xc3\xa9\xc3\xa9\xc3\xa9"), Variant("\xc3\xa9\xc3\xa9")},  // cut on a character
      {"S", Variant(3.5), Variant("3.5")},
      {"W", Variant("h\xc3\xa9llo"), Variant(u"h\u00e9l")},
      {"I", Variant("42"), Variant(42)},
      {"I", Variant("4x"), {}},
      {"I", Variant(7.9), Variant(7)},
      {"SI", Variant(40000), {}},
      {"SI", Variant(-5), Variant(int16_t{-5})},
      {"WD", Variant(65535), Variant(65535)},
      {"WD", Variant(-1), {}},
      {"B", Variant("true"), Variant(true)},
      {"F", Variant("1e3"), Variant(1000.0)},
      {"C", Variant(2.25), Variant(2.25)},
      {"BCD", Variant("1234567890123.4567"), Variant::FromCurrency(12345678901234567)},
      {"D", Variant("2024-03-01 13:00"), Variant::FromDateTime(45352)},
      {"T", Variant("2024-03-01 18:00"), Variant::FromDateTime(0.75)},
      {"DT", Variant::FromDateTime(45292.0000000001), Variant::FromDateTime(45292)},  // to the millisecond
      {"BY", Variant(TBytes{1, 2}), Variant(TBytes{1, 2, 0})},
      {"BY", Variant(TBytes{1, 2, 3, 4}), {}},
      {"VB", Variant(TBytes{65, 66}), Variant(TBytes{65, 66})},
      {"L", Variant("-9223372036854775808"), Variant(int64_t{INT64_MIN})},
  };
  for (const Case& c : cases) {
    TField& f = ds.FieldByName(c.field);
    if (c.out.IsEmpty()) {
      EXPECT_THROW(f.SetValue(c.in), EDatabaseError) << c.field << " " << c.in.DebugText();
    } else {
      f.SetValue(c.in);
      EXPECT_EQ(f.Value(), c.out) << c.field << " " << c.in.DebugText() << " -> " << f.Value().DebugText();
    }
  }
  EXPECT_EQ(ds.FieldByName("D").AsString(), "2024-03-01");
  EXPECT_EQ(ds.FieldByName("BCD").AsString(), "1234567890123.4567");
  // AsString = "" keeps an empty text in text fields and makes any other field null.
  ds.FieldByName("S").SetAsString("");
  EXPECT_FALSE(ds.FieldByName("S").IsNull());
  EXPECT_EQ(ds.FieldByName("S").AsString(), "");
  ds.FieldByName("W").SetAsString("");
  EXPECT_FALSE(ds.FieldByName("W").IsNull());
  for (const char* name : {"I", "F", "D", "B", "BCD"}) {
    ds.FieldByName(name).SetAsString("");
    EXPECT_TRUE(ds.FieldByName(name).IsNull()) << name;
    EXPECT_EQ(ds.FieldByName(name).AsInteger(), 0) << name;
  }
  // Read-only fields refuse writes; validation sees the new value and may refuse it.
  ds.FieldByName("A").SetReadOnly(true);
  try {
    ds.FieldByName("A").SetAsInteger(1);
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'A' cannot be modified");
  }
  ds.FieldByName("I").OnValidate = [](TField& f) {
    if (f.AsInteger() < 0) throw EDatabaseError("negative");
  };
  ds.FieldByName("I").SetAsInteger(5);
  EXPECT_THROW(ds.FieldByName("I").SetAsInteger(-5), EDatabaseError);
  EXPECT_EQ(ds.FieldByName("I").AsInteger(), 5);
  // Assign converts from another field.
  ds.FieldByName("F").Assign(ds.FieldByName("I"));
  EXPECT_EQ(ds.FieldByName("F").AsFloat(), 5.0);
  ds.FieldByName("S").SetAsString("x");
  EXPECT_THROW(ds.FieldByName("F").Assign(ds.FieldByName("S")), EDatabaseError);
}

}  // namespace
}  // namespace plat::data
