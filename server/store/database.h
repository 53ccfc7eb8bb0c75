#pragma once
// A thin layer over the store: statements with bound parameters only, and a pool of connections so
// that request threads read in parallel. Every value that comes from outside is bound, never
// pasted into SQL text. Two stores speak through it: an SQLite file (the embedded default) and a
// PostgreSQL database named by a postgresql:// address, shared by several servers. The SQL is
// SQLite's; for PostgreSQL the layer numbers the parameters, serialises writers as SQLite does and
// maps its errors onto SQLite's codes, so the callers are the same for both.

#include <sqlite3.h>

#include <any>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/store/postgres.h"

namespace server {

// A failed SQLite call. code() is the SQLite result code (SQLITE_CONSTRAINT, SQLITE_READONLY, ...).
class SqlError : public std::runtime_error {
public:
    SqlError(int code, int extendedCode, const std::string& what)
        : std::runtime_error(what), m_code(code), m_extended(extendedCode) {}
    int code() const { return m_code; }
    int extendedCode() const { return m_extended; }

private:
    int m_code;
    int m_extended;
};

// A postgresql:// (or postgres://) address rather than a file name.
bool isPostgresAddress(std::string_view where);
// A database file name or address as logs and messages may show it: without a password.
std::string shownAddress(const std::string& where);

class Statement final {
public:
    Statement(sqlite3* db, std::string_view sql);
    Statement(PGconn* db, std::string_view sql, std::int64_t* writes);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;

    // Parameters are 1-based, as in SQLite.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, std::int64_t{value}); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view text);
    Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
    Statement& bindNull(int index);

    // Advances to the next row; false when done. Raises SqlError on failure.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::optional<double> optReal(int column) const;
    std::optional<std::int64_t> optInteger(int column) const;

private:
    const char* pgValue(int column) const;

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_stmt = nullptr;
    // PostgreSQL: the statement runs when first stepped, with its parameters as text.
    PGconn* m_pg = nullptr;
    std::string m_sql;
    std::vector<std::optional<std::string>> m_params;
    PGresult* m_result = nullptr;
    int m_row = -1;
    std::int64_t* m_writes = nullptr;
};

class Database;

// A statement a connection prepared once and lends again; reset (bindings cleared, its read
// transaction ended) when the borrower is done with it.
class CachedStatement final {
public:
    explicit CachedStatement(Statement& s) : m_s(&s) {}
    ~CachedStatement() { m_s->reset(); }
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    Statement* operator->() { return m_s; }
    Statement& operator*() { return *m_s; }

private:
    Statement* m_s;
};

class Connection final {
public:
    // Opens an existing database file (never creates one), or a PostgreSQL database by its
    // address. readOnly opens it read-only.
    Connection(const std::string& path, bool readOnly);
    // Creates (or truncates) a database file for writing: the builder and the tests. For a
    // PostgreSQL address, connects to that (existing) database: the builder replaces its tables.
    static std::unique_ptr<Connection> create(const std::string& path);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    Statement prepare(std::string_view sql) {
        return m_pg != nullptr ? Statement(m_pg, sql, &m_writes) : Statement(m_db, sql);
    }
    bool postgres() const { return m_pg != nullptr; }
    // The statement of that SQL text, prepared on first use and kept for the connection's life.
    CachedStatement cached(std::string_view sql);
    void exec(const std::string& sql);  // constant SQL text only (schema, pragmas, transactions)
    bool readOnly() const;
    sqlite3* handle() const { return m_db; }
    // Writes this connection made (rows for SQLite, statements for PostgreSQL): a change tells
    // that it wrote, nothing more.
    std::int64_t totalWrites() const {
        return m_pg != nullptr ? m_writes : sqlite3_total_changes64(m_db);
    }

    // The database whose pool lent this connection (nullptr for one opened on its own).
    Database* owner() const { return m_owner; }
    // The owner's data generation as this connection's request sees it: asked once per lease,
    // and again after this connection wrote; it only grows. 0 without an owner.
    std::uint64_t generation();

