/*
 * Tests QtDesktop against the real Qt file dialogs and against a private D-Bus session bus that
 * initTestCase starts. A FileManagerStandIn object, on its own thread and connection, answers as
 * org.freedesktop.FileManager1. standInRegistered puts it on the bus or takes it off, and waits
 * until the desktop's session connection sees the change. showInFolder and showProperties are
 * checked for the URIs they send, and for the fallback of opening the folder through
 * QDesktopServices, which an OpenedUrls handler captures. The dialog tests schedule their answer
 * with whenDialogIsUp before calling the blocking pick method.
 */
#include "platform/qtdesktop.h"
#include "support/testing.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMutex>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace {

// A file manager on the private bus: records what it is asked to show, or
// answers every call with an error.
class FileManagerStandIn : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    // One D-Bus call as received: the method name, the list of file URIs, and the startup id.
    struct Call {
        QString method;
        QStringList uris;
        QString startupId;
    };
    // Atomic because the test thread sets it while the object's own thread reads it during a call.
    std::atomic<bool> failing = false;

    // Hands over the calls received so far and empties the list, so each test sees only its own
    // calls. The mutex is needed because record runs on the other thread.
    QList<Call> takeCalls()
    {
        QMutexLocker lock(&m_mutex);
        return std::exchange(m_calls, {});
    }

public slots:
    // ExportAllSlots in standInRegistered turns these slots into D-Bus methods of the interface
    // named in Q_CLASSINFO, with the slot names as the method names.
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        record(QStringLiteral("ShowItems"), uris, startupId);
    }
    void ShowItemProperties(const QStringList& uris, const QString& startupId)
    {
        record(QStringLiteral("ShowItemProperties"), uris, startupId);
    }
    void ShowFolders(const QStringList& uris, const QString& startupId)
    {
        record(QStringLiteral("ShowFolders"), uris, startupId);
    }

private:
    // The call is recorded even when failing is set, so a test can count every attempt.
    // sendErrorReply from QDBusContext turns the reply into an error instead of the normal empty
    // reply.
    void record(const QString& method, const QStringList& uris, const QString& startupId)
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append({method, uris, startupId});
        if (failing)
            sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show that"));
    }

    QMutex m_mutex;
    QList<Call> m_calls;
};

// Where the desktop's opener would have sent a file address.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // The addresses, in the order they were opened.
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// A file URI written out by hand: every byte of the UTF-8 path other than
// the unreserved characters and "/" percent-encoded.
QString encodedFileUri(const QString& path)
{
    QString out = QStringLiteral("file://");
    for (const char c : path.toUtf8()) {
        // The cast makes bytes above 127 come out as 0 to 255, so arg prints two upper-case hex
        // digits instead of a negative number.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
            b == '.' || b == '_' || b == '~' || b == '/')
            out += QLatin1Char(c);
        else
            out += QStringLiteral("%%1").arg(b, 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

} // namespace

// The real dialogs, answered by the test from inside their own event loop.
class TestQtDesktop : public QObject {
    Q_OBJECT

    // Runs answer on the dialog once it is up; a test that fails to find it
    // still closes every modal window so that nothing hangs.
    template <typename Answer> void whenDialogIsUp(Answer answer)
    {
        // The single shot fires while the pick method blocks in the dialog's modal loop. With this
        // as the context, the shot is dropped if the test object goes away first.
        QTimer::singleShot(200, this, [answer] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (dialog)
                answer(dialog);
            // Any modal window still open is closed, so a failed answer cannot leave the modal
            // loop waiting forever.
            if (auto* still = QApplication::activeModalWidget())
                still->close();
        });
    }

    // A session bus of the test's own, with nothing on it that could be
    // started on demand, so no real file manager ever answers.
    QTemporaryDir m_busFolder;
    // The dbus-daemon process that serves as the session bus for the whole test run.
    QProcess m_bus;
    // The address the daemon prints on its first line of output.
    QString m_busAddress;
    QThread m_standInThread;
    // Created without a parent so it can move to m_standInThread; deleted in cleanupTestCase after
    // that thread has stopped.
    FileManagerStandIn* m_standIn = nullptr;
    // A second, named connection to the same bus, used only by the FileManagerStandIn object.
    std::unique_ptr<QDBusConnection> m_standInBus;

    // Puts the object and the well-known name on the bus, or takes them off in reverse order. It
    // then waits until the session connection, the one the desktop uses, sees the name's state
    // match on, so the next desktop call does not race the registration.
    void standInRegistered(bool on)
    {
        QDBusConnection& bus = *m_standInBus;
        if (on) {
            QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), m_standIn,
                                       QDBusConnection::ExportAllSlots));
            QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        } else {
            bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
            bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        }
        QTRY_COMPARE(QDBusConnection::sessionBus()
                         .interface()
                         ->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"))
                         .value(),
                     on);
    }

