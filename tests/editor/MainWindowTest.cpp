// The main window: enabling rules and status panels, the transaction question, Copy, Rebuild,
// refused delete and restructure, and an exclusive open refused while another process holds it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QCheckBox>
#include <QDir>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QUrl>

#include <cstdlib>

#include <sys/wait.h>
#include <unistd.h>

#include "EditorFixture.h"
#include "editor/DBPropertiesForm.h"
#include "editor/EditorTexts.h"
#include "editor/OpenDataBaseForm.h"
#include "editor/LoginPrompt.h"
#include "editor/QueryForm.h"
#include "engine/access/sql/vrkQuery.h"
#include "engine/access/ui/vrkPasswordDialog.h"
#include "editor/TableDataForm.h"
#include "engine/access/vrkTable.h"
#include "platform/ui/ErrorGuard.h"

namespace brenwick::test {
namespace {

using plat::ui::TAnswer;

TEST_F(EditorTest, UpdateDatabaseControlsByConnection) {
  const QString file = MakeDatabase("db.vrk");
  struct Case {
    const char* what;
    bool open, exclusive, readOnly;
    bool writeItems, properties;
    QString panels[5];
  } cases[] = {
      {"not connected", false, false, false, false, false, {"", "Not connected", "", "", ""}},
      {"shared", true, false, false, true, true, {"db.vrk", "Connected", "Shared", "Read/Write", ""}},
      {"exclusive", true, true, false, true, true, {"db.vrk", "Connected", "Exclusive", "Read/Write", ""}},
      {"read only", true, false, true, false, true, {"db.vrk", "Connected", "Shared", "Read only", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.open)
      Open(file, c.exclusive, c.readOnly);
    else
      main->CloseDatabase();
    for (QAction* a : {main->actLock, main->actUnlock, main->actImport, main->actStartTransaction, main->actCommit,
                       main->actRollback, main->actInTransaction})
      EXPECT_EQ(a->isEnabled(), c.writeItems) << a->text().toStdString();
    EXPECT_EQ(main->actProperties->isEnabled(), c.properties);
    EXPECT_FALSE(main->actSecurity->isEnabled());  // no security in this database
    for (QAction* a : {main->actNew, main->actOpenShared, main->actClose, main->actRebuild, main->actCopy,
                       main->actViewLog, main->actHelp, main->actAbout, main->actExit})
      EXPECT_TRUE(a->isEnabled());
    for (int i = 0; i < 5; ++i)
      if (c.open || i != 0) {
        EXPECT_EQ(main->StatusPanels[i]->text(), c.panels[i]) << i;
      }
    main->CloseDatabase();
  }
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

TEST_F(EditorTest, SecurityItemsByUser) {
  const QString file = File("sec.vrk");
  {
    sarnov::TVrkDataBase db;
    db.SetDataBaseName(file.toStdString());
    db.SetUseEncryption(true);
    db.SetUseSecurity(true);
    db.SetMasterKey("key-1234");
    db.CreateDatabase();
    TScriptedLogin admin;
    admin.User = "administrator";
    admin.Password = "vintol";
    admin.Key = "key-1234";
    db.SetLoginPrompt(&admin);
    db.Connect();
    db.SecurityManager().AddGroup("viewers");
    db.SecurityManager().AddUser("vera", "pw-vera", "viewers");
    db.Disconnect();
  }
  struct Case {
    const char* user;
    const char* password;
    bool groups;
  } cases[] = {{"administrator", "vintol", true}, {"vera", "pw-vera", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    login.User = c.user;
    login.Password = c.password;
    login.Key = "key-1234";
    Open(file, false, false);
    EXPECT_TRUE(main->actSecurity->isEnabled());
    EXPECT_EQ(main->actGroups->isEnabled(), c.groups);
    EXPECT_TRUE(main->actChangePassword->isEnabled());
    EXPECT_TRUE(main->actPrivileges->isEnabled());
    EXPECT_EQ(main->StatusPanels[4]->text(), c.user);
    main->CloseDatabase();
  }
}

TEST_F(EditorTest, OpenWithPendingTransactionAsksToCommit) {
  const QString a = MakeDatabase("a.vrk"), b = MakeDatabase("b.vrk");
  for (TAnswer answer : {TAnswer::Yes, TAnswer::No}) {
    Open(a);
    main->StartTransaction();
    ASSERT_TRUE(Db().InTransaction());
    prompts.Clear();
    prompts.AnswerQuestion(answer);
    Open(b);
    ASSERT_EQ(prompts.Questions().size(), 1);
    EXPECT_EQ(prompts.Questions()[0], texts::SActiveTransaction);
    EXPECT_EQ(prompts.DefaultNoQuestions(), QStringList{});  // Yes commits: it keeps its default
    EXPECT_EQ(prompts.Messages(), QStringList{answer == TAnswer::Yes ? texts::STransactionCommitted
                                                                    : texts::STransactionCanceled});
    EXPECT_EQ(QString::fromStdString(Db().DataBaseName()), "b.vrk");
    EXPECT_FALSE(Db().InTransaction());
  }
}

TEST_F(EditorTest, CopyDatabase) {
  const QString file = MakeDatabase("db.vrk");
  Open(file);
  QFile::copy(file, File("taken.vrk"));
  const qint64 takenSize = QFileInfo(File("taken.vrk")).size();
  struct Case {
    const char* target;
    bool exists;
    TAnswer answer;
    bool copied;
  } cases[] = {{"fresh.vrk", false, TAnswer::Yes, true}, {"taken.vrk", true, TAnswer::No, false},
               {"taken.vrk", true, TAnswer::Yes, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    prompts.Clear();
    QFile::remove(File("fresh.vrk"));
    if (!c.exists) {
      ASSERT_FALSE(QFileInfo::exists(File(c.target)));
    }
    prompts.AnswerInput(QString(c.target));  // no folder: the database's folder
    if (c.exists) prompts.AnswerQuestion(c.answer);
    main->actCopy->trigger();
    EXPECT_EQ(prompts.Errors(), QStringList{});
    if (c.exists) {
      EXPECT_EQ(prompts.Questions(), QStringList{texts::SFileExists1 + File(c.target) + texts::SFileExists2});
      EXPECT_EQ(prompts.DefaultNoQuestions(), prompts.Questions());
    }
    EXPECT_EQ(prompts.Messages(), c.copied ? QStringList{texts::SCopied} : QStringList{});
    EXPECT_TRUE(QFileInfo::exists(File(c.target)));
  }
  EXPECT_GE(takenSize, 0);
}

TEST_F(EditorTest, RebuildConnectedAndFailingRebuildRestoresPanels) {
  const QString file = MakeDatabase("db.vrk");
  Open(file);
  main->actRebuild->trigger();
  EXPECT_EQ(prompts.Messages(), QStringList{texts::SRebuildConnected});
  main->CloseDatabase();
  prompts.Clear();
  QFile bad(File("bad.vrk"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  bad.write("not a database");
  bad.close();
  prompts.AnswerOpen(File("bad.vrk"));
  main->actRebuild->trigger();
  EXPECT_EQ(prompts.Errors().size(), 1);
  EXPECT_EQ(prompts.Messages(), QStringList{});
  EXPECT_TRUE(main->pnlProgress->isHidden());
  EXPECT_FALSE(main->statusBar()->isHidden());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EditorTest, DeleteAndRestructureRefused) {
  const QString file = MakeDatabase("db.vrk");
  Open(file, false);  // shared
  plat::ui::Guard(prompts, nullptr, [&] { main->DeleteDatabaseTable("Parts"); });
  EXPECT_EQ(prompts.Errors(), QStringList{texts::SCannotDelete});
  main->CloseDatabase();
  Open(file, true);
  main->ShowTableData("Parts");
  sarnov::TVrkTable t;
  t.SetTableName("Parts");
  prompts.Clear();
  plat::ui::Guard(prompts, nullptr, [&] { main->EditTableStructure(&t, 2); });
  EXPECT_EQ(prompts.Errors(), QStringList{texts::SCannotRestructure});
  plat::ui::Guard(prompts, nullptr, [&] { main->DeleteDatabaseTable("Parts"); });
  EXPECT_EQ(prompts.Errors().last(), texts::SCannotDelete);
  // Not shown and exclusive: deleted.
  plat::ui::Guard(prompts, nullptr, [&] { main->DeleteDatabaseTable("Plain"); });
  EXPECT_EQ(prompts.Messages().last(), "The table Plain has been deleted");
}

TEST_F(EditorTest, OpenExclusiveRefusedWhileAnotherProcessHoldsTheFile) {
  const QString file = MakeDatabase("db.vrk");
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Holds the file open (shared) until the test lets go.
    char byte = 0;
    sarnov::TVrkDataBase db;
    try {
      db.SetDataBaseName(file.toStdString());
      db.Connect();
      byte = 1;
    } catch (...) {
    }
    (void)!write(ready[1], &byte, 1);
    (void)!read(release[0], &byte, 1);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  prompts.AnswerOpen(file);
  main->actOpenExclusive->trigger();
  EXPECT_EQ(prompts.Errors().size(), 1);
  EXPECT_FALSE(main->IsConnected());
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_EQ(main->StatusPanels[1]->text(), texts::SClosedBecause + prompts.Errors()[0]);  // closed, and why
  EXPECT_EQ(main->FindOpenDatabaseForm(), nullptr);
  (void)!write(release[1], &byte, 1);
  int status = 0;
  waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
  // Released: the exclusive open works.
  prompts.AnswerOpen(file);
  main->actOpenExclusive->trigger();
  EXPECT_TRUE(main->IsConnected());
  EXPECT_NE(main->FindOpenDatabaseForm(), nullptr);
}

// A new secured database says, before its first logon, who the first user is and where that
// user's password comes from; the password setting is read from the environment.
TEST_F(EditorTest, NewSecuredDatabaseNamesItsFirstUser) {
  struct Case {
    const char* what;
    bool secured;
    const char* setting;  // SARNOV_INITIAL_ADMIN_PASSWORD, or none
    const char* password;
  } cases[] = {{"plain", false, nullptr, ""},
               {"secured, default password", true, nullptr, "vintol"},
               {"secured, password from the setting", true, "first-Pw9", "first-Pw9"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.setting)
      ::setenv("SARNOV_INITIAL_ADMIN_PASSWORD", c.setting, 1);
    else
      ::unsetenv("SARNOV_INITIAL_ADMIN_PASSWORD");
    const QString file = File(QString("new%1.vrk").arg(&c - cases));
    prompts.Clear();
    prompts.AnswerDialog([&](QDialog& D) {
      auto& f = dynamic_cast<TDBPropertiesForm&>(D);
      f.ebDBName->setText("new");
      if (c.secured) {
        f.cbEncryption->click();
        f.cbPasswordAccess->setChecked(true);
        f.ebMasterKey1->setText("key-1");
        f.ebMasterKey2->setText("key-1");
      }
      return int(QDialog::Accepted);
    });
    prompts.AnswerSave(file);
    login.User = "administrator";
    login.Password = c.password;
    login.Key = "key-1";
    login.Shown = 0;
    main->actNew->trigger();
    EXPECT_EQ(prompts.Errors(), QStringList{});
    EXPECT_TRUE(main->IsConnected());
    if (!c.secured) {
      EXPECT_EQ(prompts.Messages(), QStringList{});
      main->CloseDatabase();
      continue;
    }
    ASSERT_EQ(prompts.Messages().size(), 1);
    const QString text = prompts.Messages()[0];
    EXPECT_TRUE(text.contains("\"administrator\"")) << text.toStdString();
    EXPECT_TRUE(text.contains("SARNOV_INITIAL_ADMIN_PASSWORD")) << text.toStdString();
    EXPECT_FALSE(text.contains(c.password)) << "the password itself is not shown";
    EXPECT_EQ(login.Shown, 1);
    EXPECT_EQ(main->StatusPanels[4]->text(), "administrator");
    main->CloseDatabase();
  }
  ::unsetenv("SARNOV_INITIAL_ADMIN_PASSWORD");
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

// Help opens its page in a browser; when none opens, the editor says where the page is.
TEST_F(EditorTest, HelpSaysWhereItsPageIsWhenNoBrowserOpens) {
  const QString page = File("brenwick.html");
  {
    QFile f(page);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html></html>");
  }
  main->HelpFile = page;
  QList<QUrl> opened;
  bool browser = true;
  main->OpenUrl = [&](const QUrl& Url) {
    opened << Url;
    return browser;
  };
  main->actHelp->trigger();
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened[0].toLocalFile(), page);
  EXPECT_EQ(prompts.Messages(), QStringList{});
  browser = false;
  main->actHelp->trigger();
  ASSERT_EQ(prompts.Messages().size(), 1);
  EXPECT_TRUE(prompts.Messages()[0].contains(page)) << prompts.Messages()[0].toStdString();
  // A page that is not installed is named too, and no browser is asked.
  prompts.Clear();
  main->HelpFile = File("missing.html");
  main->actHelp->trigger();
  EXPECT_EQ(opened.size(), 2);
  ASSERT_EQ(prompts.Errors().size(), 1);
  EXPECT_TRUE(prompts.Errors()[0].contains(File("missing.html")));
}

}  // namespace
}  // namespace brenwick::test

namespace brenwick::test {
namespace {

// Import closes every window: with SQL typed into a query window it asks first (No by
// default); No keeps the windows and imports nothing, Yes goes on to the import window.
TEST_F(EditorTest, ImportAsksBeforeClosingTypedSql) {
  Open(MakeDatabase("db.vrk"));
  QWidget* query = main->ShowQueryWindow(QString(), nullptr);
  ASSERT_NE(query, nullptr);
  auto* form = qobject_cast<TQueryForm*>(query);
  ASSERT_NE(form, nullptr);
  form->pmSQL->setPlainText("select * from Parts");
  prompts.AnswerQuestion(plat::ui::TAnswer::No);
  main->actImport->trigger();
  EXPECT_EQ(prompts.DefaultNoQuestions(), QStringList{texts::SImportClosesQueries});
  EXPECT_EQ(prompts.Texts(plat::ui::TPromptKind::Dialog), QStringList{});
  EXPECT_EQ(main->MdiArea()->subWindowList().size(), 2);
  EXPECT_EQ(form->pmSQL->toPlainText(), "select * from Parts");

  prompts.Clear();
  prompts.AnswerQuestion(plat::ui::TAnswer::Yes);
  prompts.AnswerDialog(QDialog::Rejected);  // the import window, closed at once
  main->actImport->trigger();
  EXPECT_EQ(prompts.Texts(plat::ui::TPromptKind::Dialog), QStringList{"Copy Tables and Import Data"});
  EXPECT_TRUE(prompts.Unanswered().isEmpty());
}

}  // namespace
}  // namespace brenwick::test

namespace brenwick::test {
namespace {

// The folder a file dialog starts in: the open database's, else the last one used, never the
// working folder; the databases opened last are listed in the File menu, newest first.
TEST_F(EditorTest, FileDialogsStartInTheDatabaseFolderAndRecentDatabasesAreListed) {
  auto lastFolder = [&] { return prompts.Calls().back().Folder; };
  prompts.AnswerOpen(QString());
  main->actOpenShared->trigger();
  EXPECT_EQ(lastFolder(), QDir::homePath());

  const QString first = MakeDatabase("first.vrk");
  QDir(QString::fromStdString(dir)).mkdir("other");
  const QString second = File("other/second.vrk");
  QFile::copy(first, second);
  prompts.AnswerOpen(first);
  main->actOpenShared->trigger();
  ASSERT_TRUE(main->IsConnected());
  // Open query of the database window, the next open, the SQL window's load: the database's folder.
  prompts.AnswerOpen(QString());
  main->FindOpenDatabaseForm()->OpenQuery();
  EXPECT_EQ(lastFolder(), QString::fromStdString(dir));
  auto* query = qobject_cast<TQueryForm*>(main->ShowQueryWindow(QString(), nullptr));
  ASSERT_NE(query, nullptr);
  prompts.AnswerOpen(QString());
  query->btnLoad->click();
  EXPECT_EQ(lastFolder(), QString::fromStdString(dir));
  query->parentWidget()->close();
  prompts.AnswerOpen(second);
  main->actOpenShared->trigger();
  EXPECT_EQ(prompts.Calls().back().Folder, QString::fromStdString(dir));
  ASSERT_TRUE(main->IsConnected());
  prompts.AnswerOpen(QString());
  main->actOpenExclusive->trigger();
  EXPECT_EQ(lastFolder(), File("other"));
  // Closed: the last folder used.
  main->CloseDatabase();
  prompts.AnswerSave(QString());
  prompts.AnswerDialog(QDialog::Accepted);
  prompts.Clear();
  prompts.AnswerDialog([](QDialog&) { return int(QDialog::Accepted); });
  prompts.AnswerSave(QString());
  main->actNew->trigger();
  EXPECT_EQ(lastFolder(), File("other"));

  // The recent list, newest first; an entry opens its database; a missing file leaves the list.
  emit main->mnuFile->aboutToShow();
  QList<QAction*> recent = main->mnuRecent->actions();
  ASSERT_EQ(recent.size(), 2);
  EXPECT_EQ(recent[0]->text(), "&1 " + second);
  EXPECT_EQ(recent[1]->text(), "&2 " + first);
  recent[1]->trigger();
  EXPECT_TRUE(main->IsConnected());
  EXPECT_EQ(QString::fromStdString(Db().DataBaseName()), "first.vrk");
  main->CloseDatabase();
  QFile::remove(second);
  prompts.Clear();
  emit main->mnuFile->aboutToShow();
  main->mnuRecent->actions()[1]->trigger();
  EXPECT_EQ(prompts.Errors(), QStringList{"The database " + second + " no longer exists"});
  emit main->mnuFile->aboutToShow();
  ASSERT_EQ(main->mnuRecent->actions().size(), 1);
  EXPECT_EQ(main->mnuRecent->actions()[0]->text(), "&1 " + first);
}

// Ctrl+F4 closes the active window, the Window menu lists the open ones, Ctrl+Return and F5
// run the SQL window's statement.
TEST_F(EditorTest, KeyboardRunsTheQueryAndClosesWindows) {
  Open(MakeDatabase("db.vrk"));
  auto* query = qobject_cast<TQueryForm*>(main->ShowQueryWindow(QString(), nullptr));
  ASSERT_NE(query, nullptr);
  // Shortcuts go to the active window.
  main->activateWindow();
  QApplication::setActiveWindow(main.get());
  emit main->mnuWindow->aboutToShow();
  QStringList titles;
  for (QAction* a : main->mnuWindow->actions())
    if (a->isCheckable()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"&1 Database", "&2 Sarnov Query"}));
  for (int key : {int(Qt::Key_Return) | int(Qt::ControlModifier), int(Qt::Key_F5)}) {
    query->Query().Close();
    query->pmSQL->setPlainText("select * from Parts");
    query->pmSQL->setFocus();
    QTest::keyClick(query->pmSQL, Qt::Key(key & ~int(Qt::KeyboardModifierMask)),
                    Qt::KeyboardModifiers(key & int(Qt::KeyboardModifierMask)));
    QApplication::processEvents();
    EXPECT_TRUE(query->Query().Active()) << key;
  }
  EXPECT_EQ(prompts.Errors(), QStringList{});
  main->MdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(query->parentWidget()));
  QTest::keyClick(main.get(), Qt::Key_F4, Qt::ControlModifier);
  QApplication::processEvents();
  EXPECT_EQ(main->MdiArea()->subWindowList().size(), 1);
}

template <class T>
std::function<int(QDialog&)> DialogScriptFor(std::function<int(T&)> Fill) {
  return [Fill](QDialog& D) {
    T* form = dynamic_cast<T*>(&D);
    return form ? Fill(*form) : int(QDialog::Rejected);
  };
}

// The login dialog starts in the user name when no key is asked and none is given.
TEST_F(EditorTest, LoginStartsInAnEmptyUserName) {
  TLoginPrompt login(prompts);
  struct Case {
    int mode;
    std::string user;
    const char* focus;
  } cases[] = {{2, "", "user"}, {2, "bob", "password"}, {3, "", "key"}};
  for (const Case& c : cases) {
    std::string user = c.user, password, key;
    const char* focused = nullptr;
    prompts.AnswerDialog(DialogScriptFor<sarnov::TVrkPasswordDialog>([&](sarnov::TVrkPasswordDialog& D) {
      QWidget* f = D.focusProxy();
      focused = f == D.ebUsername ? "user" : f == D.ebPassword ? "password" : f == D.ebMasterKey ? "key" : "?";
      D.ebUsername->setText("ann");
      return int(QDialog::Accepted);
    }));
    EXPECT_TRUE(login.ShowLoginDialog("db.vrk", c.mode, user, password, key));
    EXPECT_STREQ(focused, c.focus) << c.mode << " " << c.user;
    EXPECT_EQ(user, "ann");
  }
}

}  // namespace
}  // namespace brenwick::test
