#pragma once

#include <QString>
#include <QStringList>

// Where the port file and the ports/ links live. A program run from a folder
// of its own (a build tree, an unpacked archive, the demo) keeps them beside
// its executable, where they always were. An installed program shares its
// folder with every other program and every user, and often may not write
// there at all, so it keeps them in the user's own configuration folder.
namespace blinds {

// The folder name under the user's configuration folder; the panel and the
// command-line tool share it.
inline QString userFolderName()
{
    return QStringLiteral("blinds-panel");
}

// Whether a program in programFolder counts as installed: the folder is one
// of installFolders (links resolved), or the user may not write to it. A
// folder that nobody may write counts as unwritable for the superuser too.
bool isInstalledFolder(const QString &programFolder, const QStringList &installFolders);

// userFolder for an installed program, programFolder otherwise.
QString choosePortFolder(const QString &programFolder, const QStringList &installFolders,
                         const QString &userFolder);

// The binary folders of an installation: the one this build installs to, the
// system's own and the user's ~/.local/bin; on Windows, the folder that the
// installer recorded, for all users or for this one.
QStringList installBinaryFolders();

// <configuration folder>/blinds-panel, after $XDG_CONFIG_HOME (~/.config);
// on Windows in the user's local application data (%LOCALAPPDATA%), since a
// COM port number belongs to the machine, not to a roaming profile.
QString userPortFolder();

// The folder for the running program. It may not exist yet: whoever writes
// into it creates it.
QString portFolder();

} // namespace blinds
