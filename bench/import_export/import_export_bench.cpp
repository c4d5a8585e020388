// What the percentage costs the Import and Export wizards on a 64 MB raw data file (255-byte
// records): the import wizard, which finds the built-in plugin's descriptor and asks its offset at
// every step, against the same records copied in a plain loop; the export wizard measuring its
// read of the working file against the same wizard given only the working file's operations (the
// spinner). Runs alternate, and the medians are compared.
#include "benchsupport.h"
#include "datapage1.h"
#include "exportdatadlg.h"
#include "importdatadlg.h"
#include "rawdatafile.h"
#include "rawdatapage.h"
#include "velorintempfile.h"
#include "wizardprompts.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr long long FILE_BYTES = 64LL * 1024 * 1024;
constexpr int RATE = 25500; // 255 bytes a record
constexpr int ROUNDS = 3;

// Prints each wizard error to stderr and sets failed, so main returns 1 after cleanup instead of
// reporting times from a run that stopped at an error.
class PrintedPrompts : public CWizardPrompts {
public:
    void ShowError(QWidget*, const QString& text) override
    {
        std::fprintf(stderr, "wizard: %s\n", text.toLocal8Bit().constData());
        failed = true;
    }
    // One instance serves every round of both wizards and is never reset, so an error in any
    // single run marks the whole benchmark failed.
    bool failed = false;
};

// Steps through the wizard's three pages and Finish, as a user does.
void RunWizard(CDataWizardDlg& dlg, PrintedPrompts& prompts, const std::string& file)
{
    dlg.SetPluginFolders({});
    dlg.SetPrompts(&prompts);
    dlg.show();
    dlg.Page1()->FileEdit()->setText(QString::fromStdString(file));
    dlg.NextButton()->click();
    // The rate is only typed in when the options page is a CRawDataPage; any other page is left as
    // it is for the next click.
    if (auto* rate = qobject_cast<CRawDataPage*>(dlg.OptionsPage()))
        rate->RateEdit()->setText(QString::number(RATE));
    dlg.NextButton()->click();
    // The third click is the Finish the comment above names; the caller's timer stops only after
    // this returns, so it covers whatever work Finish does before returning.
    dlg.NextButton()->click();
}

double ImportWizard(const std::string& dir, const std::string& file, PrintedPrompts& prompts)
{
    CVelorinTempFile working;
    if (!working.Open(dir + "/import.dat"))
        return -1;
    // The timer starts before the dialog is built, so construction and page setup count toward the
    // wizard time, while opening the working file does not.
    const auto start = bench::Clock::now();
    CImportDataDlg dlg(nullptr, working.GetOps());
    RunWizard(dlg, prompts, file);
    return bench::Seconds(start);
}

// The baseline: the same raw file read record by record through its SerialFileOps and written to a
// fresh working file, with no wizard.
double ImportLoop(const std::string& dir, const std::string& file)
{
    CVelorinTempFile working;
    if (!working.Open(dir + "/loop.dat"))
        return -1;
    const auto start = bench::Clock::now();
    CRawDataFile raw(RATE, true);
    if (!raw.Open(file))
        return -1;
    SerialFileOps* from = raw.GetOps();
    SerialFileOps* to = working.GetOps();
    SerialRecord record {};
    // read returns 0 at the end of the data; every record read before that is written unchanged.
    while (from->read(from, &record) != 0)
        to->write(to, &record);
    // Ends the copy with one more record whose count is 0, after the data.
    record.count = 0;
    to->write(to, &record);
    // The working file is closed by its destructor after Seconds has been taken, so that close is
    // not in the time here, nor in ImportWizard.
    raw.Close();
    return bench::Seconds(start);
}

// Both branches export the same working file to the same out path; measured only picks which
// constructor the wizard gets, the file object itself or just its operations.
double ExportWizard(CVelorinTempFile& working, bool measured, const std::string& out, PrintedPrompts& prompts)
{
    const auto start = bench::Clock::now();
    if (measured) {
        CExportDataDlg dlg(nullptr, working);
        RunWizard(dlg, prompts, out);
    } else {
        CExportDataDlg dlg(nullptr, working.GetOps());
        RunWizard(dlg, prompts, out);
    }
    return bench::Seconds(start);
}

