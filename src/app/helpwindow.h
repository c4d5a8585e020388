#pragma once

#include <QWidget>

class QTextBrowser;

// A small window of the program's own that shows a page shipped with it (the help page, the
// README), for desktops where no browser can be started. Links inside the page work; links
// to the outside are handed to the desktop. Esc closes it.
class CHelpWindow : public QWidget {
    Q_OBJECT

public:
    explicit CHelpWindow(QWidget* parent = nullptr);

    // Shows `path` (HTML, or Markdown for a .md file) and brings the window forward. False
    // when the file cannot be read; the window then stays as it was.
    bool ShowPage(const QString& path);

    QTextBrowser& Browser() const { return *m_browser; }

private:
    QTextBrowser* m_browser;
};
