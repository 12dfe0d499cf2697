// The import window's tables arrive whole or not at all: a name that exists asks (skip, a new
// name, rows added when the fields match, "for all"), Cancel leaves the table being imported
// out whole, and a child process ended at many points of an import (its file seam ending it at
// a chosen write, a power cut there, or a real SIGKILL) leaves a database that opens with each
// table whole or absent. CAMPAIGN_CYCLES sets the crash points tried (12 by default).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>

#include "SecurityWindowsSupport.h"
#include "editor/ImportClashForm.h"
#include "editor/ImportForm.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkTable.h"
#include "engine/core/storage/vrkFile.h"
#include "platform/file/FaultFile.h"
#include "platform/ui/Prompts.h"

using namespace brenwick;
using namespace editor_windows_test;
using plat::ui::ScriptedPrompts;

namespace {

namespace fs = std::filesystem;
using TChoice = TImportClashForm::TChoice;

int EnvCycles(int Default) {
  const char* v = std::getenv("CAMPAIGN_CYCLES");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : Default;
}

class ImportAtomicTest : public ::testing::Test {
protected:
  ImportAtomicTest() {
    char tmpl[] = "/tmp/brenwick-import-XXXXXX";
    dir = ::mkdtemp(tmpl);
    source = dir + "/source.vrk";
    CreateDatabaseFile(source, false);
    sarnov::TVrkDataBase db;
    ConnectAs(db, source);
    CreateFilledTable(db, "aa", 4);
    CreateFilledTable(db, "bb", 300);
    OtherTable(db, "cc");
  }
  ~ImportAtomicTest() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // A table of other fields than CreateFilledTable's, with two rows.
  static void OtherTable(sarnov::TVrkDataBase& Db, const std::string& Name) {
    sarnov::TVrkTable t;
    t.SetDataBase(&Db);
    t.SetTableName(Name);
    t.FieldDefs().Add("Code", plat::data::TFieldType::ftString, 8);
    t.CreateTable();
    t.Open();
    for (const char* code : {"x", "y"}) {
      t.Append();
      t.FieldByName("Code").SetAsString(code);
      t.Post();
    }
    t.Close();
  }
  // Rows of Table on Db (-1: no such table).
  static int RowsOf(sarnov::TVrkDataBase& Db, const std::string& Table) {
    std::vector<std::string> names;
    Db.GetTableNames(names, false);
    if (std::find(names.begin(), names.end(), Table) == names.end()) return -1;
    sarnov::TVrkTable t;
    t.SetDataBase(&Db);
    t.SetTableName(Table);
    t.Open();
    int n = 0;
    for (t.First(); !t.Eof(); t.Next()) ++n;
    t.Close();
    return n;
  }
  static std::vector<std::string> Tables(sarnov::TVrkDataBase& Db) {
    std::vector<std::string> names;
    Db.GetTableNames(names, false);
    std::sort(names.begin(), names.end());
    return names;
  }
  // Browses the source into Form.
  void Browse(TImportForm& Form, ScriptedPrompts& Prompts) {
    Prompts.AnswerOpen(QString::fromStdString(source));
    Form.btnBrowse->click();
  }
  // A clash answer: the choice, a new name, "for all"; Rejected when Stop.
  static std::function<int(QDialog&)> Answer(TChoice Choice, const QString& Name = {}, bool ForAll = false,
                                             bool Stop = false) {
    return DialogScript<TImportClashForm>([=](TImportClashForm& F) {
      if (Stop) return int(QDialog::Rejected);
      (Choice == TChoice::Skip ? F.rbSkip : Choice == TChoice::NewName ? F.rbNewName : F.rbAppend)->setChecked(true);
      if (!Name.isEmpty()) F.ebNewName->setText(Name);
      F.cbForAll->setChecked(ForAll);
      return int(QDialog::Accepted);
    });
  }

