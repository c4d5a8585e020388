/*
 * Builds the raw data import page's widgets at fixed dialog-unit positions and keeps m_byteRate in
 * step with the rate field. The validator lets through digits only, up to nine of them, so the
 * parsed rate is never negative. Each edit parses the field again and emits completeChanged only
 * when completeness flips, which happens just when the rate moves between 0 and 1 or more.
 */
#include "rawdatapage.h"

#include "dialogunits.h"

#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

#include <cstdlib>

namespace {
// Nine digits keep every value the field can hold inside a 32-bit rate.
constexpr int MAX_RATE_DIGITS = 9;
}

CRawDataPage::CRawDataPage(QWidget* parent)
    : QWidget(parent)
{
    const CDialogUnits du(this);
    resize(du.X(190), du.Y(154));

    auto* intro = new QLabel(
        QStringLiteral("This filter will load raw data from file at a user specified byte rate.\n\n"
                       "Velorin will attempt to play back the data at the rate specified, however "
                       "actual rate will depend on baudrates set."),
        this);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    intro->setGeometry(du.Rect(7, 7, 176, 53));

    auto* rateLabel = new QLabel(QStringLiteral("Byte rate: "), this);
    rateLabel->setGeometry(du.Rect(7, 62, 33, 8));

    m_editRate = new QLineEdit(this);
    m_editRate->setObjectName(QStringLiteral("editRate"));
    m_editRate->setGeometry(du.Rect(42, 60, 53, 13));
    m_editRate->setMaxLength(MAX_RATE_DIGITS);
    m_editRate->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), m_editRate));
    rateLabel->setBuddy(m_editRate);

    auto* unitLabel = new QLabel(QStringLiteral("bytes per second"), this);
    unitLabel->setGeometry(du.Rect(103, 63, 55, 8));
    // The layout's widths were made for a narrower font; a label never cuts its text.
    unitLabel->resize(qMax(unitLabel->width(), unitLabel->sizeHint().width()), unitLabel->height());

    // The field gets its first "1" before textChanged is connected, so that text never passes
    // through OnChangeRate; OnInitDialog sets m_byteRate itself to match.
    OnInitDialog();
    connect(m_editRate, &QLineEdit::textChanged, this, &CRawDataPage::OnChangeRate);
}

void CRawDataPage::OnInitDialog()
{
    m_byteRate = 1;
    m_editRate->setText(QStringLiteral("1"));
}

void CRawDataPage::OnChangeRate(const QString& text)
{
    const bool wasComplete = IsComplete();
    // An empty field counts as "1"; leading zeros do no harm, since atoi reads "007" as 7 and "0"
    // as 0.
    const QByteArray digits = text.isEmpty() ? QByteArray("1") : text.toLatin1();
    m_byteRate = std::atoi(digits.constData());
    if (IsComplete() != wasComplete)
        emit completeChanged(IsComplete());
}
