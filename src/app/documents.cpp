#include "documents.h"

#include "filenames.h"
#include "portlist.h"
#include "serialdevice.h"
#include "transport.h"
#include "userprompts.h"
#include "velorintempfile.h"
#include "version.h"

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

CDocuments::CDocuments(CTransport& transport, IDocumentView& view, IUserPrompts& prompts)
    : m_transport(transport)
    , m_recording(transport.GetRecording())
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
        m_recording.ClearWorkingFile();
    }
    NewDocument();
    return true;
}

void CDocuments::NewDocument()
{
    // Nowhere private to keep a recording: Record, Open and Import refuse until there is.
    if (!m_recording.NewWorkingFile())
        m_view.SetStatusText(WorkingFileFailureText());
    m_transport.ReplaceData(0.0);
    m_fileName.clear();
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
    // Busy while the copy lets events through: the recording it replaces must not play or
    // change meanwhile.
    CBusyGuard busy(m_transport);
    if (!busy.IsActive())
        return false;
    const QString text = QStringLiteral("Loading file...");
    CCopyProgress progress = MakeProgress(text);
    bool started = false;
    // Either format, told by the file's content. The recording stays as it was unless every
    // record of the file is in a new working file.
    const CRecording::LoadResult result = m_recording.Load(
        local, [&progress] { progress.Step(); },
        [&] {
            started = true;
            progress.Measure(m_recording.GetCopyLength(), [this] { return m_recording.GetCopyPosition(); });
            m_view.SetStatusText(text);
            m_view.EnableMainWindow(false);
        });
    if (started) {
        m_view.EnableMainWindow(true);
        m_view.SetStatusText(QString());
    }
    if (result.notRecording) {
        m_view.ShowError(cannotOpen + QString::fromLatin1(NOT_A_RECORDING));
        return false;
    }
    if (!result.Ok()) {
        m_view.ShowError(cannotOpen
            + (result.workingFileFailed ? WorkingFileFailureText()
                                        : QString::fromStdString(result.errorText)));
        return false;
    }

    QString loadedText = result.skippedBytes > 0 ? QStringLiteral("File loaded; %1 damaged bytes skipped")
                                                       .arg(static_cast<qlonglong>(result.skippedBytes))
                                                 : QStringLiteral("File loaded");
    if (result.unknownRecords > 0)
        loadedText += QStringLiteral("; %1 record(s) of unknown kinds skipped")
                          .arg(static_cast<qulonglong>(result.unknownRecords));
    m_view.SetStatusTempText(loadedText + QStringLiteral("."));
    m_transport.ReplaceData(m_recording.GetLength());
    // The name as the disk holds it, also when a file dialog could show it only in part.
    m_fileName = ToDisplayPath(local);
    AddRecentFile(m_fileName);
    m_view.SetModified(false);
    return true;
}

bool CDocuments::OpenRecovered(const std::string& path)
{
    const int error = m_recording.LoadWorkingFormat(path);
    m_transport.ReplaceData(m_recording.GetLength());
    m_fileName.clear();
    if (error != 0) {
        FailOpen(error);
        return false;
    }
    m_view.SetModified(true);
    return true;
}

bool CDocuments::SaveFile(const QString& path)
{
    if (m_recording.GetWorkingFile() == nullptr)
        return false;
    const std::string local = ToLocalPath(path);
    const RecordingFormat format = FormatForNewFile(local);
    if (format == RecordingFormat::SER && !ConfirmSerLoss())
        return false;

    const QString text = QStringLiteral("Saving file...");
    m_view.SetStatusText(text);
    m_view.EnableMainWindow(false);
    CCopyProgress progress = MakeProgress(text);
    progress.Measure(
        m_recording.GetWorkingFile()->GetFileLength(), [this] { return m_recording.GetCopyPosition(); });
    const SaveResult result = m_recording.Save(local, format, [&progress] { progress.Step(); });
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

bool CDocuments::ConfirmSerLoss()
{
    const std::string lost = m_recording.DescribeSerLoss();
    if (lost.empty())
        return true;
    return m_prompts.Ask(QString::fromLatin1(SER_LOSS_QUESTION).arg(QString::fromStdString(lost)))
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
    m_recording.SetHeader(header);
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
