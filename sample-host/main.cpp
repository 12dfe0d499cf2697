// Tamblin: the sample host of the Pellimor control.
#include <QApplication>
#include <QScreen>

#include "sample-host/Form1.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Tamblin");
    tamblin::QtMessageSink sink;
    tamblin::Form1 form(sink);
    // Centred on the screen at start.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        form.move(screen->availableGeometry().center() - form.rect().center());
    form.show();
    form.CreateControl();
    return app.exec();
}