  plat::file::TSyncOffScope syncOff;
  std::string dir, source;
};

// Each answer to a name that exists, and the summary that ends the run.
TEST_F(ImportAtomicTest, NameClashAnsweredEachWay) {
  const std::string path = dir + "/dest.vrk";
  CreateDatabaseFile(path, false);
  sarnov::TVrkDataBase dest;
  dest.SetExclusive(true);
  ConnectAs(dest, path);
  CreateFilledTable(dest, "aa", 0);  // the same fields, no rows
  OtherTable(dest, "bb");            // other fields: no adding
  ScriptedPrompts prompts;
  TImportForm form(dest, prompts);
  Browse(form, prompts);

  // aa: rows added; bb: a taken name first (asked again), then a free one; cc goes in new.
  bool appendOffered = true;
  prompts.AnswerDialog(Answer(TChoice::Append));
  prompts.AnswerDialog(DialogScript<TImportClashForm>([&](TImportClashForm& F) {
    appendOffered = F.rbAppend->isEnabled();
    EXPECT_EQ(F.ebNewName->text(), "bb_2");
    F.rbNewName->setChecked(true);
    F.ebNewName->setText("AA");
    return int(QDialog::Accepted);
  }));
  prompts.AnswerDialog(Answer(TChoice::NewName, "bb_new"));
  form.BitBtn2->click();
  EXPECT_FALSE(appendOffered) << "bb's fields differ";
  EXPECT_TRUE(prompts.Unanswered().isEmpty()) << prompts.Unanswered().join("|").toStdString();
  EXPECT_EQ(prompts.Errors(), QStringList{});
  EXPECT_EQ(RowsOf(dest, "aa"), 4);
  EXPECT_EQ(RowsOf(dest, "bb"), 2);
  EXPECT_EQ(RowsOf(dest, "bb_new"), 300);
  EXPECT_EQ(RowsOf(dest, "cc"), 2);
  EXPECT_EQ(form.Summary(), (QStringList{"aa: 4 records added to the existing table", "bb as bb_new: 300 records imported",
                                         "cc: 2 records imported"}));
  ASSERT_EQ(prompts.Messages().size(), 1);
  EXPECT_TRUE(prompts.Messages()[0].startsWith("Import Complete")) << prompts.Messages()[0].toStdString();
  EXPECT_EQ(form.CheckedItems(), (QList<bool>{false, false, false}));
  // The second question named the taken name.
  const auto& calls = prompts.Calls();
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                          [](const plat::ui::TPromptCall& C) { return C.Kind == plat::ui::TPromptKind::Dialog; }),
            3);

  // Skip "for all": one question, every table left as it was.
  prompts.Clear();
  form.SelectAll(true);
  prompts.AnswerDialog(Answer(TChoice::Skip, {}, true));
  form.BitBtn2->click();
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
  EXPECT_EQ(form.Summary(), (QStringList{"aa: skipped (a table of that name exists)",
                                         "bb: skipped (a table of that name exists)",
                                         "cc: skipped (a table of that name exists)"}));
  EXPECT_EQ(RowsOf(dest, "aa"), 4);

  // New names "for all": every table under a free name of its own.
  prompts.Clear();
  form.SelectAll(true);
  prompts.AnswerDialog(Answer(TChoice::NewName, {}, true));
  form.BitBtn2->click();
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
  EXPECT_EQ(Tables(dest), (std::vector<std::string>{"aa", "aa_2", "bb", "bb_2", "bb_new", "cc", "cc_2"}));
  EXPECT_EQ(RowsOf(dest, "bb_2"), 300);

  // Stopped at the question: nothing of this run, the later tables named in the summary.
  prompts.Clear();
  form.SelectAll(true);
  prompts.AnswerDialog(Answer(TChoice::Skip, {}, false, true));
  form.BitBtn2->click();
  EXPECT_EQ(form.lblStatus->text(), "Import cancelled");
  EXPECT_EQ(form.Summary().size(), 3);
  EXPECT_EQ(form.CheckedItems(), (QList<bool>{true, true, true}));
  EXPECT_EQ(Tables(dest).size(), 7u);
}

