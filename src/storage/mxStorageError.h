#pragma once
#include <QString>
#include <stdexcept>

// The one error the stored-items container raises to its caller. The message says what failed
// (file, item, zlib's own words) so a caller can show it as it stands.
class TmxStorageError : public std::runtime_error
{
public:
    explicit TmxStorageError(const QString& Message)
        : std::runtime_error(Message.toStdString()), FMessage(Message) {}
    const QString& Message() const noexcept { return FMessage; }

private:
    QString FMessage;
};