// Takes the vector by value so sorting leaves the caller's runs in order; it needs at least one
// value. With ROUNDS 3, {2.0, 1.0, 3.0} sorts to {1.0, 2.0, 3.0} and index 1 gives 2.0.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The last column is this median over base; main passes each pair's baseline median, so the
// baseline line itself prints 1.00x.
void Report(const char* what, const std::vector<double>& runs, double base)
{
    const double median = Median(runs);
    std::printf("%-44s median %7.3f s (min %7.3f, max %7.3f)  %5.2fx\n", what, median,
        *std::min_element(runs.begin(), runs.end()), *std::max_element(runs.begin(), runs.end()),
        median / base);
}

} // namespace

int main(int argc, char** argv)
{
    // The final 0 keeps a QT_QPA_PLATFORM already set in the environment; only when it is unset
    // does the run go offscreen.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string dir = bench::MakeTempDir("import-export");
    if (dir.empty()) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string file = dir + "/data.bin";
    {
        std::FILE* out = std::fopen(file.c_str(), "wb");
        // The data file is written in 1 MiB blocks of PatternByte values indexed by file offset,
        // 64 blocks for FILE_BYTES.
        std::vector<unsigned char> block(1 << 20);
        for (long long at = 0; out != nullptr && at < FILE_BYTES;
             at += static_cast<long long>(block.size())) {
            for (size_t i = 0; i < block.size(); ++i)
                block[i] = bench::PatternByte(static_cast<unsigned long long>(at) + i);
            std::fwrite(block.data(), 1, block.size(), out);
        }
        // A failed fopen skips the loop and lands here, as does a failed fclose; either ends the
        // run with the errno message.
        if (out == nullptr || std::fclose(out) != 0) {
            std::perror("data file");
            return 1;
        }
    }

    PrintedPrompts prompts;
    std::vector<double> wizard, loop;
    // Wizard and loop alternate within each round so cache and load changes fall on both alike.
    for (int round = 0; round < ROUNDS; ++round) {
        wizard.push_back(ImportWizard(dir, file, prompts));
        loop.push_back(ImportLoop(dir, file));
    }

    // The export source is filled once, outside any timing, by copying the raw records straight
    // into it.
    CVelorinTempFile working;
    if (!working.Open(dir + "/export.dat"))
        return 1;
    {
        CRawDataFile raw(RATE, true);
        raw.Open(file);
        SerialRecord record {};
        SerialFileOps* from = raw.GetOps();
        while (from->read(from, &record) != 0)
            working.GetOps()->write(working.GetOps(), &record);
    }
    std::vector<double> measured, spinner;
    for (int round = 0; round < ROUNDS; ++round) {
        // The spinner run comes first in each round, then the measured one, both reading the same
        // working file.
        spinner.push_back(ExportWizard(working, false, dir + "/out.bin", prompts));
        measured.push_back(ExportWizard(working, true, dir + "/out.bin", prompts));
    }
    working.Close();
    working.SetFileName(std::string());
    bench::RemoveTree(dir);
    // Failure is checked only after cleanup, so the scratch folder is removed even when a wizard
    // reported an error; no timings print then.
    if (prompts.failed)
        return 1;

    // RATE / 100 prints as the record size, 25500 / 100 = 255.
    std::printf("%lld bytes, %d-byte records, %d rounds\n", FILE_BYTES, RATE / 100, ROUNDS);
    Report("Import, plain copy loop (no wizard)", loop, Median(loop));
    Report("Import wizard, percentage from the plugin", wizard, Median(loop));
    Report("Export wizard, spinner", spinner, Median(spinner));
    Report("Export wizard, percentage", measured, Median(spinner));
    return 0;
}
