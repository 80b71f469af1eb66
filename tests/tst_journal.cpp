#include "CliTestSupport.h"
#include "HistoryOutput.h"
#include "Journal.h"
#include "JournalStore.h"
#include "Outbox.h"
#include "PostgresTestSupport.h"
#include "simfleet.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <ctime>
#include <sys/stat.h>

static constexpr int kWait = 30000;
static const QDateTime kStart(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC);

// Module bytes that are not text: a NUL, control bytes and bytes above 0x7f.
static const QByteArray kOddSerial("SN\0\x01\x1b[2J\xe9\xff", 10);

// Record n of a run, a minute after record n - 1: odd bytes in record 0, null fields in records
// 0, 1 and 3, an empty one beside null ones in record 2; record 2 is a plan (no slot written),
// record 4 an apply whose slot 1 did not read back and slot 2 read back as it was.
static JournalRecord makeRecord(int n)
{
    JournalRecord r = NewJournalRecord(QString::fromLatin1(JournalWords::SourceCli));
    r.time = kStart.addSecs(60 * n);
    r.address = QStringLiteral("127.0.0.%1").arg(1 + n % 2);
    r.operation = OperationName(n % 3 == 0 ? Operation::Scan : Operation::ReaderTest);
    r.outcome = OutcomeName(n % 2 == 0 ? Outcome::Success : Outcome::NoReply);
    r.status = n % 2 == 0 ? QStringLiteral("Ok.") : QStringLiteral("Reader Card Error, \"no\"");
    r.serial = n == 0 ? kOddSerial : QByteArray("SN-") + QByteArray::number(n);
    r.version = n == 1 ? QByteArray() : QByteArray("V1.0");
    r.slotsRead = {{1, QByteArray(32, '*')}, {2, QByteArray("a\0b", 3)}, {8, QByteArray("", 0)}};
    r.card = n % 3 == 0 ? QByteArray() : QByteArray("12345678");
    r.loop = n == 2 ? QByteArray("", 0) : QByteArray();
    if (n == 1)
        r.errors = QStringList{"Asynchronous socket error 111.", "line\nbreak"};
    r.durationMs = 100 + n;
    if (n == 2 || n == 4) {
        r.operation = n == 2 ? QStringLiteral("plan") : QStringLiteral("apply");
        r.outcome = n == 2 ? QStringLiteral("pending") : QStringLiteral("changed");
        r.slotsAfter = r.slotsRead;
        r.slotsAfter[0].data = QByteArray("SITE-A").leftJustified(32);
        r.slotsWritten = n == 2 ? QList<int>() : QList<int>{1, 2};
        if (n == 4)
            r.slotsAfter.removeFirst();
    }
    return r;
}

static QList<JournalRecord> fixture(int count = 6)
{
    QList<JournalRecord> records;
    for (int n = 0; n < count; ++n)
        records << makeRecord(n);
    return records;
}

// Everything in the journal at `url`, oldest first.
static QList<JournalRecord> readAll(const QString &url)
{
    JournalStore store(ParseJournalUrl(url));
    JournalFilter all;
    all.limit = 0;
    all.oldestFirst = true;
    return store.open(JournalAccess::Read) ? store.read(all).value_or(QList<JournalRecord>())
                                           : QList<JournalRecord>();
}

// Runs velqa-cli as a user who owns none of the test's files (as root: nobody).
static CliRun runCliAsReader(const QStringList &arguments)
{
    QProcess process;
    if (getuid() == 0)
        process.start(QStringLiteral("runuser"),
                      QStringList{"-u", "nobody", "--", QStringLiteral(VELQA_CLI)} + arguments);
    else
        process.start(QStringLiteral(VELQA_CLI), arguments);
    CliRun run;
    if (!process.waitForFinished(30000))
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

class TestJournal : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void records_data();
    void records();
    void outage();
    void serverByName();
    void lockedFile();
    void urls_data();
    void urls();
    void unopenable_data();
    void unopenable();
    void roles();
    void reading_data();
    void reading();
    void formats_data();
    void formats();
    void choice_data();
    void choice();
    void cli_data();
    void cli();
    void cliRun_data();
    void cliRun();

private:
    // The URL of a fresh journal in the given store; empty when PostgreSQL is not at hand.
    QString freshUrl(const QString &store)
    {
        const QString name = QStringLiteral("j%1").arg(++m_databases);
        if (store == QLatin1String("sqlite"))
            return QStringLiteral("sqlite:") + m_dir.filePath(name + QStringLiteral(".sqlite"));
        return m_postgres ? m_postgres->createDatabase(name) : QString();
    }
    [[nodiscard]] QString outbox() const
    {
        return m_dir.filePath(QStringLiteral("outbox-%1").arg(m_databases));
    }

    QTemporaryDir m_dir;
    QTemporaryDir m_settings;
    // Short deadlines, so that a server that hangs costs the tests little time.
    SqlDeadline m_shortWait{500};
    std::unique_ptr<PostgresTestServer> m_postgres;
    QString m_postgresMissing;
    int m_databases = 0;
};

