#pragma once

#include "JournalRecord.h"
#include "SqlLink.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

// Where a journal lives: "sqlite:PATH", or
// "postgresql://user[:password]@host[:port]/database[?option=value&...]".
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
    // Passed on to the server, each value checked: sslmode, sslrootcert, connect_timeout,
    // application_name.
    QList<std::pair<QString, QString>> options;
    QString error; // why an invalid URL is invalid

    // The journal without its password or options: "sqlite:PATH", or
    // "postgresql://user@host:port/database" with the port written out. It names the journal in
    // messages and is its identity: two URLs with the same display are the same journal, however
    // their scheme or port was written.
    [[nodiscard]] QString display() const;
    // The URL to connect with again, options included, the password left out (a password is
    // never written to a file; ~/.pgpass holds it).
    [[nodiscard]] QString urlWithoutPassword() const;
};

[[nodiscard]] JournalLocation ParseJournalUrl(const QString &url);

// The version the tool's migrations bring a journal to. Version 1 holds the records and their
// slots; version 2 adds the indexes the history filters use; version 3 the slots written and the
// slots after of plan and apply records; version 4 the report's indexes (SQLite only).
inline constexpr int JournalSchemaVersion = 4;
// The first version with the slots of plan and apply records; an older journal is read without.
inline constexpr int JournalFleetSlotsVersion = 3;

// Which records to read, newest first unless `oldestFirst`: from `since` on and before `until`.
// A null serial, empty texts and invalid times match everything; a limit of 0 reads all.
struct JournalFilter
{
    QByteArray serial;
    QString address;
    QString operation;
    QString outcome;
    QDateTime since;
    QDateTime until;
    int limit = 100;
    bool oldestFirst = false;
};

enum class JournalAccess {
    // Writes records: a missing SQLite file is made; tables older than the tool's are migrated
    // when the role may (a SQLite file, a PostgreSQL owner).
    Write,
    // Reads only: nothing is made, migrated or changed; a read-only archive is read as it is.
    Read
};

// One connection to one journal, used only on the thread that opened it. Opening checks the
// journal's version with a query and migrates, in one transaction, only when the tables are older
// than the tool's.
class JournalStore
{
public:
    // `deadline` bounds every call to a server; the store's own when null.
    explicit JournalStore(const JournalLocation &location, const SqlDeadline *deadline = nullptr);
    ~JournalStore();
    JournalStore(const JournalStore &) = delete;
    JournalStore &operator=(const JournalStore &) = delete;

    // Connects; for writing, migrates up to `schemaVersion` when older (tests build older
    // journals with it).
    bool open(JournalAccess access = JournalAccess::Write,
              int schemaVersion = JournalSchemaVersion);
    void close();
    [[nodiscard]] bool isOpen() const { return m_link != nullptr; }
    [[nodiscard]] QString error() const { return m_error; }
    // The last error in the database's own words, without what was being done where.
    [[nodiscard]] QString detail() const { return m_detail; }
    [[nodiscard]] SqlTrouble trouble() const { return m_trouble; }
    [[nodiscard]] const JournalLocation &location() const { return m_location; }
    // The version the journal had when it was opened (0: it had no tables), and whether this
    // open migrated it.
    [[nodiscard]] int versionFound() const { return m_versionFound; }
    [[nodiscard]] bool migrated() const { return m_migrated; }

    // Writes the records in one transaction. A record whose id is already stored is left as it
    // is, so writing the same record twice keeps one copy; `added` counts those this call added.
    bool write(const QList<JournalRecord> &records, qint64 *added = nullptr);
    [[nodiscard]] std::optional<QList<JournalRecord>> read(const JournalFilter &filter);
    // Runs a query of the caller's own on the open journal, such as a report's aggregates; the
    // rows go to `rows` when given. Its error reads "cannot read the journal URL: ...".
    bool query(const QString &sql, const QVariantList &params = {}, QList<SqlRow> *rows = nullptr);
    bool remove(const QList<QUuid> &ids);
    [[nodiscard]] std::optional<qint64> count();
    [[nodiscard]] std::optional<int> schemaVersion();

    // An outbox is a SQLite journal of its own that names the journal its records wait for.
    [[nodiscard]] std::optional<QString> outboxFor();
    bool setOutboxFor(const QString &journal);

private:
    bool connect(JournalAccess access);
    bool exec(const QString &sql, const QString &what, const QVariantList &params = {},
              QList<SqlRow> *rows = nullptr);
    bool fail(const QString &what, const QString &detail, SqlTrouble trouble);
    bool begin(const QString &what);
    // Ends a failed transaction, keeping the error that failed it; false.
    bool rollBack();
    std::optional<int> versionOnDisk();
    bool migrate(int from, int target);
    // The version of `target`'s steps that this kind of store takes.
    [[nodiscard]] int versionNeeded(int target) const;

    JournalLocation m_location;
    SqlDeadline m_ownDeadline;
    const SqlDeadline *m_deadline;
    std::unique_ptr<SqlLink> m_link;
    QString m_error;
    QString m_detail;
    SqlTrouble m_trouble = SqlTrouble::None;
    int m_versionFound = 0;
    // The version of the tables as they are now, which decides what is written and read.
    int m_version = 0;
    bool m_migrated = false;
};

// Moves the outbox's records into the journal, oldest first, in batches: each batch is
// committed to the journal before it is deleted from the outbox, so a record interrupted
// between the two is written again and ignored as already there. `added` counts the records
// this call added to the journal (a concurrent sync's are not counted twice).
bool ForwardOutbox(JournalStore &outbox, JournalStore &journal, qint64 *added);
