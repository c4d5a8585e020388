#include "filenames.h"
#include "velorinapp.h"

#include <QApplication>
#include <QStringList>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CVelorinApp theApp;
    // Qt has taken its own options (-platform and the like) out of argv; the rest is the
    // program's. They are decoded here rather than through QCoreApplication::arguments(), which
    // would turn the bytes of a file name that is not UTF-8 into replacement characters.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromStdU16String(DecodeFileName(argv[i])));
    return theApp.InitInstance(arguments);
}
