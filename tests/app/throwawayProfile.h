#pragma once

#include <QByteArray>
#include <QTemporaryDir>

// Points HOME and the XDG folders at a fresh temporary folder, so settings, the
// receive folder and application data never touch the real profile. Must exist
// before the application object is created.
class ThrowawayProfile {
public:
    ThrowawayProfile() {
        const QByteArray home = _dir.path().toUtf8();
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
        qputenv("XDG_DATA_HOME", home + "/.local/share");
        qputenv("XDG_CACHE_HOME", home + "/.cache");
        qputenv("XDG_STATE_HOME", home + "/.local/state");
        qputenv("XDG_RUNTIME_DIR", home);
    }
    QString path() const { return _dir.path(); }

private:
    QTemporaryDir _dir;
};
