#pragma once
#include <QComboBox>

// The port box: announces each drop-down before the list opens, so the list can be refilled.
class TPortComboBox : public QComboBox
{
    Q_OBJECT
public:
    using QComboBox::QComboBox;

    void showPopup() override
    {
        emit DropDown();
        QComboBox::showPopup();
    }

signals:
    void DropDown();
};