// PostgreSQL rows skip only when the server's programs are missing.
#define FRESH_URL(url, store)                                                                      \
    const QString url = freshUrl(store);                                                           \
    if (url.isEmpty() && !m_postgres)                                                              \
        QSKIP(qPrintable(m_postgresMissing));                                                      \
    QVERIFY(!url.isEmpty())

void TestJournal::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // A reader who owns nothing here must still reach the files it is given.
    QVERIFY(chmod(QFile::encodeName(m_dir.path()).constData(), 0755) == 0);
    QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, m_settings.path());
    QStandardPaths::setTestModeEnabled(true);
    // The outbox of a command-line run is in the user's data folder: this run's own.
    qputenv("HOME", QFile::encodeName(m_dir.path()));
    // Local times are read and shown in one zone, eight hours ahead of UTC.
    qputenv("TZ", "Asia/Shanghai");
    tzset();
    qunsetenv(JournalEnvironment);
    // Journal servers named in the tests are looked up here: no query leaves the machine.
    SetJournalHostLookup([](const QString &host, QString *error) -> std::optional<QStringList> {
        if (host == QLatin1String("journal.loopback.example"))
            return QStringList{QStringLiteral("127.0.0.1")};
        if (host == QLatin1String("stalled.example"))
            QThread::sleep(3); // a name server that does not answer
        *error = QStringLiteral("Name or service not known");
        return std::nullopt;
    });
    if (!PostgresTestServer::available()) {
        m_postgresMissing = QStringLiteral("PostgreSQL server programs not found in %1 (package "
                                           "postgresql, scripts/deps.sh)")
                                .arg(PostgresTestServer::binDir());
        return;
    }
    m_postgres = std::make_unique<PostgresTestServer>();
    QString error;
    QVERIFY2(m_postgres->create(&error), qPrintable(error));
    QVERIFY2(m_postgres->sql(
                 "postgres",
                 QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'")
                     .arg(PostgresTestServer::PasswordRole, PostgresTestServer::PasswordRoleSecret),
                 &error),
             qPrintable(error));
}

void TestJournal::records_data()
{
    QTest::addColumn<QString>("store");
    // 0, or the version of an older tool's journal, already holding records 0 and 1.
    QTest::addColumn<int>("older");
    QTest::addColumn<JournalFilter>("filter");
    QTest::addColumn<QList<int>>("expected"); // fixture indices, newest first

    for (const char *store : {"sqlite", "postgresql"}) {
        const auto row = [store](const char *name, int older,
                                 const JournalFilter &filter) -> QTestData & {
            return QTest::addRow("%s %s", store, name)
                   << QString::fromLatin1(store) << older << filter;
        };
        JournalFilter f;
        row("all, newest first", 0, f) << QList<int>{5, 4, 3, 2, 1, 0};
        f.serial = kOddSerial;
        row("from schema 1, serial with odd bytes", 1, f) << QList<int>{0};
        f = {};
        f.operation = QStringLiteral("apply");
        row("from schema 2, an apply", 2, f) << QList<int>{4};
        f = {};
        f.address = QStringLiteral("127.0.0.2");
        f.operation = QStringLiteral("reader-test");
        row("address and operation", 0, f) << QList<int>{5, 1};
        f = {};
        f.outcome = QStringLiteral("no-reply");
        f.since = kStart.addSecs(120);
        row("outcome since", 0, f) << QList<int>{5, 3};
        f = {};
        f.limit = 2;
        row("limit", 0, f) << QList<int>{5, 4};
    }
}

// Records handed to the journal come back field for field (bytes exactly, null apart from
// empty), one handed in twice is stored once, an older schema is brought up to date keeping its
// records, and history picks by each filter, newest first.
void TestJournal::records()
{
    QFETCH(QString, store);
    QFETCH(int, older);
    QFETCH(JournalFilter, filter);
    QFETCH(QList<int>, expected);
    FRESH_URL(url, store);
    const QList<JournalRecord> records = fixture();
    if (older > 0) {
        JournalStore old(ParseJournalUrl(url));
        QVERIFY2(old.open(JournalAccess::Write, older) && old.write(records.mid(0, 2)),
                 qPrintable(old.error()));
        QCOMPARE(old.schemaVersion().value_or(-1), older);
        // Read as it is, before any migration.
        QVERIFY(readAll(url) == records.mid(0, 2));
    }
    Journal journal;
    journal.open({url, outbox()});
    for (const JournalRecord &r : records + records.mid(0, 1))
        journal.record(r);
    QVERIFY(journal.waitForIdle(kWait));
    QCOMPARE(journal.state(), JournalState::Ready);
    QCOMPARE(journal.lastError(), QString());
    QVERIFY(readAll(url) == records);
    JournalStore reader(ParseJournalUrl(url));
    QVERIFY(reader.open(JournalAccess::Read));
    // The report's indexes are SQLite's alone: PostgreSQL stays at the provisioning tables.
    QCOMPARE(reader.schemaVersion().value_or(-1), url.startsWith(QLatin1String("postgres"))
                                                      ? JournalFleetSlotsVersion
                                                      : JournalSchemaVersion);

    QStringList ids;
    QStringList expectedIds;
    for (const JournalRecord &r : reader.read(filter).value_or(QList<JournalRecord>()))
        ids << r.id.toString();
    for (int i : expected)
        expectedIds << records[i].id.toString();
    QCOMPARE(ids, expectedIds);
}

