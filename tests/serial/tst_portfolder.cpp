/*
 * Checks where the panel keeps its port file. It uses the program's own folder when it may write
 * there and the folder is not an installation's binary folder, else a per-user folder under the
 * config home. Each choice row builds a temporary tree with an unpacked folder, an installation
 * prefix and a link to its bin folder, then asks both isInstalledFolder and choosePortFolder.
 */
#include "serial/portfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace blinds;

class TestPortFolder : public QObject
{
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void userFolder_data();
    void userFolder();
    void runningFromTheBuildTree();
};

void TestPortFolder::choice_data()
{
    QTest::addColumn<QString>("program"); // a folder under the fixture's root
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("installed"); // the installation's binary folder, or ""
    QTest::addColumn<bool>("chosenIsUser");
    QTest::newRow("a folder of its own") << "unpacked" << false << "" << false;
    QTest::newRow("beside an installation") << "unpacked" << false << "prefix/bin" << false;
    QTest::newRow("a folder it may not write") << "unpacked" << true << "" << true;
    QTest::newRow("the installation's binary folder")
        << "prefix/bin" << false << "prefix/bin" << true;
    QTest::newRow("reached through a link") << "link-to-bin" << false << "prefix/bin" << true;
    QTest::newRow("installed and read-only") << "prefix/bin" << true << "prefix/bin" << true;
}

void TestPortFolder::choice()
{
    QFETCH(QString, program);
    QFETCH(bool, readOnly);
    QFETCH(QString, installed);
    QFETCH(bool, chosenIsUser);

    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir(root.path()).mkpath("unpacked");
    QDir(root.path()).mkpath("prefix/bin");
    QVERIFY(QFile::link(root.filePath("prefix/bin"), root.filePath("link-to-bin")));
    const QString folder = root.filePath(program);
    const QString user = root.filePath("home/.config/blinds-panel");
    // With no installation the list holds one empty path, which matches no folder.
    const QStringList installFolders{installed.isEmpty() ? QString() : root.filePath(installed)};
    if (readOnly)
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner |
                                                  QFile::ReadGroup | QFile::ExeGroup |
                                                  QFile::ReadOther | QFile::ExeOther));

    // A folder counts as installed when it is an installation folder, even when reached through a
    // link, or when it can't be written.
    QCOMPARE(isInstalledFolder(folder, installFolders), chosenIsUser);
    QCOMPARE(choosePortFolder(folder, installFolders, user), chosenIsUser ? user : folder);
    // Write permission is given back so that the temporary tree can be removed.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestPortFolder::userFolder_data()
{
    QTest::addColumn<QString>("configHome"); // relative to the fixture's root; "" unsets it
    QTest::addColumn<QString>("expected");
    // Unset, the folder falls back to .config under HOME. Set, blinds-panel goes straight under
    // the given folder.
    QTest::newRow("XDG_CONFIG_HOME unset") << ""
                                           << "home/.config/blinds-panel";
    QTest::newRow("XDG_CONFIG_HOME set") << "config"
                                         << "config/blinds-panel";
}

void TestPortFolder::userFolder()
{
    QFETCH(QString, configHome);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QDir(root.path()).mkpath("home");
    // The old values are kept so that the environment is put back before the comparison. A failing
    // QCOMPARE returns at once and would otherwise leave HOME changed for later tests.
    const QByteArray home = qgetenv("HOME");
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    qputenv("HOME", QFile::encodeName(root.filePath("home")));
    if (configHome.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(root.filePath(configHome)));

    const QString folder = userPortFolder();

    qputenv("HOME", home);
    // A null array means the variable was unset, so it is unset again rather than set to an empty
    // value.
    if (config.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", config);
    QCOMPARE(folder, root.filePath(expected));
}

void TestPortFolder::runningFromTheBuildTree()
{
    // The tests run from the build tree, a folder of their own.
    QCOMPARE(portFolder(), QCoreApplication::applicationDirPath());
}

QTEST_GUILESS_MAIN(TestPortFolder)
#include "tst_portfolder.moc"