// Cancel part way: the table being imported is left out whole, those done stay, later ones
// are not started; the button reads Cancel only while the run goes on, and the log says it.
TEST_F(ImportAtomicTest, CancelLeavesTheTableOutWhole) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    const std::string path = dir + (exclusive ? "/x.vrk" : "/s.vrk");
    CreateDatabaseFile(path, false);
    sarnov::TVrkDataBase dest;
    dest.SetExclusive(exclusive);
    ConnectAs(dest, path);
    ScriptedPrompts prompts;
    TImportForm form(dest, prompts);
    Browse(form, prompts);
    EXPECT_EQ(form.BitBtn3->text(), "&Close");
    QString during;
    form.AfterProgress = [&](int Percent) {
      if (form.lblStatus->text() == "Importing data for table bb" && Percent >= 40 && during.isEmpty()) {
        during = form.BitBtn3->text();
        form.BitBtn3->click();  // as the user would, while the run goes on
      }
    };
    sarnov::DBLogger().ClearLines();
    form.BitBtn2->click();
    EXPECT_EQ(during, "Cancel");
    EXPECT_EQ(form.BitBtn3->text(), "&Close");
    EXPECT_TRUE(form.BitBtn3->isEnabled());
    EXPECT_EQ(form.lblStatus->text(), "Import cancelled");
    EXPECT_EQ(prompts.Errors(), QStringList{});
    EXPECT_EQ(form.Summary(), (QStringList{"aa: 4 records imported", "bb: cancelled, nothing of it imported",
                                           "cc: not imported (the import was stopped)"}));
    EXPECT_EQ(Tables(dest), std::vector<std::string>{"aa"});
    EXPECT_FALSE(dest.InTransaction());
    bool logged = false;
    for (const std::string& l : sarnov::DBLogger().Lines())
      logged |= l.find("bb: cancelled, nothing of it imported") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_EQ(form.CheckedItems(), (QList<bool>{false, true, true}));
    // The run goes again from there.
    form.AfterProgress = nullptr;
    form.BitBtn2->click();
    EXPECT_EQ(RowsOf(dest, "bb"), 300);
    EXPECT_EQ(RowsOf(dest, "cc"), 2);
  }
}

// ---- Crashes in a child process -----------------------------------------------------------

enum class TEnd { Seam, PowerCut };

// Runs the whole import of the source into Path in a child process under the file seam,
// ended at watched change Nth (0: not ended); returns the changes it made when it finished.
uint64_t ImportInChild(const std::string& Source, const std::string& Path, TEnd End, uint64_t Nth, uint64_t Seed) {
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // Small enough that a table's rows spill from the cache to the journal part way.
    sarnov::EngineSettings().TransactionCacheLimit = 12 * sarnov::kDefaultPageSize;
    plat::file::TFaultPlan plan;
    plan.Suffixes = {fs::path(Path).filename().string(), fs::path(Path).replace_extension(".jnl").filename().string()};
    plan.SyncOff = End != TEnd::PowerCut;
    plan.ShortBytes = 100;
    if (Nth) {
      plan.Fault = End == TEnd::PowerCut ? plat::file::TFault::PowerCut : plat::file::TFault::Exit;
      plan.Nth = Nth;
      plan.PowerCutMode = End == TEnd::PowerCut;
      plan.PowerCutSeed = Seed;
    }
    plat::file::TFaultFileOps ops(plan);
    int code = 0;
    {
      plat::file::TFileOpsScope scope(&ops);
      try {
        sarnov::TVrkDataBase db;
        db.SetExclusive(true);
        ConnectAs(db, Path);
        ScriptedPrompts prompts;
        TImportForm form(db, prompts);
        prompts.AnswerOpen(QString::fromStdString(Source));
        form.btnBrowse->click();
        form.BitBtn2->click();
        if (!prompts.Errors().isEmpty()) code = 3;
      } catch (...) {
        code = 3;
      }
    }
    const uint64_t n = ops.Changes();
    if (::write(fds[1], &n, sizeof n) < 0) code = 4;
    ::_exit(code);
  }
  ::close(fds[1]);
  uint64_t n = 0;
  if (::read(fds[0], &n, sizeof n) != sizeof n) n = 0;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return n;
}

// After any end of the child the file opens and each table is whole (its row count in the
// source) or absent; an absent one imports afresh.
void ExpectWholeOrAbsent(const std::string& Source, const std::string& Path, const std::string& What) {
  SCOPED_TRACE(What);
  sarnov::TVrkDataBase db;
  db.SetExclusive(true);
  ASSERT_NO_THROW(ConnectAs(db, Path));
  const std::map<std::string, int> whole{{"aa", 4}, {"bb", 300}, {"cc", 2}};
  std::vector<std::string> names;
  db.GetTableNames(names, false);
  for (const std::string& name : names) {
    ASSERT_TRUE(whole.count(name)) << name;
    sarnov::TVrkTable t;
    t.SetDataBase(&db);
    t.SetTableName(name);
    t.Open();
    int rows = 0;
    for (t.First(); !t.Eof(); t.Next()) ++rows;
    EXPECT_EQ(rows, t.RecordCount()) << name;
    EXPECT_EQ(rows, whole.at(name)) << name << " is neither whole nor absent";
    t.Close();
  }
  (void)Source;
}

