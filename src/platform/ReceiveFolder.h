#pragma once

#include <QString>
#include <memory>

// Creates folders and files below one folder without ever passing through a
// symbolic link below it. Every step starts from an open handle of the folder
// above rather than from a path, so a link that another program plants
// meanwhile makes the step fail instead of being followed. The handles of the
// folders last used are kept, so the next file of the same folder costs one
// system call to create.
//
// Paths are relative to the root, with "/" between components that are
// already known to be plain names. Failures throw std::system_error.
class ReceiveFolder {
public:
    explicit ReceiveFolder(QString root);
    ~ReceiveFolder();
    ReceiveFolder(const ReceiveFolder&) = delete;
    ReceiveFolder& operator=(const ReceiveFolder&) = delete;

    // Creates the folder, and the folders above it, where they do not exist yet.
    void makeFolder(const QString& relative);
    // Closes the file open before, then creates (or empties) this one, with
    // the folders above it, marks it as downloaded and keeps it open.
    void openFile(const QString& relative);
    // Writes all of data to the open file.
    void write(const char* data, qint64 size);
    // Closes the open file, reporting what the system could not store.
    void closeFile();

    // Creates the folder (one new name right below the root) and holds it
    // for as long as this object lives, so that removeUnheld() in another
    // program leaves it alone. Throws when something of that name exists.
    void hold(const QString& name);
    // Removes the held folder if it is empty, and lets it go.
    void dropHeld();
    // Whether hold() succeeded and the folder is not dropped yet.
    bool holds() const;
    // Moves an item (and what is inside it) to another place below the root
    // without ever replacing anything there or following a link. False when
    // something already exists at to.
    bool moveIntoPlace(const QString& from, const QString& to);

    // These block until the disk is done; call them off the event loop.
    // Everything written below root so far reaches the disk.
    static void syncAll(const QString& root);
    // The names just created or moved in root itself reach the disk.
    static void syncNames(const QString& root);
    // Removes the folders right below root whose names are prefix followed
    // by digits and that no running program holds.
    static void removeUnheld(const QString& root, const QString& prefix);

private:
    struct Handles;
    std::unique_ptr<Handles> _handles;
};
