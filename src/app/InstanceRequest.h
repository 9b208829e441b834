#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

// One request from a second start of the app or a one-shot command to the
// instance that holds the profile, and its answer. Each travels as one line of
// JSON over the user's local socket; everything read is checked, since any
// program of the user can write to that socket.
struct InstanceRequest {
    enum class Op {
        activate,  // bring the window to the front
        openFiles, // offer `paths` to send ("Send to…")
        setName,   // `value`: the device name
        setMode,   // `value`: "everyone", "known" or "off"
        setLang,   // `value`: a language code
        pair,      // `device`: a name, service name or key
        remove,    // `device`: an id or a saved device's name
        sendTo,    // `paths` to `device`
    };
    Op op = Op::activate;
    QString value;
    QString device;
    QStringList paths;

    bool operator==(const InstanceRequest&) const = default;
};

struct InstanceReply {
    bool ok = false;
    // For the command line: what goes to stdout on success, or the error text.
    QStringList lines;
    QString error;

    bool operator==(const InstanceReply&) const = default;
};

// Longest line either side reads; longer input ends the connection.
inline constexpr qsizetype maxInstanceLine = 4 * 1024 * 1024;

QByteArray encodeRequest(const InstanceRequest& request);
// None for anything but a well-formed request with valid fields.
std::optional<InstanceRequest> decodeRequest(QByteArrayView line);

QByteArray encodeReply(const InstanceReply& reply);
std::optional<InstanceReply> decodeReply(QByteArrayView line);
