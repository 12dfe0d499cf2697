// Tamblin: the sample host of the Pellimor control.
#include <QApplication>

#include "sample-host/Form1.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    app.setApplicationName("Tamblin");
    tamblin::QtMessageSink sink;
    tamblin::Form1 form(sink);
    form.show();
    form.CreateControl();
    return app.exec();
}