// The server hangs in the middle of a run (every process of it stopped, as on a frozen host):
// the tool's own deadline ends each call, records the server did not take in time, and those
// still queued at close, wait in the journal's own outbox, go to that journal alone (after the
// next connect, or by sync) and arrive exactly once.
void TestJournal::outage()
{
    FRESH_URL(url, QStringLiteral("postgresql"));
    FRESH_URL(other, QStringLiteral("postgresql"));
    const QString folder = outbox();
    const auto resume = qScopeGuard([this] { m_postgres->resume(); });
    const QList<JournalRecord> records = fixture(8);
    JournalOptions options{url, folder};
    options.serverWaitMs = m_shortWait.callMs();
    options.closeWaitMs = 1500;
    Journal journal;
    QStringList problems;
    connect(&journal, &Journal::problem, &journal,
            [&problems](const QString &text) { problems << text; });
    const auto hand = [&](int from, int to) {
        for (int n = from; n < to; ++n)
            journal.record(records[n]);
    };
    journal.open(options);
    hand(0, 2);
    QVERIFY(journal.waitForIdle(kWait));
    QVERIFY(m_postgres->pause());
    hand(2, 4);
    QVERIFY(journal.waitForIdle(kWait));
    QCOMPARE(journal.state(), JournalState::Offline);
    QTRY_COMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains("does not answer (no answer within 500 ms)"),
             qPrintable(problems.first()));

    // Another journal's sync leaves them where they are, and says whose they are.
    const SyncResult elsewhere = SyncOutboxes(folder, ParseJournalUrl(other), {}, &m_shortWait);
    QVERIFY(elsewhere.ok());
    QCOMPARE(elsewhere.synced.first().sent, 0);
    QCOMPARE(elsewhere.others.size(), 1);
    QCOMPARE(elsewhere.others.first().journal, url);
    QCOMPARE(elsewhere.others.first().records, 2);
    // A forward whose write the server does not answer leaves them too.
    QVERIFY(m_postgres->resume());
    const JournalLocation location = ParseJournalUrl(url);
    JournalStore hanging(location, &m_shortWait);
    QVERIFY(hanging.open());
    QVERIFY(m_postgres->pause());
    Outbox parked(OutboxPath(folder, location), location);
    qint64 added = 0;
    QVERIFY(!parked.forward(hanging, &added));
    QCOMPARE(parked.waiting().value_or(-1), 2);
    parked.close();

    // The next record after the server is back brings them along.
    QVERIFY(m_postgres->resume());
    hand(4, 5);
    QVERIFY(journal.waitForIdle(kWait));
    QCOMPARE(journal.state(), JournalState::Ready);
    QCOMPARE(journal.counts().forwarded, 2);
    // Queued when the window or the command line ends: parked within the close wait.
    QVERIFY(m_postgres->pause());
    hand(5, 6);
    // Still writing record 5 when 6 and 7 come and the journal is closed.
    QVERIFY(!journal.waitForIdle(50));
    hand(6, 8);
    journal.close();
    QCOMPARE(journal.counts().written, 3);
    QCOMPARE(journal.counts().parked, 5);
    QCOMPARE(journal.counts().dropped, 0);
    QVERIFY2(journal.closingNote().startsWith("5 of this run's records were parked for " + url +
                                              "; 3 wait in " + OutboxPath(folder, location)),
             qPrintable(journal.closingNote()));

    QVERIFY(m_postgres->resume());
    {
        // As if the server had committed a write the tool had given up on.
        JournalStore server(location);
        QVERIFY(server.open() && server.write({records[5]}));
    }
    // Counted once: what this sync added itself.
    const SyncResult synced = SyncOutboxes(folder, location, {}, &m_shortWait);
    QVERIFY(synced.ok());
    QCOMPARE(synced.synced.first().sent, 2);
    QCOMPARE(synced.synced.first().left, 0);
    QVERIFY(readAll(url) == records);
    QVERIFY(readAll(other).isEmpty());
}

// Another program holds the SQLite file locked past the wait: records wait in the file's own
// outbox instead of being lost, and reach the file exactly once when it is free again, at the
// next record or by sync; those queued at close wait there too.
void TestJournal::serverByName()
{
    FRESH_URL(url, QStringLiteral("postgresql"));
    // Looked up by the tool, connected by the address found.
    const QString named = QString(url).replace("127.0.0.1", "journal.loopback.example");
    Journal journal;
    journal.open({named, outbox()});
    journal.record(fixture().first());
    QVERIFY(journal.waitForIdle(kWait));
    QCOMPARE(journal.state(), JournalState::Ready);
    QCOMPARE(journal.counts().written, 1);
}

