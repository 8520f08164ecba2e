// The hive's keys and values: creating, listing, reading, writing and
// deleting them under the hive's lock.
#include "platform/Hive.h"

#include "platform/HiveSql.h"

using namespace hive_sql;

// ---------------------------------------------------------------- helpers

QString THive::NormaliseKey(const QString& path) {
    // Splits on backslashes, drops the empty pieces and joins the rest with single backslashes, so
    // "\Software\A\\B\" becomes "Software\A\B". Both "" and "\" become the empty path, which names
    // the top key. The case of each part is kept as written.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts).join(QLatin1Char('\\'));
}

QString THive::LastError() const {
    std::lock_guard guard(FLock);
    return FLastError;
}

// Callers already hold FLock. When the database is open, the connection's current SQLite message
// is appended after ": ", so it describes the last SQLite call made before this one. With no
// database, only the given text is kept.
void THive::SetError(const QString& what) {
    FLastError = FDb ? what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(FDb.get())) : what;
}

// The caller must hold FLock and have FDb open. The keys column compares without ASCII case, so
// "software\a" finds "Software\A". A statement that fails to prepare reads as "no such key".
bool THive::KeyExistsLocked(const QString& normalised) {
    TStmt stmt = Prepare(FDb.get(), "SELECT 1 FROM keys WHERE path = ?1");
    if (!stmt)
        return false;
    BindText(stmt.get(), 1, normalised);
    return sqlite3_step(stmt.get()) == SQLITE_ROW;
}

// The caller must hold FLock and run this inside a write transaction, so that a partial result can
// be undone. For "A\B\C" the one statement runs three times, for "A", "A\B" and "A\B\C". INSERT OR
// IGNORE leaves untouched any row that already matches without case. An empty path inserts nothing
// and returns true.
bool THive::CreateKeyLocked(const QString& normalised) {
    TStmt stmt = Prepare(FDb.get(), "INSERT OR IGNORE INTO keys(path) VALUES(?1)");
    if (!stmt)
        return false;
    // Every parent first, each keeping the case it was first written with.
    const QStringList parts = normalised.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    QString path;
    for (const QString& part : parts) {
        if (!path.isEmpty())
            path += QLatin1Char('\\');
        path += part;
        // A statement that has run to SQLITE_DONE must be reset before it can be bound and stepped
        // again.
        sqlite3_reset(stmt.get());
        BindText(stmt.get(), 1, path);
        // Stopping at the first failure leaves the earlier inserts to the caller's transaction,
        // which rolls them back unless it is committed.
        if (sqlite3_step(stmt.get()) != SQLITE_DONE)
            return false;
    }
    return true;
}

// ---------------------------------------------------------------- keys

bool THive::KeyExists(const QString& key) {
    std::lock_guard guard(FLock);
    return FDb && KeyExistsLocked(NormaliseKey(key));
}

// Returns true at once when the key already exists, without opening a transaction. Otherwise it
// makes at most two rounds: after a failed first round, KeepInMemoryWhenBusyLocked gets the SQLite
// code and may allow a second round. Round 1 always breaks.
bool THive::CreateKey(const QString& key) {
    std::lock_guard guard(FLock);
    SavePendingLocked(false);
    if (!FDb) {
        FLastError = QStringLiteral("The settings file is not open");
        return false;
    }
    const QString normalised = NormaliseKey(key);
    if (KeyExistsLocked(normalised))
        return true;
    for (int round = 0;; ++round) {
        int failure = SQLITE_OK;
        {
            // The inner block ends the transaction, rolling it back unless committed, before
            // KeepInMemoryWhenBusyLocked runs and before the next round begins its own.
            TWriteTransaction tx(FDb.get());
            if (tx.Active() && CreateKeyLocked(normalised) && tx.Commit())
                return true;
            // Read while the transaction is still open, before its destructor issues ROLLBACK.
            failure = sqlite3_errcode(FDb.get());
        }
        // Held by another program: once more, in memory.
        if (round > 0 || !KeepInMemoryWhenBusyLocked(failure))
            break;
    }
    SetError(QStringLiteral("Cannot create the key %1").arg(key));
    return false;
}

