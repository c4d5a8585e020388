/*
 * Shows one label as the final page and, during a copy, lets a CCopyProgress that lives from
 * StartProgress to EndProgress rewrite that label. A measurement from MeasureNextCopy is stored
 * until the progress starts and is cleared when it ends, so it applies to a single copy.
 */
#include "datapage3.h"

#include "dialogunits.h"

#include <QCoreApplication>
#include <QLabel>

CDataPage3::CDataPage3(QWidget* parent, const QString& prompt, const char* objectName)
    : QWidget(parent)
{
    const CDialogUnits du(this);
    resize(du.X(210), du.Y(154));
    m_text = new QLabel(prompt, this);
    m_text->setObjectName(QString::fromLatin1(objectName));
    m_text->setGeometry(du.Rect(7, 7, 196, 13));
}

CDataPage3::~CDataPage3() = default;

void CDataPage3::MeasureNextCopy(int64_t total, std::function<int64_t()> done, IClock* clock)
{
    m_total = total;
    m_done = std::move(done);
    m_clock = clock;
}

void CDataPage3::StartProgress(const QString& first, const QString& text)
{
    m_text->setText(first);
    m_progress = std::make_unique<CCopyProgress>(
        text, [] { QCoreApplication::processEvents(); },
        [this](const QString& shown) { m_text->setText(shown); });
    // Without a stored measurement the progress shows only the spinner.
    if (m_done)
        m_progress->Measure(m_total, m_done, m_clock);
}

void CDataPage3::CountRecord()
{
    if (m_progress != nullptr)
        m_progress->Step();
}

void CDataPage3::EndProgress()
{
    // Resetting the progress first means no later step can write to the label.
    m_progress.reset();
    m_done = nullptr;
    m_total = 0;
    m_clock = nullptr;
}