void TestJournal::lockedFile()
{
    // Its messages quote the name as it is.
    const QString url = QStringLiteral("sqlite:") + m_dir.filePath("locked %2 %1.sqlite");
    // The command line's own, so that history finds them.
    const QString folder = JournalDataFolder();
    const JournalLocation location = ParseJournalUrl(url);
    const QList<JournalRecord> records = fixture(6);
    JournalOptions options{url, folder};
    options.serverWaitMs = 100;
    Journal journal;
    QStringList problems;
    connect(&journal, &Journal::problem, &journal,
            [&problems](const QString &text) { problems << text; });
    journal.open(options);
    journal.record(records[0]);
    QVERIFY(journal.waitForIdle(kWait));
    SqlOpenError error;
    const std::unique_ptr<SqlLink> other = OpenSqlite(location.path, SqliteMode::Write, &error);
    QVERIFY2(other && other->exec(QStringLiteral("BEGIN EXCLUSIVE")), qPrintable(error.text));
    for (int n : {1, 2}) {
        journal.record(records[n]);
        QVERIFY(journal.waitForIdle(kWait));
    }
    QCOMPARE(journal.state(), JournalState::Offline);
    // Told once while it stays locked.
    QTRY_COMPARE(problems.size(), 1);
    QVERIFY2(journal.lastError().contains("database is locked") &&
                 journal.lastError().contains(OutboxPath(folder, location)),
             qPrintable(journal.lastError()));
    QVERIFY(other->exec(QStringLiteral("COMMIT")));
    journal.record(records[3]);
    QVERIFY(journal.waitForIdle(kWait));
    QCOMPARE(journal.state(), JournalState::Ready);
    QCOMPARE(journal.counts().forwarded, 2);
    QVERIFY(other->exec(QStringLiteral("BEGIN EXCLUSIVE")));
    journal.record(records[4]);
    journal.record(records[5]);
    journal.close();
    QCOMPARE(journal.counts().written, 2);
    QCOMPARE(journal.counts().parked, 4);
    QCOMPARE(journal.counts().dropped, 0);
    QVERIFY2(journal.closingNote().startsWith("4 of this run's records were parked for " + url +
                                              "; 2 wait in " + OutboxPath(folder, location)),
             qPrintable(journal.closingNote()));
    QVERIFY(other->exec(QStringLiteral("COMMIT")));
    // A listing of the journal says what is not in it yet.
    const CliRun listed = runCli({"history", "--json", "--journal", url});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(listed.out.toUtf8()).array().size(), 4);
    QCOMPARE(listed.err, "velqa-cli: not listed: 2 records of this user's waiting for this journal "
                         "in " +
                             OutboxPath(folder, location) + "; velqa-cli sync sends them.\n");
    // A local journal's sync sends every journal's records to their own.
    const SyncResult synced =
        SyncOutboxes(folder, ParseJournalUrl("sqlite:" + m_dir.filePath("x")));
    QVERIFY2(synced.ok(), qPrintable(synced.error));
    QCOMPARE(synced.synced.size(), 1);
    QCOMPARE(synced.synced.first().sent, 2);
    QVERIFY(readAll(url) == records);
    QCOMPARE(runCli({"history", "--journal", url}).err, QString());
}

void TestJournal::urls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("display"); // empty: refused
    QTest::addColumn<QString>("detail");  // the reconnecting URL, or why it is refused

    QTest::newRow("default port") << "postgresql://st@db.plant/j"
                                  << "postgresql://st@db.plant:5432/j"
                                  << "postgresql://st@db.plant:5432/j";
    QTest::newRow("other spelling, password") << "postgres://st:secret@DB.plant:5432/j"
                                              << "postgresql://st@db.plant:5432/j"
                                              << "postgresql://st@db.plant:5432/j";
    QTest::newRow("options passed on")
        << "postgresql://st@db.plant/j?sslmode=verify-full&sslrootcert=/etc/ca%20root.pem"
           "&connect_timeout=5&application_name=line-3"
        << "postgresql://st@db.plant:5432/j"
        << "postgresql://st@db.plant:5432/j?sslmode=verify-full&sslrootcert=/etc/ca%20root.pem"
           "&connect_timeout=5&application_name=line-3";
    QTest::newRow("a keyword hidden in a value")
        << "postgresql://st@db.plant/j?sslmode=disable%20host%3Devil.example" << QString()
        << "sslmode wants one of disable, allow";
    QTest::newRow("an option not passed on")
        << "postgresql://st@db.plant/j?options=-csearch_path%3Devil" << QString()
        << "option \"options\" is not one the tool passes on";
}

// A journal is known by user, host, port and database, however the URL spells it; the password
// is never kept, and only the options the tool knows go on, each value checked.
void TestJournal::urls()
{
    QFETCH(QString, url);
    QFETCH(QString, display);
    QFETCH(QString, detail);
    const JournalLocation location = ParseJournalUrl(url);
    QCOMPARE(location.display(), display);
    if (display.isEmpty()) {
        QVERIFY2(location.error.contains(detail), qPrintable(location.error));
        return;
    }
    QCOMPARE(location.urlWithoutPassword(), detail);
    // The same journal, the same outbox.
    QCOMPARE(OutboxPath(m_dir.path(), location),
             OutboxPath(m_dir.path(), ParseJournalUrl(display)));
}

