/*
 * Keeps received bytes in FBuf, with FPos marking the start of the unfinished tail and FScan the
 * point where the next terminator search resumes. NextPiece cuts pieces off the front, Compact
 * drops consumed bytes once a search fails, and TakeTail hands out tail bytes that can no longer
 * start a terminator.
 */
#include "DvStreamSplitter.h"

#include <algorithm>

void TDvStreamSplitter::Reset(const QByteArray& terminator, bool anyLineEnd)
{
    FTerm = terminator;
    FAnyLineEnd = anyLineEnd;
    Clear();
}

void TDvStreamSplitter::Clear()
{
    FBuf.clear();
    FPos = 0;
    FScan = 0;
    FSkipLF = false;
}

void TDvStreamSplitter::Append(const QByteArray& bytes)
{
    FBuf += bytes;
}

void TDvStreamSplitter::Compact()
{
    // Only what follows the last piece is kept; done once per search, so each byte moves once.
    if (FPos > 0) {
        FBuf.remove(0, FPos);
        FScan -= FPos;
        FPos = 0;
    }
}

bool TDvStreamSplitter::NextPiece(QByteArray* piece)
{
    const qsizetype size = FBuf.size();
    if (FAnyLineEnd) {
        // An LF that arrives first after a piece ended in CR at the end of the earlier input
        // completes that CR LF and is skipped.
        if (FSkipLF && FPos < size) {
            if (FBuf.at(FPos) == '\n')
                FScan = ++FPos;
            FSkipLF = false;
        }
        const char* data = FBuf.constData();
        const char* end = data + size;
        const char* hit = std::find_if(data + FScan, end, [](char c) { return c == '\r' || c == '\n'; });
        if (hit == end) {
            FScan = size;
            Compact();
            return false;
        }
        qsizetype at = hit - data;
        *piece = FBuf.mid(FPos, at - FPos);
        if (*hit == '\r') {
            if (at + 1 < size) {
                if (FBuf.at(at + 1) == '\n')
                    ++at;
            } else {
                FSkipLF = true;
            }
        }
        FPos = FScan = at + 1;
        return true;
    }
    // Without a terminator there are no pieces; everything stays as tail.
    if (FTerm.isEmpty())
        return false;
    const qsizetype at = FBuf.indexOf(FTerm, FScan);
    if (at < 0) {
        // The search resumes at the last place a terminator could still start. With terminator
        // "END" and 10 bytes buffered, the next search starts at 8, so "EN" at the end is found
        // once "D" arrives.
        FScan = std::max(FPos, size - FTerm.size() + 1);
        Compact();
        return false;
    }
    *piece = FBuf.mid(FPos, at - FPos);
    FPos = FScan = at + FTerm.size();
    return true;
}

QByteArray TDvStreamSplitter::TakeTail(qsizetype max)
{
    // Bytes before FScan cannot begin a terminator (a line end is one byte and already taken).
    const qsizetype n = std::min(max, FScan - FPos);
    if (n <= 0)
        return {};
    const QByteArray out = FBuf.mid(FPos, n);
    FPos += n;
    Compact();
    return out;
}
