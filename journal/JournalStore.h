#pragma once

#include "JournalRecord.h"

#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

// Where a journal lives: "sqlite:PATH", or "postgresql://user[:password]@host[:port]/database".
struct JournalLocation
{
    enum class Kind { Invalid, Sqlite, Postgres };
    Kind kind = Kind::Invalid;
    QString path; // SQLite file
    QString host;
    int port = 5432;
    QString user;
    QString password;
    QString database;
    QString error; // why an invalid URL is invalid

    // The URL without its password, for messages.
    [[nodiscard]] QString display() const;
};

[[nodiscard]] JournalLocation ParseJournalUrl(const QString &url);

// The version the tool's migrations bring a journal to. Version 1 holds the records and their
// slots; version 2 adds the indexes the history filters use.
inline constexpr int JournalSchemaVersion = 2;

// Which records to read, newest first unless `oldestFirst`. A null serial and empty texts match
// everything; a limit of 0 reads all.
struct JournalFilter
{
    QByteArray serial;
    QString address;
    QString operation;
    QString outcome;
    QDateTime since;
    int limit = 100;
    bool oldestFirst = false;
};

// One connection to one journal, used only on the thread that opened it. Opening creates the
// tables, or migrates older ones, in one transaction.
class JournalStore
{
public:
    explicit JournalStore(const JournalLocation &location);
    ~JournalStore();
    JournalStore(const JournalStore &) = delete;
    JournalStore &operator=(const JournalStore &) = delete;

    // Connects and migrates up to `schemaVersion` (tests build older journals with it).
    bool open(int schemaVersion = JournalSchemaVersion);
    void close();
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] QString error() const { return m_error; }
    [[nodiscard]] const JournalLocation &location() const { return m_location; }

    // Writes the records in one transaction. A record whose id is already stored is left as it
    // is, so writing the same record twice keeps one copy.
    bool write(const QList<JournalRecord> &records);
    [[nodiscard]] std::optional<QList<JournalRecord>> read(const JournalFilter &filter);
    bool remove(const QList<QUuid> &ids);
    [[nodiscard]] std::optional<qint64> count();
    [[nodiscard]] std::optional<int> schemaVersion();

private:
    bool connect(int schemaVersion);
    bool exec(const QString &sql, const QString &what);
    bool fail(const QString &what, const QString &detail);
    bool migrate(int target);

    JournalLocation m_location;
    QString m_connection;
    bool m_open = false;
    QString m_error;
};

// Moves the outbox's records into the journal, oldest first, in batches: each batch is
// committed to the journal before it is deleted from the outbox, so a record interrupted
// between the two is written again and ignored as already there. Counts what it moved.
bool ForwardOutbox(JournalStore &outbox, JournalStore &journal, qint64 *forwarded);
