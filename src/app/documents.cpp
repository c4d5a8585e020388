#include "documents.h"

#include "transport.h"
#include "userprompts.h"
#include "velorin1file.h"
#include "velorintempfile.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const NEW_QUESTION
    = "Creating a new file will clear existing data.\r\nAre you sure you want to continue?";
const char* const OPEN_QUESTION
    = "Opening a new file will clear modified data.\r\nAre you sure you want to continue?";
const char* const EXIT_QUESTION
    = "Serial data has not been saved.\r\nDo you want to save the data before exiting?";

// A pacing step every RECORDS_PER_STEP + 1 records: the counter restarts once it passes this.
const int RECORDS_PER_STEP = 1000;
const char SPINNER[] = { '|', '/', '-', '|', '/', '-', '\\' };
const int SPINNER_LAST = 6;

std::string ToLocalPath(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

QString ErrorText(int error)
{
    if (error == 0)
        error = EIO;
    return QString::fromLocal8Bit(std::strerror(error));
}

// The file a save really replaces: the target of a symbolic link, so that the link stays.
std::string ResolveTarget(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr)
        return path; // a dangling link is replaced by the file
    std::string target(resolved);
    std::free(resolved);
    return target;
}

mode_t CurrentUmask()
{
    // The umask can only be read by setting it; Linux also shows it in /proc without a change.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("Umask:")) {
                bool ok = false;
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return static_cast<mode_t>(mask);
            }
        }
    }
    return 022;
}

int SyncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = 0;
    if (::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error;
}

void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd); // the data itself is already safe; this only hurries the rename to the disk
    ::close(fd);
}

} // namespace

CCopyProgress::CCopyProgress(
    QString text, std::function<void()> pump, std::function<void(const QString&)> show)
    : m_text(std::move(text))
    , m_pump(std::move(pump))
    , m_show(std::move(show))
{
}

void CCopyProgress::Measure(int64_t total, std::function<int64_t()> done, IClock* clock)
{
    m_done = std::move(done);
    m_meter = std::make_unique<CProgressMeter>(m_text, total, clock);
}

void CCopyProgress::Step()
{
    if (++m_count <= RECORDS_PER_STEP)
        return;
    m_count = 0;
    if (m_pump)
        m_pump();
    if (++m_spinner > SPINNER_LAST)
        m_spinner = 0;
    if (!m_show)
        return;
    if (m_meter != nullptr && m_done)
        m_show(m_meter->Text(m_done()));
    else
        m_show(m_text + QLatin1Char(SPINNER[m_spinner]));
}

FileResult SaveRecordsSafely(CVelorinTempFile& from, const std::string& path, CCopyProgress* progress)
{
    const std::string target = ResolveTarget(path);
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);

    // The temporary name must stay within the folder's name limit however long the target's is.
    const std::string prefix = "." + base.substr(0, 200);
    std::string temp = (slash == std::string::npos ? std::string() : folder) + prefix + ".velorin-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return FileResult { errno };
    ::close(fd);

    const auto fail = [&temp](int error) {
        ::unlink(temp.c_str());
        return FileResult { error != 0 ? error : EIO };
    };

    // A file saved over keeps its permissions; a new one gets those any new file would get.
    struct stat st;
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : (0666 & ~CurrentUmask());

    CVelorin1File writer(false);
    if (!writer.Open(temp))
        return fail(writer.GetError());

    const int readErrorBefore = from.GetError();
    CSerialRecord record;
    while (from.Read(&record)) {
        writer.Write(&record);
        if (progress != nullptr)
            progress->Step();
    }
    writer.Close();
    if (writer.HasFailed())
        return fail(writer.GetError());
    // A working file that failed while being read would save a cut-short recording.
    if (readErrorBefore == 0 && from.GetError() != 0)
        return fail(from.GetError());

    if (const int error = SyncFile(temp); error != 0)
        return fail(error);
    if (::chmod(temp.c_str(), mode) != 0)
        return fail(errno);
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(errno);
    SyncFolder(folder);
    return FileResult {};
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
    } else {
        name = CVelorinTempFile::NewTempName();
    }
    auto file = std::make_unique<CVelorinTempFile>();
    file->Open(name);
    m_transport.SetWorkingFile(std::move(file));

    m_transport.SetPosition(0.0);
    m_transport.SetLength(0.0);
    m_transport.SetState(STATE_STOPPED);
    m_fileName.clear();
    m_view.SetModified(false);
    m_transport.UpdateSlider();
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
    m_view.SetModified(false);
    LoadFile(path);
}