void TestJournal::unopenable_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("outbox");
    QTest::addColumn<JournalState>("state");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("parked"); // or dropped

    const QString junk = m_dir.filePath(QStringLiteral("junk.sqlite"));
    QFile file(junk);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(4096, 'x')) == 4096);
    file.close();
    const JournalState unusable = JournalState::Unusable;
    QTest::newRow("not an address")
        << "mysql://127.0.0.1/j" << QString() << unusable << "not a journal address" << false;
    const JournalState offline = JournalState::Offline;
    QTest::newRow("folder cannot be made")
        << "sqlite:/proc/velqa/journal.sqlite" << QString() << offline
        << "cannot be written (cannot create the folder /proc/velqa); records wait in " << true;
    QTest::newRow("not a database")
        << "sqlite:" + junk << QString() << offline << "file is not a database" << true;
    QTest::newRow("a device") << "sqlite:/dev/null" << QString() << unusable
                              << "/dev/null is not a file" << false;
    // Port 1 on loopback: nothing listens there.
    QTest::newRow("name not found")
        << "postgresql://postgres@nowhere.example/j" << QString() << JournalState::Offline
        << "the name nowhere.example cannot be found (Name or service not known)" << true;
    QTest::newRow("name servers do not answer")
        << "postgresql://postgres@stalled.example/j" << QString() << JournalState::Offline
        << "the name stalled.example was not found within" << true;
    QTest::newRow("server absent, outbox unwritable")
        << "postgresql://postgres@127.0.0.1:1/j"
        << "/proc/velqa" << JournalState::Offline << "does not answer" << false;
    if (!m_postgres)
        return;
    QTest::newRow("log-in refused")
        << m_postgres->url("postgres",
                           QStringLiteral("%1:wrong-one").arg(PostgresTestServer::PasswordRole))
        << QString() << JournalState::Offline << "refused the log-in" << true;
    // The test's server speaks no TLS: the option did reach the connection.
    QTest::newRow("sslmode passed on")
        << m_postgres->url("postgres") + "?sslmode=require" << QString() << JournalState::Offline
        << "server does not support SSL" << true;
}

// A journal that cannot be used says so once, in words that fit why; records cost nothing and
// are dropped, or wait in the outbox when the journal is a server's that turned them away.
void TestJournal::unopenable()
{
    QFETCH(QString, url);
    QFETCH(QString, outbox);
    QFETCH(JournalState, state);
    QFETCH(QString, message);
    QFETCH(bool, parked);
    if (outbox.isEmpty())
        outbox = this->outbox();
    Journal journal;
    QStringList problems;
    connect(&journal, &Journal::problem, &journal,
            [&problems](const QString &text) { problems << text; });
    JournalOptions options{url, outbox};
    options.serverWaitMs = m_shortWait.callMs();
    journal.open(options);
    for (const JournalRecord &r : fixture())
        journal.record(r);
    QVERIFY(journal.waitForIdle(kWait));
    QCOMPARE(journal.state(), state);
    QCOMPARE(journal.counts().written, 0);
    QCOMPARE(journal.counts().parked, parked ? 6 : 0);
    QCOMPARE(journal.counts().dropped, parked ? 0 : 6);
    QTRY_VERIFY(!problems.isEmpty());
    QVERIFY2(problems.first().contains(message), qPrintable(problems.first()));
    QCoreApplication::processEvents();
    // The absent server also reports its lost records, once.
    QCOMPARE(problems.size(), state == JournalState::Offline && !parked ? 2 : 1);
    QVERIFY(!journal.lastError().isEmpty());
    // Nothing is made beside a file that is not a journal's.
    const QFileInfo file(ParseJournalUrl(url).path);
    if (!file.filePath().isEmpty())
        QCOMPARE(file.dir().entryList({file.fileName() + "-*"}, QDir::AllEntries | QDir::System),
                 QStringList());
    // Records lost are told again at the end, unless the journal was never one.
    journal.close();
    QCOMPARE(journal.closingNote().contains("6 of this run's records were lost"),
             !parked && state != JournalState::Unusable);
}

