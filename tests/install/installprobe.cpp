// Copied into an installed program's folder, it reports what the program finds from there: the
// filters each wizard lists and the help page. Plugin and help lookups go by the running
// executable's own folder, so the probe sees exactly what the program beside it sees.
#include "datapage1.h"
#include "exportdatadlg.h"
#include "importdatadlg.h"
#include "velorindlg.h"
#include "velorintempfile.h"

#include <QApplication>
#include <QListWidget>

#include <cstdio>
#include <memory>

namespace {

void PrintFilters(const char* direction, CDataWizardDlg& wizard)
{
    wizard.show();
    QListWidget* list = wizard.Page1()->FilterList();
    for (int row = 0; row < list->count(); ++row)
        std::printf("%s: %s\n", direction, qPrintable(list->item(row)->text()));
    wizard.reject();
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    CVelorinTempFile working;
    if (!working.Open(CVelorinTempFile::NewTempName()))
        return 2;
    {
        CImportDataDlg wizard(nullptr, working.GetOps());
        PrintFilters("import", wizard);
    }
    {
        CExportDataDlg wizard(nullptr, working.GetOps());
        PrintFilters("export", wizard);
    }
    std::printf("help: %s\n", qPrintable(FindHelpPage()));
    return 0;
}
