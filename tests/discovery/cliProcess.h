#pragma once

// One marshlight-cli process with a profile of its own (HOME), for the tests
// that run the real commands.
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStringList>

class Cli {
public:
    // program: marshlight-cli unless another of ours is named (the window).
    Cli(const QString& home, const QStringList& args,
        const QString& program = qEnvironmentVariable("MARSHLIGHT_CLI")) {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME", "XDG_DOWNLOAD_DIR"})
            env.remove(name);
        _process.setProcessEnvironment(env);
        _process.start(program, args);
    }
    ~Cli() { stop(); }

    // Ends the process as SIGTERM does.
    void stop() {
        if (_process.state() != QProcess::NotRunning) {
            QSignalSpy finished(&_process, &QProcess::finished);
            _process.terminate();
            if (!finished.wait(5000))
                _process.kill();
        }
    }

    QStringList lines() {
        _out += _process.readAllStandardOutput();
        return QString::fromUtf8(_out).split('\n', Qt::SkipEmptyParts);
    }
    QString lineStartingWith(const QString& prefix) {
        for (const QString& line : lines()) {
            if (line.startsWith(prefix))
                return line;
        }
        return {};
    }
    QString errors() {
        _err += _process.readAllStandardError();
        return QString::fromUtf8(_err);
    }
    void type(const QByteArray& text) { _process.write(text); }
    bool finished(int timeoutMs) { return !_finished.isEmpty() || _finished.wait(timeoutMs); }
    int exitCode() const { return _process.exitCode(); }
    QProcess& process() { return _process; }

private:
    QProcess _process;
    QSignalSpy _finished{&_process, &QProcess::finished};
    QByteArray _out;
    QByteArray _err;
};

// A command run to its end: exit code, standard output lines and standard error.
struct CliResult {
    int code = -1;
    QStringList lines;
    QString errors;
};

inline CliResult runCli(const QString& home, const QStringList& args, int timeoutMs = 30000) {
    Cli cli(home, args);
    CliResult result;
    if (!cli.finished(timeoutMs))
        return result;
    result.code = cli.exitCode();
    result.lines = cli.lines();
    result.errors = cli.errors();
    return result;
}
