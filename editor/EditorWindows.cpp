#include "editor/EditorWindows.h"

#include "editor/ImportForm.h"
#include "editor/LogViewForm.h"
#include "editor/MainEditorForm.h"
#include "editor/QueryForm.h"
#include "editor/SecurityForms.h"
#include "engine/access/vrkDataBase.h"
#include "engine/access/vrkSecurity.h"
#include "platform/ui/Prompts.h"

namespace brenwick {

QWidget* CreateQueryWindow(TMainEditorForm& Main, const QString& Name, const QStringList* Lines) {
  auto* form = new TQueryForm(Main.Database(), Main.Prompts(), Lines ? *Lines : QStringList{});
  form->Folders = &Main.Folders();
  if (!Name.isEmpty()) form->setWindowTitle(Name);
  Main.AddChild(form);
  return form;
}

bool RunImportWindow(TMainEditorForm& Main) {
  TImportForm form(Main.Database(), Main.Prompts(), &Main);
  form.SetDirectoryText(QString::fromStdString(Main.Database().Directory()));
  Main.Prompts().Exec(form);
  return true;
}

void RunLogViewer(TMainEditorForm& Main) {
  TLogViewerForm form(&Main);
  form.AppendEngineLog(Main.Database());
  Main.Prompts().Exec(form);
}

void RunGroupManager(TMainEditorForm& Main) {
  TGroupMgtForm form(Main.Prompts(), &Main);
  form.Setup(Main.Database());
  Main.Prompts().Exec(form);
}

void RunChangePassword(TMainEditorForm& Main) { ChangeLogonPassword(Main.Database(), Main.Prompts(), &Main); }

void RunCurrentPrivileges(TMainEditorForm& Main) {
  TPrivilegeMgtForm form(Main.Prompts(), &Main);
  form.Setup(Main.Database(), QString::fromStdString(Main.Database().SecurityManager().CurrentGroupName()), true);
  Main.Prompts().Exec(form);
}

}  // namespace brenwick
