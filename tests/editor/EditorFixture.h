// Shared set-up of the editor tests: a temporary folder, a small database made through the
// engine's API, scripted prompts (also for the engine's login) and the main window.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include <QString>

#include "editor/MainEditorForm.h"
#include "engine/access/vrkDataBase.h"
#include "platform/file/FaultFile.h"
#include "platform/ui/Prompts.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& S, std::ostream* O) { *O << '"' << S.toStdString() << '"'; }

namespace brenwick::test {

// Answers the engine's login dialog from a script (user, password, key) and records errors.
class TScriptedLogin : public sarnov::TVrkLoginPrompt {
public:
  std::string User, Password, Key;
  int Shown = 0;
  std::vector<std::string> Errors;
  bool ShowLoginDialog(const std::string&, int, std::string& U, std::string& P, std::string& K) override {
    ++Shown;
    U = User;
    P = Password;
    K = Key;
    return true;
  }
  void ShowError(const std::string& Message) override { Errors.push_back(Message); }
};

class EditorTest : public ::testing::Test {
protected:
  EditorTest();
  ~EditorTest() override;

  // Path of a file in the test folder.
  QString File(const QString& Name) const;
  // A database with "Parts" (ID Integer primary, Name String 20 indexed, Notes Memo, Photo
  // Graphic; Rows rows: ID 10, 20, ..., Name "N01".., a note on the first) and "Plain" (no index).
  QString MakeDatabase(const QString& Name, int Rows = 5);
  // The main window with the database open (exclusive / read-only as asked).
  void Open(const QString& FileName, bool Exclusive = true, bool ReadOnly = false);
  sarnov::TVrkDataBase& Db() { return main->Database(); }

  plat::file::TSyncOffScope syncOff;
  std::string dir;
  plat::ui::ScriptedPrompts prompts;
  TScriptedLogin login;
  std::unique_ptr<TMainEditorForm> main;
};

}  // namespace brenwick::test
