#include "documents.h"

#include "filenames.h"
#include "portlist.h"
#include "recordingreader.h"
#include "safesave.h"
#include "serialdevice.h"
#include "transport.h"
#include "userprompts.h"
#include "velorin1file.h"
#include "velorinreader.h"
#include "velorinsave.h"
#include "velorintempfile.h"
#include "version.h"
#include "workfolder.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace {

const char* const NEW_QUESTION
    = "Creating a new file will clear existing data.\r\nAre you sure you want to continue?";
const char* const OPEN_QUESTION
    = "Opening a new file will clear modified data.\r\nAre you sure you want to continue?";
const char* const EXIT_QUESTION
    = "Serial data has not been saved.\r\nDo you want to save the data before exiting?";

const char* const NOT_A_RECORDING = "not a Velorin recording (use File > Import for other formats)";
const char* const SER_LOSS_QUESTION
    = "A .ser file cannot keep all of this recording: %1 would be lost.\r\nSave it as .ser anyway?";

// Names are bytes; the text form carries the bytes that are not UTF-8 (see filenames.h), and a
// name a file dialog could only show in part is looked up on the disk.
std::string ToLocalPath(const QString& path)
{
    return FindFileName(EncodeFileName(path.toStdU16String()));
}

QString ToDisplayPath(const std::string& local)
{
    return QString::fromStdU16String(DecodeFileName(local));
}

QString ErrorText(int error)
{
    return QString::fromStdString(CPosixFile::ErrorText(error));
}

} // namespace

FileResult SaveRecordsSafely(CVelorinTempFile& from, const std::string& path, CCopyProgress* progress)
{
    const SaveResult result = ::SaveRecordsSafely(from, path, [progress] {
        if (progress != nullptr)
            progress->Step();
    });
    return FileResult { result.error };
}

CDocuments::CDocuments(CTransport& transport, IDocumentView& view, IUserPrompts& prompts)
    : m_transport(transport)
    , m_view(view)
    , m_prompts(prompts)
{
}

CDocuments::~CDocuments() = default;

bool CDocuments::CanNew() const
{
    return m_transport.GetState() == STATE_STOPPED;
}

bool CDocuments::CanOpen() const
{
    return m_transport.GetState() == STATE_STOPPED;
}

bool CDocuments::CanSave() const
{
    return m_transport.GetState() == STATE_STOPPED && m_view.IsModified() && !m_fileName.isEmpty();
}

bool CDocuments::CanSaveAs() const
{
    return m_transport.GetState() == STATE_STOPPED && m_transport.GetLength() > 0;
}

bool CDocuments::CanOpenRecent() const
{
    return m_transport.GetState() == STATE_STOPPED;
}

bool CDocuments::OnFileNew()
{
    if (!CanNew())
        return false;
    if (m_view.IsModified()) {
        if (m_prompts.Ask(QString::fromLatin1(NEW_QUESTION)) != IUserPrompts::Answer::Yes)
            return false;
        m_transport.ClearWorkingFile();
    }
    NewDocument();
    return true;
}

void CDocuments::NewDocument()
{
    std::string name;
    if (CVelorinTempFile* old = m_transport.GetWorkingFile()) {
        name = old->GetFileName();
        old->Close();
        m_transport.SetWorkingFile(nullptr); // deletes the old file
    }
    auto file = std::make_unique<CVelorinTempFile>();
    // The folder of the old name may have gone (a cleaner of old files in /tmp): start afresh.
    if (name.empty() || !file->Open(name))
        name = CVelorinTempFile::NewTempName();
    if (!name.empty() && (file->IsOpen() || file->Open(name))) {
        m_transport.SetWorkingFile(std::move(file));
    } else {
        // Nowhere private to keep a recording: Record, Open and Import refuse until there is.
        file->SetFileName(std::string());
        m_view.SetStatusText(WorkingFileFailureText());
    }

    m_transport.ReplaceData(0.0);
    m_fileName.clear();
    m_header = VelorinHeader();
    m_view.SetModified(false);
}

void CDocuments::FailOpen(int error, const QString& path)
{
    NewDocument();
    m_view.SetStatusText(QString());
    m_view.ShowError(QStringLiteral("Cannot open file: ")
        + (path.isEmpty() ? QString() : path + QStringLiteral(": ")) + ErrorText(error));
}

bool CDocuments::ConfirmOpen()
{
    if (!m_view.IsModified())
        return true;
    return m_prompts.Ask(QString::fromLatin1(OPEN_QUESTION)) == IUserPrompts::Answer::Yes;
}

void CDocuments::OnFileOpen()
{
    if (!CanOpen() || !ConfirmOpen())
        return;
    // The data is thrown away only once a file was chosen: cancelling the dialog loses nothing.
    const QString path = m_prompts.GetOpenFileName();
    if (path.isEmpty())
        return;
    // A file that is refused leaves the document as it was, modified or not.
    LoadFile(path);
}

void CDocuments::OnRecentFile(int id)
{
    if (!CanOpenRecent())
        return;
    const QString path = m_recent.PathForId(id);
    if (path.isEmpty() || !ConfirmOpen())
        return;
    LoadFile(path);
}