// Removes the key, every key below it and all their values in one write transaction. A key that
// does not exist deletes nothing and still returns true.
bool THive::DeleteKey(const QString& key) {
    std::lock_guard guard(FLock);
    SavePendingLocked(false);
    if (!FDb) {
        FLastError = QStringLiteral("The settings file is not open");
        return false;
    }
    const QString normalised = NormaliseKey(key);
    // Keys such as "" or "\" normalise to the empty path of the top key and are refused before any
    // statement runs.
    if (normalised.isEmpty()) {
        FLastError = QStringLiteral("The top of the hive cannot be deleted");
        return false;
    }
    TWriteTransaction tx(FDb.get());
    // The character after the key must be a backslash: for "A\B" this removes "A\B" and "a\b\C"
    // but leaves "A\BC". length counts characters, as substr does.
    TStmt keys = Prepare(FDb.get(),
                         "DELETE FROM keys WHERE path = ?1 OR"
                         " (length(path) > length(?1) AND substr(path, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE)");
    TStmt vals = Prepare(FDb.get(),
                         "DELETE FROM vals WHERE key = ?1 OR"
                         " (length(key) > length(?1) AND substr(key, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE)");
    bool ok = tx.Active() && keys && vals;
    if (ok) {
        BindText(keys.get(), 1, normalised);
        BindText(vals.get(), 1, normalised);
        // Values go first; if that step fails, the keys step is skipped by the &&. Both run in the
        // one transaction, so a failure leaves neither applied.
        ok = sqlite3_step(vals.get()) == SQLITE_DONE && sqlite3_step(keys.get()) == SQLITE_DONE;
    }
    if (!ok || !tx.Commit()) {
        SetError(QStringLiteral("Cannot delete the key %1").arg(key));
        return false;
    }
    return true;
}

// Returns only direct children, in their stored case and ordered without case. A missing key or a
// closed hive gives an empty list.
QStringList THive::SubKeyNames(const QString& key) {
    std::lock_guard guard(FLock);
    QStringList names;
    if (!FDb)
        return names;
    const QString normalised = NormaliseKey(key);
    TStmt stmt;
    // The top key has no prefix, so its children are the non-empty paths that contain no
    // backslash.
    if (normalised.isEmpty()) {
        stmt = Prepare(FDb.get(), "SELECT path FROM keys WHERE path <> '' AND instr(path, '\\') = 0"
                                  " ORDER BY path COLLATE NOCASE");
    } else {
        // For key "A", the rows "A\B", "A\B\C" and "a\D" give "B" and "D". The path must start
        // with "A\" in any case and be longer than that prefix, and the rest must hold no further
        // backslash.
        stmt = Prepare(FDb.get(),
                       "SELECT substr(path, length(?1) + 2) AS child FROM keys"
                       " WHERE length(path) > length(?1) + 1"
                       " AND substr(path, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE"
                       " AND instr(substr(path, length(?1) + 2), '\\') = 0"
                       " ORDER BY child COLLATE NOCASE");
        if (stmt)
            BindText(stmt.get(), 1, normalised);
    }
    if (!stmt)
        return names;
    // Reading stops at the first result that is not a row, so a step error returns the names
    // gathered so far.
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        names << ColumnText(stmt.get(), 0);
    return names;
}

// ---------------------------------------------------------------- values

std::optional<THiveValue> THive::ReadValue(const QString& key, const QString& name) {
    // The key is normalised; the name is used as given, and both columns compare without case. A
    // closed hive, a failed prepare or no matching row all give nullopt.
    std::lock_guard guard(FLock);
    if (!FDb)
        return std::nullopt;
    TStmt stmt = Prepare(FDb.get(), "SELECT type, data FROM vals WHERE key = ?1 AND name = ?2");
    if (!stmt)
        return std::nullopt;
    BindText(stmt.get(), 1, NormaliseKey(key));
    BindText(stmt.get(), 2, name);
    if (sqlite3_step(stmt.get()) != SQLITE_ROW)
        return std::nullopt;
    THiveValue value;
    value.Type = THiveValueType(sqlite3_column_int(stmt.get(), 0));
    const void* data = sqlite3_column_blob(stmt.get(), 1);
    const int size = sqlite3_column_bytes(stmt.get(), 1);
    // SQLite returns a null pointer for a zero-length blob, so an empty value keeps Data empty
    // instead of copying from null.
    if (data && size > 0)
        value.Data = QByteArray(static_cast<const char*>(data), size);
    return value;
}