private slots:
    // Writes a bus configuration that listens in a socket directory under the temporary folder. It
    // starts dbus-daemon in the foreground with --print-address, so that the first line on
    // standard output is the bus address.
    void initTestCase()
    {
        QVERIFY(m_busFolder.isValid());
        const QString config = m_busFolder.filePath(QStringLiteral("bus.conf"));
        QFile file(config);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(
                       "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                       "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
                       "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                       "<allow own=\"*\"/></policy></busconfig>\n")
                       .arg(m_busFolder.path())
                       .toUtf8());
        file.close();
        m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_bus.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address"),
                     QStringLiteral("--nofork")});
        QVERIFY2(m_bus.waitForStarted(), "dbus-daemon (package dbus-daemon) is needed");
        // The daemon may take a while to print its address; 20 seconds are allowed.
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 20000);
        m_busAddress = QString::fromUtf8(m_bus.readLine()).trimmed();
        QVERIFY(!m_busAddress.isEmpty());
        // The desktop talks to "the session bus": this one, from the first use on.
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress.toUtf8());
        QVERIFY(QDBusConnection::sessionBus().isConnected());

        // The stand-in answers on a thread of its own, as another process
        // would, while the desktop waits for its reply.
        m_standInBus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(m_busAddress, QStringLiteral("file-manager-stand-in")));
        QVERIFY(m_standInBus->isConnected());
        // QtDBus delivers calls to the object on its own thread. The thread can therefore answer
        // while the desktop blocks the main thread waiting for the reply.
        m_standIn = new FileManagerStandIn;
        m_standInThread.start();
        m_standIn->moveToThread(&m_standInThread);
    }

    void cleanupTestCase()
    {
        // The object is unregistered and its connection closed before the thread stops and the
        // object is deleted, so no call arrives at a deleted object. The daemon is stopped last,
        // with up to 5 seconds to exit.
        if (m_standInBus) {
            m_standInBus->unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
            QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-stand-in"));
        }
        m_standInThread.quit();
        m_standInThread.wait();
        delete m_standIn;
        m_bus.terminate();
        m_bus.waitForFinished(5000);
    }

    // Names a shell would mangle and a URI must encode; the file manager gets
    // one well-formed file URI per call, which reads back as the very path.
    void fileManagerGetsEncodedUris_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("space") << QStringLiteral("name with space/g.mp4");
        QTest::newRow("hash") << QStringLiteral("take #1.mp4");
        QTest::newRow("percent") << QStringLiteral("100% %20 real.mkv");
        QTest::newRow("question mark") << QStringLiteral("why?.mov");
        QTest::newRow("letters beyond ASCII") << QStringLiteral("Ünïcödé ñame/日本語.mp4");
        QTest::newRow("all at once") << QStringLiteral("a #b% c?d é.avi");
    }
    // Creates the file, and its subfolder for names that hold '/', then registers the service.
    // OpenedUrls is installed as the handler for file addresses, so any fallback is captured
    // instead of launched.
    void fileManagerGetsEncodedUris()
    {
        QFETCH(QString, name);
        QTemporaryDir dir;
        const QString path = dir.filePath(name);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        standInRegistered(true);
        OpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");

        QtDesktop desktop;
        desktop.showInFolder(path);
        desktop.showProperties(path);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        // The handler and the service are removed before the checks, so a failing check cannot
        // leave them in place for the next row.
        standInRegistered(false);

        const QList<FileManagerStandIn::Call> calls = m_standIn->takeCalls();
        QCOMPARE(calls.size(), 2);
        QCOMPARE(calls[0].method, QStringLiteral("ShowItems"));
        QCOMPARE(calls[1].method, QStringLiteral("ShowItemProperties"));
        for (const FileManagerStandIn::Call& call : calls) {
            // The URI must equal the hand-encoded form exactly. Strict parsing must then give back
            // the same path, and with no query or fragment, which shows that '?' and '#' were
            // encoded.
            QCOMPARE(call.uris, QStringList{encodedFileUri(path)});
            const QUrl uri(call.uris.first(), QUrl::StrictMode);
            QVERIFY(uri.isValid());
            QCOMPARE(uri.toLocalFile(), path);
            QVERIFY(!uri.hasQuery() && !uri.hasFragment());
        }
        // Nothing was opened, so the fallback did not run after a successful reply.
        QVERIFY(opened.urls.isEmpty()); // the file manager answered
    }

    // Without a file manager, or with one that fails, the folder that holds
    // the file is opened instead.
    void withoutAFileManagerTheFolderOpens_data()
    {
        QTest::addColumn<bool>("present"); // a file manager that answers with an error
        QTest::newRow("none on the bus") << false;
        QTest::newRow("one that fails") << true;
    }
    void withoutAFileManagerTheFolderOpens()
    {
        QFETCH(bool, present);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("a #b% c?d é"));
        const QString path = folder + QStringLiteral("/clip.mp4");
        QVERIFY(QDir().mkpath(folder));
        if (present) {
            // failing is set before the service appears, so even the first call gets an error
            // reply.
            m_standIn->failing = true;
            standInRegistered(true);
        }
        OpenedUrls opened;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
        QtDesktop desktop;
        desktop.showInFolder(path);
        desktop.showProperties(path);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        if (present) {
            standInRegistered(false);
            m_standIn->failing = false;
        }
        // With a failing service both calls reach it and are recorded; with none there are no
        // calls. Either way each call then opens the folder holding the file, which need not exist
        // itself.
        QCOMPARE(m_standIn->takeCalls().size(), present ? 2 : 0);
        QCOMPARE(opened.urls.size(), 2);
        for (const QUrl& url : opened.urls)
            QCOMPARE(url.toLocalFile(), folder);
    }

    // With mustExist false and multiple true, the dialog must allow extended selection and accept
    // a name that is not on disk yet.
    void addVideoTakesANameThatIsNotThereYet()
    {
        QTemporaryDir dir;
        QtDesktop desktop;
        Desktop::FileDialog spec;
        spec.filter = QStringLiteral("Video Files (*.mp4);;All Files (*)");
        spec.startFolder = dir.path();
        spec.multiple = true;
        spec.mustExist = false;
        bool several = false;
        whenDialogIsUp([&](QFileDialog* dialog) {
            // "listView" and "fileNameEdit" are object names inside Qt's own QFileDialog widgets.
            const auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
            several = list && list->selectionMode() == QAbstractItemView::ExtendedSelection;
            dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))
                ->setText(QStringLiteral("later.mp4"));
            // accept is called through the meta-object, by name, as a slot.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        const QStringList picked = desktop.pickFiles(nullptr, spec);
        QVERIFY(several);
        // The typed name comes back as a full path inside startFolder.
        QCOMPARE(picked, QStringList{dir.filePath(QStringLiteral("later.mp4"))});
    }

    // The title and the accept label come from pickFolders' arguments; rejecting the dialog yields
    // an empty list.
    void folderPickerSelectsSeveral()
    {
        QTemporaryDir dir;
        QtDesktop desktop;
        QString title, acceptLabel;
        bool several = false;
        whenDialogIsUp([&](QFileDialog* dialog) {
            title = dialog->windowTitle();
            acceptLabel = dialog->labelText(QFileDialog::Accept);
            const auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
            several = list && list->selectionMode() == QAbstractItemView::ExtendedSelection;
            dialog->reject();
        });
        QVERIFY(
            desktop
                .pickFolders(nullptr, QStringLiteral("Select folder:"), QStringLiteral("Select"), dir.path())
                .isEmpty());
        QCOMPARE(title, QStringLiteral("Select folder:"));
        QCOMPARE(acceptLabel, QStringLiteral("Select"));
        QVERIFY(several);
    }
};

STAMPREEL_TEST_MAIN(TestQtDesktop)
#include "test_qtdesktop.moc"