TEST_F(ImportAtomicTest, KilledImportLeavesEachTableWholeOrAbsent) {
  const std::string clean = dir + "/clean.vrk";
  CreateDatabaseFile(clean, false);
  const uint64_t changes = ImportInChild(source, clean, TEnd::Seam, 0, 0);
  ASSERT_GT(changes, 10u);
  ExpectWholeOrAbsent(source, clean, "undisturbed");
  {
    sarnov::TVrkDataBase db;
    ConnectAs(db, clean);
    ASSERT_EQ(Tables(db), (std::vector<std::string>{"aa", "bb", "cc"}));
  }
  const int cycles = EnvCycles(12);
  int partial = 0;  // runs that left some table out
  for (int i = 0; i < cycles; ++i) {
    // Spread over the run, with the last changes (the commits) always among them.
    const uint64_t nth = i < 3 ? changes - static_cast<uint64_t>(i) : 1 + (changes - 1) * static_cast<uint64_t>(i - 3) / std::max(1, cycles - 3);
    for (TEnd end : {TEnd::Seam, TEnd::PowerCut}) {
      if (end == TEnd::PowerCut && i % 3 != 0) continue;
      const std::string path = dir + "/crash.vrk";
      for (const char* ext : {".vrk", ".jnl", ".lck"}) fs::remove(fs::path(path).replace_extension(ext));
      CreateDatabaseFile(path, false);
      ImportInChild(source, path, end, nth, 7 + static_cast<uint64_t>(i));
      const std::string what = (end == TEnd::Seam ? "ended at change " : "power cut at change ") + std::to_string(nth) +
                               " of " + std::to_string(changes);
      ExpectWholeOrAbsent(source, path, what);
      sarnov::TVrkDataBase db;
      ConnectAs(db, path);
      if (Tables(db).size() < 3) ++partial;
    }
  }
  EXPECT_GT(partial, 0) << "some crash points come before the end";
}

// A real SIGKILL from outside while a table's rows go in: the child says where it is through a
// pipe and waits; the parent kills it there.
TEST_F(ImportAtomicTest, SigkillDuringRowsLeavesTheTableAbsent) {
  for (int atRecord : {0, 150, 299}) {
    SCOPED_TRACE(atRecord);
    const std::string path = dir + "/kill" + std::to_string(atRecord) + ".vrk";
    CreateDatabaseFile(path, false);
    int up[2], down[2];
    ASSERT_EQ(::pipe(up), 0);
    ASSERT_EQ(::pipe(down), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(up[0]);
      ::close(down[1]);
      sarnov::EngineSettings().TransactionCacheLimit = 12 * sarnov::kDefaultPageSize;
      try {
        sarnov::TVrkDataBase db;
        db.SetExclusive(true);
        ConnectAs(db, path);
        ScriptedPrompts prompts;
        TImportForm form(db, prompts);
        prompts.AnswerOpen(QString::fromStdString(source));
        form.btnBrowse->click();
        form.AfterRecord = [&](int RecordNo) {
          if (form.lblStatus->text() != "Importing data for table bb" || RecordNo != atRecord) return;
          char c = 1;
          if (::write(up[1], &c, 1) != 1) ::_exit(5);
          ::read(down[0], &c, 1);  // never answered: the parent kills the process
          ::_exit(6);
        };
        form.BitBtn2->click();
      } catch (...) {
      }
      ::_exit(7);
    }
    ::close(up[1]);
    ::close(down[0]);
    char c = 0;
    ASSERT_EQ(::read(up[0], &c, 1), 1);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(up[0]);
    ::close(down[1]);
    ASSERT_TRUE(WIFSIGNALED(status));
    ExpectWholeOrAbsent(source, path, "killed");
    sarnov::TVrkDataBase db;
    db.SetExclusive(true);
    ConnectAs(db, path);
    EXPECT_EQ(Tables(db), std::vector<std::string>{"aa"});
    // Importing again works: bb is not there half.
    ScriptedPrompts prompts;
    TImportForm form(db, prompts);
    Browse(form, prompts);
    form.clbFiles->item(form.FileList().indexOf("aa"))->setCheckState(Qt::Unchecked);
    form.BitBtn2->click();
    EXPECT_EQ(prompts.Errors(), QStringList{});
    EXPECT_EQ(RowsOf(db, "bb"), 300);
  }
}

}  // namespace
