// A plugin with a Qt options page for both directions, for the wizards' page-lifetime tests.
// FixtureLivePages counts its pages still alive; FixtureDestroyedPages counts those handed back
// through the destroy-page functions. Built with FIXTURE_NO_DESTROY_PAGE it has no destroy-page
// functions, so the wizard itself must get rid of its pages before releasing the library.
#include <velorin/serialplugin.h>

#include <QLabel>
#include <QWidget>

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
    }
    ~FixturePage() override { --g_livePages; }
};

PluginWindow CreatePage(PluginWindow parent)
{
    return static_cast<QWidget*>(new FixturePage(static_cast<QWidget*>(parent)));
}

[[maybe_unused]] void DestroyPage(PluginWindow page)
{
    ++g_destroyedPages;
    delete static_cast<QWidget*>(page);
}

SerialFileOps* NoFile(PluginWindow)
{
    return nullptr;
}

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
    &NoFile,
    nullptr,
    &CreatePage,
    DESTROY_PAGE,
    &NoFile,
    nullptr,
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