void CDocuments::OnRecentFile(int id)
{
    if (!CanOpenRecent())
        return;
    const QString path = m_recent.PathForId(id);
    if (path.isEmpty() || !ConfirmOpen())
        return;
    m_view.SetModified(false);
    LoadFile(path);
}

CCopyProgress CDocuments::MakeProgress(const QString& text)
{
    return CCopyProgress(
        text, [this] { m_view.PumpEvents(); },
        [this](const QString& shown) { m_view.ShowStatusProgress(shown); });
}

bool CDocuments::LoadFile(const QString& path)
{
    NewDocument();
    CVelorinTempFile* working = m_transport.GetWorkingFile();

    CVelorin1File reader(true);
    if (!reader.Open(ToLocalPath(path))) {
        m_view.SetStatusTempText(QStringLiteral("Cannot open file: ") + ErrorText(reader.GetError()));
        return false;
    }

    const QString text = QStringLiteral("Loading file...");
    m_view.SetStatusText(text);
    m_view.EnableMainWindow(false);
    CCopyProgress progress = MakeProgress(text);
    progress.Measure(reader.GetFileLength(), [&reader] { return reader.GetFilePosition(); });
    double length = 0.0;
    CSerialRecord record;
    while (reader.Read(&record)) {
        working->Write(&record);
        if (record.record.time > length) {
            length = record.record.time;
            m_transport.SetLength(length);
        }
        progress.Step();
    }
    CSerialRecord endMarker(length, nullptr, 0);
    working->Write(&endMarker);
    m_view.EnableMainWindow(true);
    reader.Close();

    // A read failure is not the end of the data: the document would be a cut-short copy that a
    // later save would put over the whole file.
    if (reader.HasFailed()) {
        const int error = reader.GetError();
        NewDocument();
        m_view.SetStatusText(QString());
        m_view.SetStatusTempText(QStringLiteral("Cannot open file: ") + ErrorText(error));
        return false;
    }

    m_view.SetStatusText(QString());
    m_view.SetStatusTempText(QStringLiteral("File loaded."));
    m_transport.SetPosition(0.0);
    m_transport.UpdateSlider();
    m_fileName = path;
    AddRecentFile(path);
    m_view.SetModified(false);
    return true;
}

bool CDocuments::SaveFile(const QString& path)
{
    CVelorinTempFile* working = m_transport.GetWorkingFile();
    if (working == nullptr)
        return false;
    working->Rewind();

    const QString text = QStringLiteral("Saving file...");
    m_view.SetStatusText(text);
    m_view.EnableMainWindow(false);
    CCopyProgress progress = MakeProgress(text);
    progress.Measure(working->GetFileLength(), [working] { return working->GetFilePosition(); });
    const FileResult result = SaveRecordsSafely(*working, ToLocalPath(path), &progress);
    m_view.EnableMainWindow(true);
    m_view.SetStatusText(QString());

    if (!result.Ok()) {
        m_view.SetStatusTempText(QStringLiteral("Cannot save file: ") + ErrorText(result.error));
        return false;
    }
    m_view.SetStatusTempText(QStringLiteral("File saved."));
    m_fileName = path;
    AddRecentFile(path);
    m_view.SetModified(false);
    return true;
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
