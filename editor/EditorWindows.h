// The windows of the SQL, import, security and log parts of the editor, as the main window
// opens them. Each call shows its window (modal ones return when it closes).
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace brenwick {

class TMainEditorForm;

// A new SQL window for the main window's database (Lines: the statement text, or none).
QWidget* CreateQueryWindow(TMainEditorForm& Main, const QString& Name, const QStringList* Lines);
// The import window over the connected database; true when it ran (the table list is shown again).
bool RunImportWindow(TMainEditorForm& Main);
// The engine log's lines in the log viewer.
void RunLogViewer(TMainEditorForm& Main);
// Groups and users, the logon password, and the current user's privileges.
void RunGroupManager(TMainEditorForm& Main);
void RunChangePassword(TMainEditorForm& Main);
void RunCurrentPrivileges(TMainEditorForm& Main);

}  // namespace brenwick
