#pragma once

#include <QStringList>

class Database;

// Brings a database up to the schema the stand-in serves: the minimal `auth`
// schema first, then every migration of backend/migrations not applied yet, in
// name order, each recorded in auth.applied_migrations. Safe to run from several
// processes at once (an advisory lock serialises them). Returns the names applied now.
namespace Migrations {
QStringList apply(Database& db);
}