// Least privilege: the owner makes the tables, a station may only add and read records, a
// supervisor only read. A station whose journal has no tables yet parks its records and says
// once what the owner must run.
void TestJournal::roles()
{
    FRESH_URL(url, QStringLiteral("postgresql"));
    const QString database = ParseJournalUrl(url).database;
    QString output;
    QVERIFY2(m_postgres->sql(database,
                             "CREATE ROLE jowner LOGIN; CREATE ROLE jstation LOGIN; "
                             "CREATE ROLE jsupervisor LOGIN; "
                             "ALTER DATABASE " +
                                 database +
                                 " OWNER TO jowner; "
                                 "ALTER SCHEMA public OWNER TO jowner; "
                                 "ALTER DEFAULT PRIVILEGES FOR ROLE jowner IN SCHEMA public "
                                 "GRANT SELECT, INSERT ON TABLES TO jstation; "
                                 "ALTER DEFAULT PRIVILEGES FOR ROLE jowner IN SCHEMA public "
                                 "GRANT SELECT ON TABLES TO jsupervisor",
                             &output),
             qPrintable(output));
    const QString station = m_postgres->url(database, "jstation");
    const QString folder = outbox();
    const QList<JournalRecord> records = fixture(3);
    QStringList problems;
    {
        Journal journal;
        connect(&journal, &Journal::problem, &journal,
                [&problems](const QString &text) { problems << text; });
        journal.open({station, folder});
        for (const JournalRecord &r : records.mid(0, 2))
            journal.record(r);
        QVERIFY(journal.waitForIdle(kWait));
        QCOMPARE(journal.counts().parked, 2);
        QCoreApplication::processEvents();
    }
    QCOMPARE(problems.size(), 1);
    QVERIFY2(problems.first().contains("cannot be written (it has no tables yet, and this role "
                                       "may not change its tables; the journal's owner runs: "
                                       "velqa-cli journal migrate --journal " +
                                       station),
             qPrintable(problems.first()));

    // The owner migrates as far as PostgreSQL's own steps go; the SQLite-only indexes after them
    // must not send the station back to the owner.
    JournalStore owner(ParseJournalUrl(m_postgres->url(database, "jowner")));
    QVERIFY2(owner.open(JournalAccess::Write, JournalFleetSlotsVersion) && owner.migrated(),
             qPrintable(owner.error()));
    Journal journal;
    journal.open({station, folder});
    journal.record(records[2]);
    QVERIFY(journal.waitForIdle(kWait));
    QCOMPARE(journal.counts().forwarded, 2);
    QCOMPARE(journal.counts().written, 1);

    const CliRun supervisor =
        runCli({"history", "--json", "--journal", m_postgres->url(database, "jsupervisor")});
    QCOMPARE(supervisor.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(supervisor.out.toUtf8()).array().size(), 3);

    // A supervisor's plan is printed although it cannot be recorded, and says so.
    SimFleet fleet;
    QVERIFY2(fleet.listen(QHostAddress(QStringLiteral("127.0.18.1")), 1),
             qPrintable(fleet.errorString()));
    QFile plan(m_dir.filePath(QStringLiteral("plan.csv")));
    QVERIFY(plan.open(QIODevice::WriteOnly) && plan.write("address,slot1\r\n127.0.18.1,X\r\n") > 0);
    plan.close();
    const CliRun planned = runCli({"plan", plan.fileName(), "--port", QString::number(fleet.port()),
                                   "--journal", m_postgres->url(database, "jsupervisor")});
    QCOMPARE(planned.exitCode, 3);
    QVERIFY2(planned.out.contains("1 to change (1 slot)"), qPrintable(planned.out));
    QVERIFY2(planned.err.contains("cannot be written") && planned.err.contains("records wait in"),
             qPrintable(planned.err));
    // Its records wait for that journal, not for those the later tests sync.
    QVERIFY(QFile::remove(OutboxPath(JournalDataFolder(),
                                     ParseJournalUrl(m_postgres->url(database, "jsupervisor")))));
}

void TestJournal::reading_data()
{
    QTest::addColumn<QString>("journal"); // how it is left for the reader
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    QTest::newRow("none there: nothing made") << "missing" << 2 << "there is no file";
    QTest::newRow("older version, left as it is") << "version 1" << 0 << "6 records";
    QTest::newRow("read-only archive") << "read-only" << 0 << "6 records";
    QTest::newRow("read-only, being written") << "read-only, -wal" << 1 << "being written";
    QTest::newRow("damaged pages") << "damaged" << 1 << "malformed";
}

// History reads and never writes: no file or folder is made, no table migrated, an archive the
// user may not write is read as it is, and a read that fails ends in an error, never in a part
// of the list.
void TestJournal::reading()
{
    QFETCH(QString, journal);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    const QString folder = m_dir.filePath(QStringLiteral("reading-%1").arg(++m_databases));
    const QString path = folder + QStringLiteral("/j.sqlite");
    const QString url = "sqlite:" + path;
    const auto writable =
        qScopeGuard([&folder] { chmod(QFile::encodeName(folder).constData(), 0755); });
    if (journal != QLatin1String("missing")) {
        JournalStore writer(ParseJournalUrl(url));
        QVERIFY(writer.open(JournalAccess::Write, journal == QLatin1String("version 1") ? 1 : 2));
        QList<JournalRecord> records = fixture();
        for (int n = 6; journal == QLatin1String("damaged") && n < 3000; ++n)
            records << makeRecord(n);
        QVERIFY2(writer.write(records), qPrintable(writer.error()));
    }
    if (journal.startsWith(QLatin1String("read-only"))) {
        if (journal.endsWith(QLatin1String("-wal"))) {
            QFile wal(path + "-wal");
            QVERIFY(wal.open(QIODevice::WriteOnly));
        }
        QVERIFY(chmod(QFile::encodeName(path).constData(), 0444) == 0);
        QVERIFY(chmod(QFile::encodeName(folder).constData(), 0555) == 0);
    }
    if (journal == QLatin1String("damaged")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 pages = file.size() / 4096;
        for (qint64 page = pages / 3; page < 2 * pages / 3; page += 2) {
            file.seek(page * 4096);
            file.write(QByteArray(4096, '\xff'));
        }
    }
    const QStringList before = QDir(folder).entryList(QDir::Files);
    const CliRun run = runCliAsReader({"history", "--limit", "0", "--journal", url});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((run.out + run.err).contains(output), qPrintable(run.out + run.err));
    if (exitCode != 0)
        QCOMPARE(run.out, QString());
    QCOMPARE(QDir(folder).entryList(QDir::Files), before);
    QCOMPARE(QFileInfo::exists(m_dir.filePath(QStringLiteral("reading-%1").arg(m_databases))),
             journal != QLatin1String("missing"));
    if (journal == QLatin1String("version 1")) {
        JournalStore reader(ParseJournalUrl(url));
        QVERIFY(reader.open(JournalAccess::Read));
        QCOMPARE(reader.versionFound(), 1);
    }
}

