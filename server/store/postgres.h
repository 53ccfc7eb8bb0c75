#pragma once
// PostgreSQL's client library where the build has it (TOVENAL_POSTGRES, set by CMake when libpq is
// found). Without it (the Windows cross build: Debian ships no libpq for mingw) the same calls are
// declared here and answered by server/store/nopostgres.cpp, which refuses every connection with a
// message that says why; the file store is unaffected.

#if TOVENAL_POSTGRES
#include <libpq-fe.h>
#else

extern "C" {

using Oid = unsigned int;
struct pg_conn;
struct pg_result;
using PGconn = pg_conn;
using PGresult = pg_result;

enum ConnStatusType { CONNECTION_OK, CONNECTION_BAD };
enum ExecStatusType {
    PGRES_EMPTY_QUERY,
    PGRES_COMMAND_OK,
    PGRES_TUPLES_OK,
    PGRES_COPY_OUT,
    PGRES_COPY_IN,
    PGRES_FATAL_ERROR
};
constexpr int PG_DIAG_SQLSTATE = 'C';

PGconn* PQconnectdb(const char* conninfo);
ConnStatusType PQstatus(const PGconn* conn);
char* PQerrorMessage(const PGconn* conn);
void PQfinish(PGconn* conn);
PGresult* PQexec(PGconn* conn, const char* query);
PGresult* PQexecParams(PGconn* conn, const char* command, int nParams, const Oid* paramTypes,
                       const char* const* paramValues, const int* paramLengths,
                       const int* paramFormats, int resultFormat);
ExecStatusType PQresultStatus(const PGresult* res);
char* PQresultErrorMessage(const PGresult* res);
char* PQresultErrorField(const PGresult* res, int fieldcode);
int PQntuples(const PGresult* res);
int PQnfields(const PGresult* res);
int PQgetisnull(const PGresult* res, int tup_num, int field_num);
char* PQgetvalue(const PGresult* res, int tup_num, int field_num);
void PQclear(PGresult* res);
int PQputCopyData(PGconn* conn, const char* buffer, int nbytes);
int PQputCopyEnd(PGconn* conn, const char* errormsg);
PGresult* PQgetResult(PGconn* conn);
}

#endif