CCopyProgress CDocuments::MakeProgress(const QString& text)
{
    return CCopyProgress(
        text, [this] { m_view.PumpEvents(); },
        [this](const QString& shown) { m_view.ShowStatusProgress(shown); });
}

void CDocuments::BecomeUntitled()
{
    m_fileName.clear();
    m_view.SetModified(false);
}

bool CDocuments::LoadFile(const QString& path)
{
    const QString cannotOpen = QStringLiteral("Cannot open file: ") + path + QStringLiteral(": ");
    const std::string local = ToLocalPath(path);
    // Either format, told by the file's content.
    CRecordingReader reader;
    if (!reader.Open(local)) {
        // The recording stays as it was: the file is read into a new working file only once it opens.
        m_view.ShowError(cannotOpen + QString::fromStdString(reader.GetErrorText()));
        return false;
    }
    // Taking such a file's name would let the next Save put a recording over it.
    CSerialRecord record;
    bool haveRecord = reader.Read(&record) != 0;
    if (!haveRecord && !reader.HasFailed() && reader.GetFileLength() > 0
        && reader.GetFormat() == RecordingFormat::SER) {
        reader.Close();
        m_view.ShowError(cannotOpen + QString::fromLatin1(NOT_A_RECORDING));
        return false;
    }

    // Busy while the copy lets events through: the recording it replaces must not play or
    // change meanwhile.
    CBusyGuard busy(m_transport);
    if (!busy.IsActive())
        return false;
    // The document keeps its data until the new data is complete in a working file of its own.
    auto loaded = std::make_unique<CVelorinTempFile>();
    const std::string name = CVelorinTempFile::NewTempName();
    if (name.empty() || !loaded->Open(name)) {
        m_view.ShowError(cannotOpen + WorkingFileFailureText());
        return false;
    }
    const QString text = QStringLiteral("Loading file...");
    m_view.SetStatusText(text);
    m_view.EnableMainWindow(false);
    CCopyProgress progress = MakeProgress(text);
    progress.Measure(reader.GetFileLength(), [&reader] { return reader.GetFilePosition(); });
    double length = 0.0;
    bool endsWithMarker = false;
    while (haveRecord) {
        // A full disk: the rest could not be kept either.
        if (!loaded->Write(&record))
            break;
        length = std::max(length, record.record.time);
        endsWithMarker = record.record.count == 0 && record.record.time >= length;
        progress.Step();
        haveRecord = reader.Read(&record) != 0;
    }
    // The end marker carries the length. A file that ends with one is taken as it is, so that
    // saving it again gives the same bytes; only data that stops short of its length gets one.
    if (length > 0.0 && !endsWithMarker) {
        CSerialRecord endMarker(length, nullptr, 0);
        loaded->Write(&endMarker);
    }
    loaded->Commit();
    m_view.EnableMainWindow(true);
    m_view.SetStatusText(QString());
    const int64_t skipped = reader.GetSkippedBytes();
    const QString leftOut = QString::fromStdString(reader.DescribeLeftOut());
    reader.Close();

    // A read failure is not the end of the data, and records that could not be kept are not
    // either: the copy would be cut short, and a later save would put it over the whole file.
    // The copy goes (its destructor deletes it); the document stays as it was.
    if (reader.HasFailed() || loaded->GetWriteError() != 0) {
        if (reader.HasFailed() && reader.GetError() < 0)
            m_view.ShowError(cannotOpen + QString::fromStdString(reader.GetErrorText()));
        else
            m_view.ShowError(
                cannotOpen + ErrorText(reader.HasFailed() ? reader.GetError() : loaded->GetWriteError()));
        return false;
    }

    if (CVelorinTempFile* old = m_transport.GetWorkingFile())
        old->Close();
    m_transport.SetWorkingFile(std::move(loaded)); // deletes the old working file
    QString loadedText = skipped > 0
        ? QStringLiteral("File loaded; %1 damaged bytes skipped").arg(static_cast<qlonglong>(skipped))
        : QStringLiteral("File loaded");
    if (!leftOut.isEmpty())
        loadedText += QStringLiteral("; ") + leftOut;
    m_view.SetStatusTempText(loadedText + QStringLiteral("."));
    // A later save to .velorin keeps where and how the recording was taken.
    m_header = reader.GetHeader();
    m_transport.ReplaceData(length);
    // The name as the disk holds it, also when a file dialog could show it only in part.
    m_fileName = ToDisplayPath(local);
    AddRecentFile(m_fileName);
    m_view.SetModified(false);
    return true;
}

bool CDocuments::OpenRecovered(const std::string& path)
{
    NewDocument();
    CVelorinTempFile* working = m_transport.GetWorkingFile();
    if (working == nullptr)
        return false;
    CVelorinTempFile recovered;
    const bool opened = recovered.Open(path);
    double length = 0.0;
    CSerialRecord record;
    while (opened && recovered.Read(&record) && working->Write(&record))
        length = std::max(length, record.record.time);
    working->Commit();
    recovered.Close();
    const int error = !opened || recovered.HasFailed() ? recovered.GetError() : working->GetWriteError();
    if (!opened || error != 0) {
        recovered.SetFileName(std::string()); // keep it for another try
        FailOpen(error);
        return false;
    }
    m_transport.SetLength(length);
    m_transport.SetPosition(0.0);
    m_transport.UpdateSlider();
    m_view.SetModified(true);
    return true;
}

