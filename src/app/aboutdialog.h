#pragma once

#include <QDialog>
#include <QPixmap>

class QLabel;

// The About box: product name, version, a line about the project and its home page, and the
// program's own picture.
class CAboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit CAboutDialog(QWidget* parent = nullptr);

    QString GetText() const;
    static QPixmap MakePicture();

private:
    QLabel* m_text = nullptr;
};
