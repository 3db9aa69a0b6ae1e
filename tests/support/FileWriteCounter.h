#pragma once
// Counts, through the kernel's file notifications, how often one file is written: each time it is
// replaced by a rename (an atomic save) or closed after being opened for writing. The file's
// folder must exist when the counter is made.
#include <QString>

class TFileWriteCounter
{
public:
    explicit TFileWriteCounter(const QString& fileName);
    ~TFileWriteCounter();
    TFileWriteCounter(const TFileWriteCounter&) = delete;
    TFileWriteCounter& operator=(const TFileWriteCounter&) = delete;

    bool isValid() const { return m_fd >= 0 && m_watch >= 0; }
    // Writes seen since the counter was made.
    int count();

private:
    int m_fd = -1;
    int m_watch = -1;
    QByteArray m_name;
    int m_count = 0;
};
