// A server built without PostgreSQL's client library: every postgresql:// address is refused when
// it is opened, with a message that says so. Nothing past the connection is ever reached, since no
// connection exists; those calls answer as libpq does for a null connection or result.
#include "server/store/postgres.h"

namespace {

char kNotBuilt[] =
    "este servidor se compiló sin PostgreSQL (libpq): use un archivo de base de datos o un "
    "servidor compilado con PostgreSQL";
char kEmpty[] = "";

}  // namespace

extern "C" {

struct pg_conn {};

PGconn* PQconnectdb(const char*) {
    return new pg_conn;
}
ConnStatusType PQstatus(const PGconn*) {
    return CONNECTION_BAD;
}
char* PQerrorMessage(const PGconn*) {
    return kNotBuilt;
}
void PQfinish(PGconn* conn) {
    delete conn;
}
PGresult* PQexec(PGconn*, const char*) {
    return nullptr;
}
PGresult* PQexecParams(PGconn*, const char*, int, const Oid*, const char* const*, const int*,
                       const int*, int) {
    return nullptr;
}
ExecStatusType PQresultStatus(const PGresult*) {
    return PGRES_FATAL_ERROR;
}
char* PQresultErrorMessage(const PGresult*) {
    return kNotBuilt;
}
char* PQresultErrorField(const PGresult*, int) {
    return nullptr;
}
int PQntuples(const PGresult*) {
    return 0;
}
int PQnfields(const PGresult*) {
    return 0;
}
int PQgetisnull(const PGresult*, int, int) {
    return 1;
}
char* PQgetvalue(const PGresult*, int, int) {
    return kEmpty;
}
void PQclear(PGresult*) {}
int PQputCopyData(PGconn*, const char*, int) {
    return -1;
}
int PQputCopyEnd(PGconn*, const char*) {
    return -1;
}
PGresult* PQgetResult(PGconn*) {
    return nullptr;
}
}