bool CDocuments::SaveFile(const QString& path)
{
    CVelorinTempFile* working = m_transport.GetWorkingFile();
    if (working == nullptr)
        return false;
    const std::string local = ToLocalPath(path);
    const bool native = FormatForNewFile(local) == RecordingFormat::VELORIN;
    if (!native && !ConfirmSerLoss(*working))
        return false;
    working->Rewind();

    const QString text = QStringLiteral("Saving file...");
    m_view.SetStatusText(text);
    m_view.EnableMainWindow(false);
    CCopyProgress progress = MakeProgress(text);
    progress.Measure(working->GetFileLength(), [working] { return working->GetFilePosition(); });
    FileResult result;
    if (native) {
        result.error = SaveVelorinSafely(*working, local, m_header, [&progress] { progress.Step(); }).error;
    } else {
        result = SaveRecordsSafely(*working, local, &progress);
    }
    m_view.EnableMainWindow(true);
    m_view.SetStatusText(QString());

    if (!result.Ok()) {
        m_view.ShowError(
            QStringLiteral("Cannot save file: ") + path + QStringLiteral(": ") + ErrorText(result.error));
        return false;
    }
    m_view.SetStatusTempText(QStringLiteral("File saved."));
    m_fileName = ToDisplayPath(local);
    AddRecentFile(m_fileName);
    m_view.SetModified(false);
    return true;
}

bool CDocuments::ConfirmSerLoss(CVelorinTempFile& working)
{
    working.Rewind();
    CSerLossCheck check;
    CSerialRecord record;
    while (working.Read(&record)) {
        check.Add(record.record.time, 0, 0, record.record.count);
        // The working file holds data of one channel only: finer times are all it can lose.
        if (!check.Lossless())
            break;
    }
    if (check.Lossless())
        return true;
    return m_prompts.Ask(QString::fromLatin1(SER_LOSS_QUESTION).arg(QString::fromStdString(check.Describe())))
        == IUserPrompts::Answer::Yes;
}

void CDocuments::RecordingStarted(int flowControl)
{
    VelorinHeader header;
    header.hasLineSettings = true;
    header.lineSettings.baud = static_cast<uint32_t>(std::max(m_transport.GetBaud(), 0));
    header.lineSettings.dataBits = static_cast<uint8_t>(m_transport.GetDataBits());
    // Only the low byte of the stored parity reaches the port.
    header.lineSettings.parity = static_cast<uint8_t>(m_transport.GetParity() & 0xFF);
    header.lineSettings.stopBits = static_cast<uint8_t>(m_transport.GetStopBits());
    header.lineSettings.flowControl = static_cast<uint8_t>(flowControl);
    header.portPath = PortPath(m_transport.GetPort().toStdString());
    // Stamps of a network port are taken when the bytes reach this machine, not on the line.
    header.networkPort = IsNetworkPortName(header.portPath);
    for (const SerialPortInfo& port : ListSerialPorts()) {
        if (port.path == header.portPath) {
            header.byIdName = port.byIdName;
            header.driver = port.driver;
        }
    }
    header.hasStartTime = true;
    header.startTimeNs = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch())
                             .count();
    header.programVersion = std::string("velorin ") + VELORIN_VERSION;
    m_header = header;
}

bool CDocuments::OnFileSave()
{
    return CanSave() && Save();
}

bool CDocuments::OnFileSaveAs()
{
    return CanSaveAs() && SaveAs();
}

bool CDocuments::Save()
{
    if (!m_fileName.isEmpty())
        return SaveFile(m_fileName);
    return SaveAs();
}

bool CDocuments::SaveAs()
{
    const QString path = m_prompts.GetSaveFileName(QString());
    if (path.isEmpty())
        return false;
    return SaveFile(path);
}

bool CDocuments::QueryEndProgram()
{
    if (!m_view.IsModified())
        return true;
    switch (m_prompts.Ask(QString::fromLatin1(EXIT_QUESTION), true)) {
    case IUserPrompts::Answer::Yes:
        // A recording still running is ended first, so that the file holds all of it with its
        // end marker; playback stops too, since saving reads the same working file.
        m_transport.Stop();
        // Save as the Save command would, also for an untitled document (then Save as).
        Save();
        return !m_view.IsModified();
    case IUserPrompts::Answer::No:
        return true;
    case IUserPrompts::Answer::Cancel:
        break;
    }
    return false;
}

void CDocuments::AddRecentFile(const QString& path)
{
    m_recent.AddRecentFile(path);
    m_view.RecentFilesChanged();
}

void CDocuments::LoadRecentFiles(const QStringList& stored)
{
    m_recent.LoadRecentFiles(stored);
    m_view.RecentFilesChanged();
}