    // What a layer above keeps alive for the length of this connection's lease (the planner's
    // generation of its cache), so that a request takes it once rather than on every look; let
    // go when the connection goes back to its pool. Only the owner's attachment uses it.
    std::vector<std::shared_ptr<void>>& leaseHeld() { return m_leaseHeld; }

private:
    friend class Database;
    friend void copyTables(Connection&, Connection&);
    explicit Connection(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
    PGconn* m_pg = nullptr;
    bool m_pgReadOnly = false;
    std::int64_t m_writes = 0;
    Database* m_owner = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> m_cached;
    bool m_generationKnown = false;
    std::uint64_t m_generation = 0;
    std::int64_t m_changesAtGeneration = 0;
    std::vector<std::shared_ptr<void>> m_leaseHeld;
};

// The schema version this server writes and understands (METADATOS 'esquema'); an older
// database is brought up to it when the server opens it for writing.
int schemaVersion();

// After the schema of a new database: what the store needs beside the tables. PostgreSQL counts
// every writing statement in CAMBIOS (statement triggers on each table), which tells servers
// that the data changed; SQLite has its own data_version. Both count the writes to CLIMA in
// METADATOS 'cambios_clima', which tells a server whether the weather it holds is still current.
void prepareStore(Connection& c);

// Every row of an SQLite database into the same (empty) tables of a PostgreSQL one, in bulk
// (COPY), tables in the order they were created so that references find their rows.
void copyTables(Connection& sqliteSource, Connection& postgres);

// Several connections to one database (file or PostgreSQL), lent to one thread at a time.
class Database final {
public:
    // Opens the file and checks that it is a planning database; raises std::runtime_error with a
    // Spanish message naming the file otherwise. A file that cannot be written is opened read-only.
    explicit Database(std::string path, std::size_t maxConnections = 16);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    class Lease final {
    public:
        Lease(Database& db, std::unique_ptr<Connection> c) : m_db(&db), m_conn(std::move(c)) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease(Lease&& other) noexcept : m_db(other.m_db), m_conn(std::move(other.m_conn)) {}
        Lease& operator=(Lease&&) = delete;
        Connection& operator*() { return *m_conn; }
        Connection* operator->() { return m_conn.get(); }

    private:
        Database* m_db;
        std::unique_ptr<Connection> m_conn;
    };

    Lease acquire();
    bool readOnly() const { return m_readOnly; }
    const std::string& path() const { return m_path; }
    // The store answers over the network (PostgreSQL): every call on it waits for a round trip.
    bool remote() const { return isPostgresAddress(m_path); }

    // A number that only grows, and grows when the data changed: at once for a commit through
    // this pool; for one by another process (or another pool on the same file), by the next
    // request after it that comes 1 ms after the last look (SQLite: PRAGMA data_version on a
    // connection that never writes), or as soon as PostgreSQL tells of it (LISTEN/NOTIFY on a
    // thread of its own). `c` is the asking request's connection: PostgreSQL without a listener
    // asks on it.
    std::uint64_t generation(Connection& c);
    // PostgreSQL: a thread of this database is listening for the store's notices of change.
    bool toldOfChanges() const { return m_listening.load(std::memory_order_acquire); }
    // The number as the last look left it, without looking: for a connection that has just seen
    // that nothing changed since its own last look, which came after that one.
    std::uint64_t currentGeneration() const { return m_generation.load(std::memory_order_acquire); }

    // One object of type T per database (built on first use), for what a layer above caches
    // beside it (the planner's catalogue and weather). One type per database: asking for another
    // raises std::bad_any_cast.
    // Built once; every later call only reads it, without a lock, since every request asks.
    template <class T>
    T& attachment() {
        std::call_once(m_attachOnce, [this] { m_attachment = std::make_shared<T>(); });
        return *std::any_cast<std::shared_ptr<T>&>(m_attachment);
    }

private:
    friend class Connection;
    void release(std::unique_ptr<Connection> c);
    std::unique_ptr<Connection> openOne();
    void openPostgres();

    std::string m_path;
    bool m_readOnly = false;
    std::size_t m_max;
    std::size_t m_open = 0;
    std::vector<std::unique_ptr<Connection>> m_free;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // A connection set aside for each of a few threads (the event loops serve a request from
    // start to end on one thread), taken and given back by one atomic exchange, so that requests
    // on different loops never meet on the pool's lock; the pool is used when a thread's slot
    // is empty. Threads beyond the slots share them, which costs only the fall-back.
    static constexpr std::size_t kSlots = 16;
    struct alignas(64) Slot {
        std::atomic<Connection*> connection{nullptr};  // owned while it is here
    };
    std::array<Slot, kSlots> m_slots;
    std::atomic<int> m_waiting{0};  // requests waiting for a connection
    Slot& slotOfThisThread();
    std::unique_ptr<Connection> takeFromSlots();

    void look();   // the watcher's data_version, under m_watchMutex
    void wrote();  // a connection of this pool wrote
    void startListening();
    void stopListening();
    void listen();
    int waitFor(int socket, int timeoutMs);

    std::unique_ptr<Connection> m_watcher;
    std::mutex m_watchMutex;
    std::int64_t m_dataVersion = -1;  // the watcher's at its last look (PostgreSQL: CAMBIOS.N)
    std::atomic<std::uint64_t> m_generation{1};
    std::atomic<std::int64_t> m_lastLook{0};  // steady clock, ns
    std::thread m_listener;
    std::atomic<bool> m_listening{false};
    std::atomic<bool> m_stop{false};
    std::array<int, 2> m_wake{-1, -1};  // the listener's wake-up pipe

    std::once_flag m_attachOnce;
    std::any m_attachment;  // a std::shared_ptr<T>
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless commit() ran.
class Transaction final {
public:
    explicit Transaction(Connection& c);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();
    void rollback();

private:
    Connection& m_conn;
    bool m_done = false;
};

}  // namespace server
