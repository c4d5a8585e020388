// A plugin with a Qt options page for both directions, for the wizards' page-lifetime tests.
// FixtureLivePages counts its pages still alive; FixtureDestroyedPages counts those handed back
// through the destroy-page functions. Built with FIXTURE_NO_DESTROY_PAGE it has no destroy-page
// functions, so the wizard itself must get rid of its pages before releasing the library.
//
// Built with FIXTURE_PAGE_FILE it makes file objects from the text typed on its page, as a plugin
// with options does: an import delivers that text as one record; an export writes the text, then
// the data bytes of every record.
#include <velorin/serialplugin.h>

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int g_livePages = 0;
int g_destroyedPages = 0;

class FixturePage : public QWidget {
public:
    explicit FixturePage(QWidget* parent)
        : QWidget(parent)
    {
        ++g_livePages;
        setObjectName(QStringLiteral("fixturePage"));
        new QLabel(QStringLiteral("Fixture options"), this);
        m_text = new QLineEdit(this);
        m_text->setObjectName(QStringLiteral("fixtureText"));
    }
    ~FixturePage() override { --g_livePages; }

    std::string Text() const { return m_text->text().toStdString(); }

private:
    QLineEdit* m_text;
};

// The settings are copied out of the page when the object is made; the file functions, which run
// in the program's child process, never touch Qt.
struct PageFile {
    SerialFileOps ops;
    std::string text;
    bool reading;
    bool delivered = false;
    std::FILE* fp = nullptr;

    static int Open(SerialFileOps* self, const char* path)
    {
        auto* file = reinterpret_cast<PageFile*>(self);
        file->fp = std::fopen(path, file->reading ? "rb" : "wb");
        if (file->fp != nullptr && !file->reading)
            std::fputs(file->text.c_str(), file->fp);
        return file->fp != nullptr ? 1 : 0;
    }
    static void Close(SerialFileOps* self)
    {
        auto* file = reinterpret_cast<PageFile*>(self);
        if (file->fp != nullptr)
            std::fclose(file->fp);
        file->fp = nullptr;
    }
    static int Read(SerialFileOps* self, SerialRecord* record)
    {
        auto* file = reinterpret_cast<PageFile*>(self);
        if (file->delivered)
            return 0;
        file->delivered = true;
        record->time = 1.5;
        record->count = static_cast<unsigned char>(std::min<size_t>(file->text.size(), 255));
        std::memcpy(record->data, file->text.data(), record->count);
        return 1;
    }
    static int Write(SerialFileOps* self, const SerialRecord* record)
    {
        auto* file = reinterpret_cast<PageFile*>(self);
        return std::fwrite(record->data, 1, record->count, file->fp) == record->count ? 1 : 0;
    }
    static int Rewind(SerialFileOps*) { return 0; }
};

[[maybe_unused]] SerialFileOps* NewPageFile(PluginWindow page, bool reading)
{
    auto* options = dynamic_cast<FixturePage*>(static_cast<QWidget*>(page));
    auto* file = new PageFile { { &PageFile::Open, &PageFile::Close, &PageFile::Read, &PageFile::Write,
                                    &PageFile::Rewind },
        options != nullptr ? options->Text() : std::string("no page"), reading };
    return &file->ops;
}

[[maybe_unused]] SerialFileOps* NewImportFile(PluginWindow page)
{
    return NewPageFile(page, true);
}

[[maybe_unused]] SerialFileOps* NewExportFile(PluginWindow page)
{
    return NewPageFile(page, false);
}

[[maybe_unused]] void DestroyPageFile(SerialFileOps* ops)
{
    auto* file = reinterpret_cast<PageFile*>(ops);
    if (file != nullptr && file->fp != nullptr)
        std::fclose(file->fp);
    delete file;
}

PluginWindow CreatePage(PluginWindow parent)
{
    return static_cast<QWidget*>(new FixturePage(static_cast<QWidget*>(parent)));
}

[[maybe_unused]] void DestroyPage(PluginWindow page)
{
    ++g_destroyedPages;
    delete static_cast<QWidget*>(page);
}

[[maybe_unused]] SerialFileOps* NoFile(PluginWindow)
{
    return nullptr;
}

#ifdef FIXTURE_PAGE_FILE
constexpr auto CREATE_IMPORT_FILE = &NewImportFile;
constexpr auto CREATE_EXPORT_FILE = &NewExportFile;
constexpr auto DESTROY_FILE = &DestroyPageFile;
#else
constexpr auto CREATE_IMPORT_FILE = &NoFile;
constexpr auto CREATE_EXPORT_FILE = &NoFile;
constexpr auto DESTROY_FILE = nullptr;
#endif

#ifdef FIXTURE_NO_DESTROY_PAGE
constexpr auto DESTROY_PAGE = nullptr;
#else
constexpr auto DESTROY_PAGE = &DestroyPage;
#endif

SerialPlugin g_plugin = {
    1,
    "Page Fixture",
    "A plugin with an options page",
    0,
    PLUGIN_CAN_IMPORT | PLUGIN_CAN_EXPORT,
    &CreatePage,
    DESTROY_PAGE,
    CREATE_IMPORT_FILE,
    DESTROY_FILE,
    &CreatePage,
    DESTROY_PAGE,
    CREATE_EXPORT_FILE,
    DESTROY_FILE,
};

}

extern "C" {
VELORIN_PLUGIN_EXPORT SerialPlugin* GetSerialPlugin(void)
{
    return &g_plugin;
}
VELORIN_PLUGIN_EXPORT int FixtureLivePages(void)
{
    return g_livePages;
}
VELORIN_PLUGIN_EXPORT int FixtureDestroyedPages(void)
{
    return g_destroyedPages;
}
}
