// libpq, loaded when a run first names a server rather than linked: the shared libraries
// behind it (TLS, Kerberos, LDAP, their own) would cost every run, server or none, some
// 3 ms of start-up, more than a small file's whole scan.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace zorvane::catalog {

// The functions of libpq the catalogue calls, with libpq-fe.h's own types.
struct libpq_functions {
    decltype(&PQconnectdb) connectdb = nullptr;
    decltype(&PQstatus) status = nullptr;
    decltype(&PQerrorMessage) error_message = nullptr;
    decltype(&PQfinish) finish = nullptr;
    decltype(&PQpass) pass = nullptr;
    decltype(&PQconninfo) conninfo = nullptr;
    decltype(&PQconninfoFree) conninfo_free = nullptr;
    decltype(&PQsetNoticeProcessor) set_notice_processor = nullptr;
    decltype(&PQexec) exec = nullptr;
    decltype(&PQprepare) prepare = nullptr;
    decltype(&PQexecPrepared) exec_prepared = nullptr;
    decltype(&PQresultStatus) result_status = nullptr;
    decltype(&PQresultErrorField) result_error_field = nullptr;
    decltype(&PQclear) clear = nullptr;
    decltype(&PQtransactionStatus) transaction_status = nullptr;
    decltype(&PQnfields) nfields = nullptr;
    decltype(&PQntuples) ntuples = nullptr;
    decltype(&PQgetisnull) getisnull = nullptr;
    decltype(&PQgetvalue) getvalue = nullptr;
    decltype(&PQgetlength) getlength = nullptr;
};

// The system's libpq (its soname, libpq.so.5), kept loaded to the end of the process; false,
// with the reason, when it is not installed or lacks one of them.
bool load_libpq(libpq_functions& into, std::string& error);

}  // namespace zorvane::catalog