bool THive::ValueExists(const QString& key, const QString& name) { return ReadValue(key, name).has_value(); }

// Creates the key and its parents, then inserts or replaces the value, all in one write
// transaction, so a failed write adds no key either. As in CreateKey, a second round runs only
// when KeepInMemoryWhenBusyLocked accepts the first round's code.
bool THive::WriteValue(const QString& key, const QString& name, THiveValueType type, const QByteArray& data) {
    std::lock_guard guard(FLock);
    SavePendingLocked(false);
    if (!FDb) {
        FLastError = QStringLiteral("The settings file is not open");
        return false;
    }
    const QString normalised = NormaliseKey(key);
    for (int round = 0;; ++round) {
        int failure = SQLITE_OK;
        {
            TWriteTransaction tx(FDb.get());
            // Taken right after BEGIN, so when BEGIN itself fails this is the code handed on.
            failure = sqlite3_errcode(FDb.get());
            TStmt stmt = Prepare(FDb.get(), UpsertValueSql);
            bool ok = tx.Active() && stmt && CreateKeyLocked(normalised);
            if (ok) {
                BindText(stmt.get(), 1, normalised);
                BindText(stmt.get(), 2, name);
                sqlite3_bind_int(stmt.get(), 3, int(type));
                BindData(stmt.get(), 4, type, data);
                ok = sqlite3_step(stmt.get()) == SQLITE_DONE;
            }
            // Finalised before COMMIT or the destructor's ROLLBACK, so no statement of this round
            // stays open on the connection.
            stmt.reset();
            if (ok && tx.Commit())
                return true;
            // When the transaction began, including the case where only COMMIT failed, the newer
            // code replaces the BEGIN one. When BEGIN failed, ok is false and the code from BEGIN
            // stays.
            if (tx.Active() || ok)
                failure = sqlite3_errcode(FDb.get());
        }
        // Held by another program: once more, in memory.
        if (round > 0 || !KeepInMemoryWhenBusyLocked(failure))
            break;
    }
    SetError(QStringLiteral("Cannot write the value %1 of %2").arg(name, key));
    return false;
}

// Runs as one statement with no explicit transaction and no retry round. Deleting a value that is
// absent still ends in SQLITE_DONE and returns true.
bool THive::DeleteValue(const QString& key, const QString& name) {
    std::lock_guard guard(FLock);
    SavePendingLocked(false);
    if (!FDb) {
        FLastError = QStringLiteral("The settings file is not open");
        return false;
    }
    TStmt stmt = Prepare(FDb.get(), "DELETE FROM vals WHERE key = ?1 AND name = ?2");
    if (!stmt) {
        SetError(QStringLiteral("Cannot delete the value %1 of %2").arg(name, key));
        return false;
    }
    BindText(stmt.get(), 1, NormaliseKey(key));
    BindText(stmt.get(), 2, name);
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        SetError(QStringLiteral("Cannot delete the value %1 of %2").arg(name, key));
        return false;
    }
    return true;
}

QStringList THive::ValueNames(const QString& key) {
    std::lock_guard guard(FLock);
    QStringList names;
    if (!FDb)
        return names;
    TStmt stmt = Prepare(FDb.get(), "SELECT name FROM vals WHERE key = ?1 ORDER BY name COLLATE NOCASE");
    if (!stmt)
        return names;
    BindText(stmt.get(), 1, NormaliseKey(key));
    while (sqlite3_step(stmt.get()) == SQLITE_ROW)
        names << ColumnText(stmt.get(), 0);
    return names;
}

// Only Text and ExpandText values are read; a missing value, or one of another type, gives
// nullopt. Bytes from the first NUL on are dropped, so "abc\0xyz" reads as "abc".
std::optional<QString> THive::ReadText(const QString& key, const QString& name) {
    const auto value = ReadValue(key, name);
    if (!value || (value->Type != THiveValueType::Text && value->Type != THiveValueType::ExpandText))
        return std::nullopt;
    const qsizetype nul = value->Data.indexOf('\0');
    return QString::fromUtf8(nul < 0 ? value->Data : value->Data.left(nul));
}

// Stores the text as UTF-8 with no trailing NUL, so ReadText gives it back unchanged.
bool THive::WriteText(const QString& key, const QString& name, const QString& text) {
    return WriteValue(key, name, THiveValueType::Text, text.toUtf8());
}
