#ifndef RECORDIDENTITY_H
#define RECORDIDENTITY_H

#include <QString>

class RecordTarget;

// Which record a database target is, as its connection resolves it, whether the server answers or
// not: for SQLite the file's absolute path; for PostgreSQL the server (the host address when one is
// given, else the host or Unix-socket folder), port, database and schema after libpq's precedence
// has been applied: the URL's own parameters first, then the service's (the URL's "service" or
// PGSERVICE, looked up in PGSERVICEFILE or ~/.pg_service.conf, then the system's pg_service.conf),
// then PGHOST, PGHOSTADDR, PGPORT, then libpq's defaults (the socket folder, 5432). Two servers
// never have one identity; the same one, reached by the same settings, always does. Any thread.
class RecordIdentity
{
public:
    static QString of(const RecordTarget &target);
    // The identity an earlier version of the station gave target's spool (from the URL's host and
    // port alone), when that one named only this record; empty when it could have named another
    // (the host, host address or port came from the environment or a service).
    static QString earlier(const RecordTarget &target);
};

#endif // RECORDIDENTITY_H