void TestJournal::formats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("table: escaped, cut")
        << "table"
        << QStringList{"SN\\x00\\x01\\x1b[2J\\xe9\\xff", "2024-05-01 16:00:00 +08:00",
                       "1234567890123456789\u2026", "6 records"}
        << QStringList{"\x1b", QString(QChar(0))};
    // A spreadsheet shows the status texts in every language, runs no cell and gets the
    // module's bytes back by the byte rule.
    QTest::newRow("csv") << "csv"
                         << QStringList{"\ufeffid,time,source,",
                                        "\"Reader Card Error, \"\"no\"\"\"",
                                        "Asynchronous socket error 111.; line\\x0abreak",
                                        "SN\\x00\\x01\\x1b[2J\\xe9\\xff",
                                        "'=HYPERLINK(\"\"x\"\")",
                                        "\u8bfb\u5361\u6210\u529f",
                                        ",slot_after_8,slots_written\r\n",
                                        ",104,,a\\x00b,,,,,,,1 2\r\n",
                                        "\r\n"}
                         << QStringList{"\x1b", ",=HYPERLINK"};
    QTest::newRow("json") << "json" << QStringList{} << QStringList{};
}

void TestJournal::formats()
{
    QFETCH(QString, format);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QList<JournalRecord> records = fixture();
    records[1].card = QByteArray("1234567890123456789012345");
    records[3].slotsRead = {{1, "=HYPERLINK(\"x\")"}};
    records[4].status = QStringLiteral("\u8bfb\u5361\u6210\u529f");
    const QString text = format == "table" ? FormatHistoryTable(records)
                         : format == "csv" ? QString::fromUtf8(FormatHistoryCsv(records))
                                           : QString::fromUtf8(FormatHistoryJson(records));
    for (const QString &part : present)
        QVERIFY2(text.contains(part), qPrintable(part));
    for (const QString &part : absent)
        QVERIFY2(!text.contains(part), qPrintable(part));
    if (format != "json")
        return;
    const QJsonArray array = QJsonDocument::fromJson(text.toUtf8()).array();
    QCOMPARE(array.size(), records.size());
    const QJsonObject first = array.first().toObject();
    QCOMPARE(first.keys().join(' '),
             QStringLiteral("address card duration_ms errors id loop operation outcome serial "
                            "slots source station status time tool_version user version"));
    QCOMPARE(first["time"].toString(), QStringLiteral("2024-05-01T08:00:00.000Z"));
    QCOMPARE(first["serial"].toString().toLatin1(), kOddSerial);
    QVERIFY(first["card"].isNull());
    QCOMPARE(array[2]["loop"].toString(QStringLiteral("null")), QString());
    QCOMPARE(first["slots"][1]["data"].toString(), QString::fromLatin1("a\0b", 3));
    QCOMPARE(array[1]["errors"].toArray().size(), 2);
    QCOMPARE(array[4]["slots_written"].toArray(), (QJsonArray{1, 2}));
    QCOMPARE(array[2]["slots_written"].toArray(), QJsonArray());
    QCOMPARE(array[4]["slots_after"][0]["data"].toString(), QString::fromLatin1("a\0b", 3));
}

void TestJournal::choice_data()
{
    QTest::addColumn<QStringList>("given"); // option, environment, setting
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("url");

    QTest::newRow("option first") << QStringList{"sqlite:/a", "sqlite:/b", "sqlite:/c"}
                                  << "--journal"
                                  << "sqlite:/a";
    QTest::newRow("then the variable")
        << QStringList{"", "sqlite:/b", "sqlite:/c"} << "VELQA_JOURNAL"
        << "sqlite:/b";
    QTest::newRow("then the setting") << QStringList{"", "", "sqlite:/c"} << "setting"
                                      << "sqlite:/c";
}

void TestJournal::choice()
{
    QFETCH(QStringList, given);
    QFETCH(QString, origin);
    QFETCH(QString, url);
    QSettings(QSettings::NativeFormat, QSettings::SystemScope, "KAVRO", "LinkConfig")
        .setValue(JournalSettingKey, given[2]);
    if (!given[1].isEmpty())
        qputenv(JournalEnvironment, given[1].toUtf8());
    const JournalChoice choice = ChooseJournal(given[0]);
    qunsetenv(JournalEnvironment);
    QCOMPARE(choice.origin, origin);
    QCOMPARE(choice.url, url);
}

