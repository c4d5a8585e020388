#include "datapage3.h"

#include "dialogunits.h"

#include <QCoreApplication>
#include <QLabel>

namespace {
const char SPINNER[] = { '|', '/', '-', '|', '/', '-', '\\' };
constexpr int SPINNER_LAST = 6;
}

CDataPage3::CDataPage3(QWidget* parent, const QString& prompt, const char* objectName)
    : QWidget(parent)
{
    const CDialogUnits du(this);
    resize(du.X(210), du.Y(154));
    m_text = new QLabel(prompt, this);
    m_text->setObjectName(QString::fromLatin1(objectName));
    m_text->setGeometry(du.Rect(7, 7, 196, 13));
}

void CDataPage3::StartProgress(const QString& text)
{
    m_spinner = 0;
    m_counter = 0;
    m_text->setText(text);
}

void CDataPage3::CountRecord(const QString& text)
{
    if (++m_counter < PROGRESS_INTERVAL)
        return;
    m_counter = 0;
    QCoreApplication::processEvents();
    if (++m_spinner > SPINNER_LAST)
        m_spinner = 0;
    m_text->setText(text + QLatin1Char(SPINNER[m_spinner]));
}
