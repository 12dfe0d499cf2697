// Brenwick, the database editor: the application object (guarding every event), the engine's
// login dialog (through the editor's prompts) as the process's login prompt, the main window and the field viewer.
#include <QFileInfo>
#include <QStringList>

#include "editor/BlobForm.h"
#include "editor/LoginPrompt.h"
#include "editor/MainEditorForm.h"
#include "platform/ui/ErrorGuard.h"

int main(int argc, char** argv) {
  plat::ui::TApplication app(argc, argv);
  app.setApplicationName("Brenwick");
  app.setApplicationDisplayName("Brenwick");
  brenwick::TLoginPrompt login(app.AppPrompts());
  sarnov::SetProcessLoginPrompt(&login);
  brenwick::TMainEditorForm main(app.AppPrompts());
  main.HelpFile = QCoreApplication::applicationDirPath() + "/brenwick.html";
  // The field viewer kept for the program's life.
  brenwick::TBlobForm blobViewer(app.AppPrompts(), &main);
  main.show();
  // A database named on the command line opens shared.
  const QStringList args = app.arguments();
  if (args.size() > 1)
    plat::ui::Guard(app.AppPrompts(), &main, [&] { main.OpenDatabase(QFileInfo(args[1]).absoluteFilePath(), false, false); });
  return app.exec();
}
