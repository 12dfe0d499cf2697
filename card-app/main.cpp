// Halvrest: the card verification station.
#include "card-app/PrivateFiles.h"
#include "card-app/StartUp.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <sys/stat.h>

int main(int argc, char** argv)
{
    // The browser window's web engine needs shared GL contexts, set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Everything the station writes holds personal data: readable by this user only.
    ::umask(halvrest::kStationUmask);
    QApplication app(argc, argv);
    // The station speaks Chinese: Qt's own buttons and dialogs too (是/否, 确定, 取消, the print dialogs).
    QTranslator qtTexts;
    if (qtTexts.load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTexts);
    return halvrest::StartUp(app);
}
