/*
 * Dispatches the program's first argument to the matching command function and returns its exit
 * code. The name is looked up in a fixed table, and the remaining arguments go to the command
 * unchanged. No arguments, or an unknown command, prints the usage to standard error with code 2.
 * --help as the first argument prints it to standard output with code 0.
 */
#include "cli/commands.h"
#include "platform/applicationNames.h"

#include <QCoreApplication>
#include <QTextStream>
#include <functional>
#include <map>

namespace {

const char* const usage = "usage: marshlight-cli <command> [options]\n"
                          "commands:\n"
                          "  id                          print this device's key\n"
                          "  receive --dir DIR [...]     receive transfers into DIR\n"
                          "  send --to HOST:PORT|DEVICE PATH...\n"
                          "                              send files and folders\n"
                          "  peers [--wait SECONDS] [--follow]\n"
                          "                              list the devices on the network\n"
                          "  run [--yes]                 the whole app without a window\n"
                          "  devices [--wait SECONDS]    list my devices, online or offline\n"
                          "  nearby [--wait SECONDS]     list the devices that can be added\n"
                          "  pair DEVICE [--wait SECONDS]\n"
                          "                              add a device, asking it to pair\n"
                          "  remove DEVICE               forget one of my devices\n"
                          "  set name|mode|lang VALUE    change a setting\n"
                          "  inbox                       list the received files\n";

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    // Set before any command runs, because the commands build QSettings and standard paths, which
    // depend on the application names.
    setApplicationNames();

    const std::map<QString, std::function<int(const QStringList&)>> commands = {
        {QStringLiteral("id"), runId},         {QStringLiteral("receive"), runReceive},
        {QStringLiteral("send"), runSend},     {QStringLiteral("peers"), runPeers},
        {QStringLiteral("run"), runApp},       {QStringLiteral("devices"), runDevices},
        {QStringLiteral("nearby"), runNearby}, {QStringLiteral("pair"), runPair},
        {QStringLiteral("remove"), runRemove}, {QStringLiteral("set"), runSet},
        {QStringLiteral("inbox"), runInbox},
    };

    // mid(1) drops the program path, so args starts with the command name.
    QStringList args = app.arguments().mid(1);
    QTextStream err(stderr);
    if (args.isEmpty()) {
        err << usage;
        return 2;
    }
    // --help is recognised only in first place; after a command name it is passed to that command
    // like any other argument.
    if (args.first() == QLatin1String("--help")) {
        QTextStream(stdout) << usage;
        return 0;
    }
    // takeFirst removes the command name, so each command sees only its own arguments, as
    // commands.h requires.
    const auto command = commands.find(args.takeFirst());
    if (command == commands.end()) {
        err << usage;
        return 2;
    }
    return command->second(args);
}
