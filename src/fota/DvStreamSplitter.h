#pragma once
// Cuts a byte stream (datagrams joined in order of arrival) into the pieces between terminators.
// Every byte is looked at once: a search resumes where the previous one stopped, and a terminator
// split between two arrivals is still found. What has no terminator yet stays as the tail; the
// owner decides how much tail it keeps (TakeTail).
#include <QByteArray>

class TDvStreamSplitter
{
public:
    // terminator: the bytes that end a piece. anyLineEnd: a piece ends with CR, LF or CR LF (a CR LF
    // split between two arrivals included) and terminator only names the mode.
    void Reset(const QByteArray& terminator, bool anyLineEnd = false);
    const QByteArray& Terminator() const { return FTerm; }
    bool AnyLineEnd() const { return FAnyLineEnd; }

    void Append(const QByteArray& bytes);
    // The next whole piece, without its terminator; false when no further piece is complete.
    bool NextPiece(QByteArray* piece);
    // Bytes received after the last whole piece.
    qsizetype TailSize() const { return FBuf.size() - FPos; }
    // After NextPiece has returned false: takes up to max bytes from the start of the tail, but
    // never the last bytes that may be the start of a terminator still on its way.
    QByteArray TakeTail(qsizetype max);
    void Clear();

private:
    void Compact();

    QByteArray FTerm;
    bool FAnyLineEnd = false;
    QByteArray FBuf;
    qsizetype FPos = 0;   // start of the tail in FBuf
    qsizetype FScan = 0;  // no terminator starts before this position
    bool FSkipLF = false; // a piece just ended with CR at the end of the input: an LF next belongs to it
};
