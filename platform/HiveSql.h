// SQLite pieces shared by the hive's files: statements, bindings, the
// schema and a write transaction that rolls back unless committed.
#pragma once

#include "platform/Hive.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <sqlite3.h>

namespace hive_sql {

struct TStmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using TStmt = std::unique_ptr<sqlite3_stmt, TStmtFinalizer>;

inline TStmt Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        sqlite3_finalize(raw);
        return nullptr;
    }
    return TStmt(raw);
}

inline void BindText(sqlite3_stmt* stmt, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(stmt, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

inline void BindData(sqlite3_stmt* stmt, int index, THiveValueType type, const QByteArray& data) {
    // Text values go in as SQLite text so that the sqlite3 shell shows them
    // readably; everything else as a blob. An empty QByteArray has no data
    // pointer and would bind as NULL, hence the explicit empty forms.
    if (type == THiveValueType::Text || type == THiveValueType::ExpandText)
        sqlite3_bind_text(stmt, index, data.isEmpty() ? "" : data.constData(), int(data.size()), SQLITE_TRANSIENT);
    else if (data.isEmpty())
        sqlite3_bind_zeroblob(stmt, index, 0);
    else
        sqlite3_bind_blob(stmt, index, data.constData(), int(data.size()), SQLITE_TRANSIENT);
}

inline QString ColumnText(sqlite3_stmt* stmt, int column) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
    return text ? QString::fromUtf8(text, sqlite3_column_bytes(stmt, column)) : QString();
}

inline bool IsBrokenFile(int rc) {
    rc &= 0xff;
    return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT || rc == SQLITE_FORMAT;
}

inline const char* const SchemaSql =
    "CREATE TABLE IF NOT EXISTS keys(path TEXT PRIMARY KEY COLLATE NOCASE) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS vals(key TEXT NOT NULL COLLATE NOCASE, name TEXT NOT NULL COLLATE NOCASE,"
    " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO keys(path) VALUES('');";

// Writes a value; the name keeps the case it was first written with, type
// and data change.
inline const char* const UpsertValueSql =
    "INSERT INTO vals(key, name, type, data) VALUES(?1, ?2, ?3, ?4)"
    " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data";

// Holds a write transaction; rolls back unless committed.
class TWriteTransaction {
public:
    explicit TWriteTransaction(sqlite3* db) : FDb(db) {
        FActive = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~TWriteTransaction() {
        if (FActive)
            sqlite3_exec(FDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool Active() const { return FActive; }
    bool Commit() {
        if (!FActive)
            return false;
        if (sqlite3_exec(FDb, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
            return false;  // the destructor rolls back what is left
        FActive = false;
        return true;
    }

private:
    sqlite3* FDb;
    bool FActive = false;
};

}  // namespace hive_sql
