#pragma once

#include <QWidget>

class QLineEdit;

// The raw data plugin's import options page: the byte rate at which the file's bytes are cut into
// records. An empty field counts as 1. A rate of 0 would never deliver a byte, so the page reports
// itself incomplete while the field holds 0 and the wizard does not go on.
class CRawDataPage : public QWidget {
    Q_OBJECT
public:
    explicit CRawDataPage(QWidget* parent = nullptr);

    int GetByteRate() const { return m_byteRate; }
    bool IsComplete() const { return m_byteRate >= 1; }
    QLineEdit* RateEdit() const { return m_editRate; }

signals:
    void completeChanged(bool complete);

private:
    void OnInitDialog();
    void OnChangeRate(const QString& text);

    QLineEdit* m_editRate;
    int m_byteRate = 1;
};
