#include "velorinapp.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CVelorinApp theApp;
    // Qt has taken its own options (-platform and the like); the rest is the program's.
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    return theApp.InitInstance(arguments);
}