void TestJournal::cli_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output");

    QTest::newRow("history json") << QStringList{"history", "--json", "--operation", "scan"} << 0
                                  << "\"operation\": \"scan\"";
    QTest::newRow("history table, local times")
        << QStringList{"--journal",        "JOURNAL", "history",          "--since",
                       "2024-05-01 16:01", "--until", "2024-05-01T08:03Z"}
        << 0 << "Reader Card Error, \"no\"\n2 records\n";
    QTest::newRow("history csv") << QStringList{"history", "--csv", "--serial", "SN-5"} << 0
                                 << "\r\n";
    QTest::newRow("two formats") << QStringList{"history", "--csv", "--json"} << 2
                                 << "do not go together";
    QTest::newRow("history, serial as the table shows it")
        << QStringList{"history", "--serial", "SN\\x00\\x01\\x1b[2J\\xe9\\xff"} << 0
        << "1 record\n";
    QTest::newRow("sync, local journal") << QStringList{"sync"} << 0 << "Nothing to send";
    QTest::newRow("journal migrate") << QStringList{"journal", "migrate", "--journal", "FRESH"} << 0
                                     << "was made, at version 4.";
    QTest::newRow("no journal there") << QStringList{"history", "--journal", "sqlite:/proc/x/j"}
                                      << 2 << "there is no file /proc/x/j";
}

void TestJournal::cli()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    const QString url = freshUrl(QStringLiteral("sqlite"));
    JournalStore writer(ParseJournalUrl(url));
    QVERIFY(writer.open() && writer.write(fixture()));
    arguments.replaceInStrings(QStringLiteral("JOURNAL"), url);
    arguments.replaceInStrings(QStringLiteral("FRESH"), freshUrl(QStringLiteral("sqlite")));
    if (!arguments.contains(QStringLiteral("--journal")))
        arguments << QStringLiteral("--journal") << url;
    const CliRun run = runCli(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((run.out + run.err).contains(output), qPrintable(run.out + run.err));
}

void TestJournal::cliRun_data()
{
    QTest::addColumn<QStringList>("options"); // "URL": the fresh journal
    QTest::addColumn<QString>("environment");
    QTest::addColumn<int>("records");
    QTest::addColumn<QString>("message");

    QTest::newRow("--journal") << QStringList{"--journal", "URL"} << QString() << 4 << QString();
    QTest::newRow("from VELQA_JOURNAL") << QStringList{} << "URL" << 4 << QString();
    QTest::newRow("cannot be opened: parked")
        << QStringList{"--journal", "sqlite:/proc/velqa/j.sqlite"} << QString() << 0
        << "4 of this run's records were parked for sqlite:/proc/velqa/j.sqlite; 4 wait in ";
    QTest::newRow("--no-journal") << QStringList{"--no-journal"} << "URL" << 0 << QString();
    QTest::newRow("VELQA_JOURNAL=off") << QStringList{} << "off" << 0 << QString();
    // Port 1 on loopback: nothing listens there. A second line at the end says where they wait.
    QTest::newRow("server absent: parked")
        << QStringList{"--journal", "postgresql://postgres@127.0.0.1:1/j"} << QString() << 0
        << "4 of this run's records were parked for postgresql://postgres@127.0.0.1:1/j; 4 "
           "wait in ";
}

// A run of two modules records each one's scan and test; a journal that cannot be had costs one
// line on the error stream and changes no outcome or exit code.
void TestJournal::cliRun()
{
    QFETCH(QStringList, options);
    QFETCH(QString, environment);
    QFETCH(int, records);
    QFETCH(QString, message);
    const QString url = freshUrl(QStringLiteral("sqlite"));
    options.replaceInStrings(QStringLiteral("URL"), url);
    environment.replace(QStringLiteral("URL"), url);
    SimFleet fleet;
    QVERIFY2(fleet.listen(QHostAddress(QStringLiteral("127.0.16.1")), 2),
             qPrintable(fleet.errorString()));
    if (!environment.isEmpty())
        qputenv(JournalEnvironment, environment.toUtf8());
    const CliRun run =
        runCli(QStringList{"reader-test", "127.0.16.1-2", "--port", QString::number(fleet.port())} +
               options);
    qunsetenv(JournalEnvironment);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("2 modules: 2 succeeded"), qPrintable(run.out));
    if (message.isEmpty())
        QCOMPARE(run.err, QString());
    else
        QVERIFY2(run.err.startsWith("velqa-cli: ") &&
                     run.err.count('\n') == (message.contains("parked") ? 2 : 1) &&
                     run.err.contains(message),
                 qPrintable(run.err));

    const CliRun history = runCli({"history", "--json", "--journal", url});
    // None made when nothing was recorded; history makes none either.
    QCOMPARE(history.exitCode, records ? 0 : 2);
    QCOMPARE(QFile::exists(ParseJournalUrl(url).path), records > 0);
    const QJsonArray array = QJsonDocument::fromJson(history.out.toUtf8()).array();
    QStringList done;
    for (const QJsonValue &r : array) {
        const QString address = r["address"].toString();
        done << address + ' ' + r["operation"].toString() + ' ' + r["outcome"].toString();
        // The test's record is found by the serial number its scan read.
        QCOMPARE(r["serial"].toString().toLatin1(), SimFleet::serialFor(QHostAddress(address)));
        if (r["operation"] != QStringLiteral("scan"))
            QCOMPARE(r["card"].toString(), QStringLiteral("04172635"));
    }
    done.sort();
    const QStringList all{"127.0.16.1 reader-test success", "127.0.16.1 scan success",
                          "127.0.16.2 reader-test success", "127.0.16.2 scan success"};
    QCOMPARE(done, all.mid(0, records));
}

QTEST_GUILESS_MAIN(TestJournal)
#include "tst_journal.moc"
