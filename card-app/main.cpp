// Halvrest: the card verification station.
#include "StartUp.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return halvrest::StartUp(app);
}
