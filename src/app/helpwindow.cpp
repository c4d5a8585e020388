/*
 * A top-level window whose whole area is one text browser. ShowPage first checks that the path is
 * a readable regular file, then loads it as Markdown or HTML by its suffix, and only then shows
 * and raises the window.
 */
#include "helpwindow.h"

#include <QAction>
#include <QFileInfo>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

CHelpWindow::CHelpWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("helpWindow"));
    setWindowTitle(QStringLiteral("Velorin help"));
    m_browser = new QTextBrowser(this);
    m_browser->setOpenExternalLinks(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_browser);
    resize(640, 520);
    auto* close = new QAction(this);
    // The action is added to the window itself, so Esc closes it even while the browser inside has
    // the focus.
    close->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(close, &QAction::triggered, this, &QWidget::close);
    addAction(close);
}

bool CHelpWindow::ShowPage(const QString& path)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return false;
    // The suffix test ignores case, so "NOTES.MD" also loads as Markdown; every other suffix is
    // read as HTML.
    const bool markdown = info.suffix().compare(QLatin1String("md"), Qt::CaseInsensitive) == 0;
    m_browser->setSource(QUrl::fromLocalFile(info.absoluteFilePath()),
        markdown ? QTextDocument::MarkdownResource : QTextDocument::HtmlResource);
    setWindowTitle(
        markdown ? QStringLiteral("Velorin - %1").arg(info.fileName()) : QStringLiteral("Velorin help"));
    show();
    raise();
    activateWindow();
    return true;
}
