/*
 * Builds a fixed-size About dialog in a grid. The framed, sunken program picture sits on the left
 * across both rows, the plain selectable text is at the top right, and the default OK button below
 * it accepts the dialog. GetText reads that label back, and MakePicture renders the picture
 * resource at 137 by 89 pixels.
 */
#include "aboutdialog.h"

#include "resources.h"
#include "version.h"

#include <QGridLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>

namespace {
constexpr int PICTURE_WIDTH = 137;
constexpr int PICTURE_HEIGHT = 89;
}

CAboutDialog::CAboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle("About");
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* picture = new QLabel(this);
    picture->setPixmap(MakePicture());
    picture->setAlignment(Qt::AlignCenter);
    picture->setFrameShape(QFrame::StyledPanel);
    picture->setFrameShadow(QFrame::Sunken);
    // Leaves room around the picture for its frame: at least 149 by 119 pixels.
    picture->setMinimumSize(PICTURE_WIDTH + 12, PICTURE_HEIGHT + 30);

    const QString home = QString::fromUtf8(VELORIN_HOME_PAGE);
    m_text = new QLabel(this);
    // Plain text keeps the version and home-page strings from being read as markup.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setText(
        QString("Velorin\n\n%1\n\nMade by Orvane.\n\n%2").arg(QString::fromUtf8(VELORIN_VERSION_TEXT), home));
    m_text->setWordWrap(true);
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_text->setMinimumWidth(170);

    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* layout = new QGridLayout(this);
    layout->addWidget(picture, 0, 0, 2, 1);
    layout->addWidget(m_text, 0, 1);
    layout->addWidget(ok, 1, 1, Qt::AlignBottom);
    // SetFixedSize pins the dialog to its layout's size hint, so it cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

QString CAboutDialog::GetText() const
{
    return m_text->text();
}

QPixmap CAboutDialog::MakePicture()
{
    return QIcon(QString::fromLatin1(PICTURE_ABOUT)).pixmap(PICTURE_WIDTH, PICTURE_HEIGHT);
}
