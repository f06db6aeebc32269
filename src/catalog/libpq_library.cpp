/*
 * Opens the system's PostgreSQL client library at run time and fills a table of function pointers,
 * so that callers reach libpq through the table instead of by linking. The library is opened
 * first, then each function is looked up by name into a local table. The caller's table is written
 * only once every lookup has succeeded.
 */
#include "catalog/libpq_library.h"

#include <dlfcn.h>

namespace zorvane::catalog {
namespace {

constexpr const char* soname = "libpq.so.5";

template <typename Function>
bool find(void* library, const char* name, Function& into, std::string& missing) {
    // POSIX gives a function's address as a data pointer; this is its documented way back.
    void* const found = ::dlsym(library, name);
    if (found == nullptr) {
        missing = name;
        return false;
    }
    into = reinterpret_cast<Function>(found);
    return true;
}

}  // namespace

bool load_libpq(libpq_functions& into, std::string& error) {
    // Never unloaded: what libpq and its libraries set up stays theirs until the end.
    void* const library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    // RTLD_NOW resolves the library's symbols during dlopen, so one that cannot be resolved fails
    // here and not in the middle of a run.
    if (library == nullptr) {
        // Read once and kept: dlerror clears its message when it is called, so a second call would
        // give null.
        const char* why = ::dlerror();
        error = std::string("the PostgreSQL client library ") + soname + " cannot be loaded" +
                (why != nullptr ? std::string(" (") + why + ")" : std::string());
        return false;
    }
    std::string missing;
    libpq_functions f;
    // The && chain stops at the first function not found, so missing names that one.
    const bool all = find(library, "PQconnectdb", f.connectdb, missing) &&
                     find(library, "PQstatus", f.status, missing) &&
                     find(library, "PQerrorMessage", f.error_message, missing) &&
                     find(library, "PQfinish", f.finish, missing) &&
                     find(library, "PQpass", f.pass, missing) &&
                     find(library, "PQconninfo", f.conninfo, missing) &&
                     find(library, "PQconninfoFree", f.conninfo_free, missing) &&
                     find(library, "PQsetNoticeProcessor", f.set_notice_processor, missing) &&
                     find(library, "PQexec", f.exec, missing) &&
                     find(library, "PQprepare", f.prepare, missing) &&
                     find(library, "PQexecPrepared", f.exec_prepared, missing) &&
                     find(library, "PQresultStatus", f.result_status, missing) &&
                     find(library, "PQresultErrorField", f.result_error_field, missing) &&
                     find(library, "PQclear", f.clear, missing) &&
                     find(library, "PQtransactionStatus", f.transaction_status, missing) &&
                     find(library, "PQnfields", f.nfields, missing) &&
                     find(library, "PQntuples", f.ntuples, missing) &&
                     find(library, "PQgetisnull", f.getisnull, missing) &&
                     find(library, "PQgetvalue", f.getvalue, missing) &&
                     find(library, "PQgetlength", f.getlength, missing);
    // The handle is dropped, not closed: RTLD_NODELETE keeps the library whatever happens.
    if (!all) {
        error = std::string("the PostgreSQL client library ") + soname + " has no " + missing;
        return false;
    }
    into = f;
    return true;
}

}  // namespace zorvane::catalog
