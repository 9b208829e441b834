#pragma once

#include <QString>
#include <stdexcept>

// A transfer failure with a text prepared for the user (already localized where
// the text is one of the application's own).
class TransferError : public std::runtime_error {
public:
    explicit TransferError(const QString& message)
        : std::runtime_error(message.toStdString())
        , message(message) {}

    QString message;
};
