// The backend schema on a real PostgreSQL: the sign-up trigger, and row-level
// security and privileges as the API roles see them.
#include "StandinProcess.h"
#include "backend/standin/Database.h"
#include "backend/standin/Migrations.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

// All tests in the suite share one fresh database, one connection and the same two users. Tests
// read and change the same rows, so a value written by one test, such as a stats total, can be
// seen by a later one.
class SchemaTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_FALSE(StandinProcess::clusterConnInfo().isEmpty())
            << "QUILLVOX_TEST_PG is not set: run through scripts/test.sh or start "
               "scripts/services/30-postgres.sh";
        // Each run gets a new database, so the migration list does not depend on earlier runs.
        // Migrations::apply returns the names of the migrations it applied, which are kept in
        // s_firstRun for the first test.
        s_database = StandinProcess::createDatabase();
        s_db = std::make_unique<Database>(
            StandinProcess::clusterConnInfo() + QStringLiteral(" dbname=") + s_database);
        s_firstRun = Migrations::apply(*s_db);
        // Inserting into auth.users fires the sign-up trigger, which creates the profile row that
        // the sign-up test reads. The returned id is the user's key in every other table.
        s_ada = addUser(QStringLiteral("ada@example.com"),
            QStringLiteral(R"({"full_name":"Ada Lovelace","avatar_url":"https://a/x.png"})"),
            QStringLiteral(R"({"provider":"apple"})"));
        s_bob = addUser(QStringLiteral("bob@example.com"), QStringLiteral(R"({"name":"Bob"})"),
            QStringLiteral(R"({"provider":"google"})"));
        // Each user starts with a stats row and a dictation, written as the owner.
        for (const QString& user : {s_ada, s_bob}) {
            // The rows are written through asUser rather than directly on s_db, so the insert
            // rules for a user's own rows are exercised too. The total of 10 is the value a
            // refused update later must leave in place.
            asUser(user,
                QStringLiteral("insert into public.user_stats (user_id, total_words) values ($1, 10)"),
                {user});
            asUser(user,
                QStringLiteral("insert into public.dictations (user_id, word_count, duration_seconds) values "
                               "($1, 3, 2)"),
                {user});
        }
    }

    static void TearDownTestSuite()
    {
        // The connection is closed first, because PostgreSQL refuses to drop a database that still
        // has sessions open.
        s_db.reset();
        if (!s_database.isEmpty())
            StandinProcess::dropDatabase(s_database);
    }

    static QString addUser(const QString& email, const QString& userMeta, const QString& appMeta)
    {
        return s_db
            ->exec(QStringLiteral("insert into auth.users (email, raw_user_meta_data, raw_app_meta_data) "
                                  "values ($1, $2::jsonb, $3::jsonb) returning id"),
                {email, userMeta, appMeta})
            .text(0, 0);
    }

    // Runs one statement as the API role `role` carrying `userId` as its JWT subject.
    static DbRows asRole(
        const QString& role, const QString& userId, const QString& sql, const QStringList& params = {})
    {
        // set local and set_config(..., true) last only until the transaction ends, so the role
        // and claims never carry over to the next statement on the shared connection.
        return s_db->transaction([&] {
            s_db->exec(QStringLiteral("set local role ") + s_db->quoteIdentifier(role));
            s_db->exec(QStringLiteral("select set_config('request.jwt.claims', $1, true)"),
                {QStringLiteral(R"({"sub":"%1","role":"%2"})").arg(userId, role)});
            return s_db->exec(sql, params);
        });
    }

    static DbRows asUser(const QString& userId, const QString& sql, const QStringList& params = {})
    {
        return asRole(QStringLiteral("authenticated"), userId, sql, params);
    }

    // The SQLSTATE a statement fails with, or "ok".
    static QString outcome(const std::function<void()>& statement)
    {
        // Only a DbError is turned into its SQLSTATE. Any other exception propagates and fails the
        // test.
        try {
            statement();
            return QStringLiteral("ok");
        } catch (const DbError& error) {
            return error.sqlState;
        }
    }

    static inline QString s_database;
    static inline std::unique_ptr<Database> s_db;
    static inline QStringList s_firstRun;
    static inline QString s_ada;
    static inline QString s_bob;
};

TEST_F(SchemaTest, MigrationsApplyOnceAndAgainChangeNothing)
{
    EXPECT_EQ(s_firstRun,
        (QStringList{
            QStringLiteral("0001_accounts_and_stats.sql"), QStringLiteral("0002_bounded_columns.sql")}));
    // A second apply on an up-to-date database returns no names, meaning no migration ran again.
    EXPECT_TRUE(Migrations::apply(*s_db).isEmpty());
}

TEST_F(SchemaTest, SignUpCreatesTheProfileFromProviderMetadata)
{
    const DbRows ada = s_db->exec(
        QStringLiteral("select email, display_name, avatar_url, provider from public.profiles where id = $1"),
        {s_ada});
    ASSERT_EQ(ada.size(), 1);
    EXPECT_EQ(ada.text(0, 0), QStringLiteral("ada@example.com"));
    EXPECT_EQ(ada.text(0, 1), QStringLiteral("Ada Lovelace"));
    EXPECT_EQ(ada.text(0, 2), QStringLiteral("https://a/x.png"));
    EXPECT_EQ(ada.text(0, 3), QStringLiteral("apple"));
    // Without full_name the provider's plain name is used.
    EXPECT_EQ(s_db->exec(QStringLiteral("select display_name from public.profiles where id = $1"), {s_bob})
                  .text(0, 0),
        QStringLiteral("Bob"));
}

TEST_F(SchemaTest, EachUserReadsOnlyTheirOwnRows)
{
    for (const char* table : {"profiles", "user_stats", "dictations"}) {
        // profiles is keyed by id and the other tables by user_id. The ::text cast lets the uuid
        // be compared with the string returned by addUser.
        const QString owner = QLatin1String(table) == QLatin1String("profiles") ? QStringLiteral("id")
                                                                                : QStringLiteral("user_id");
        const DbRows rows = asUser(
            s_ada, QStringLiteral("select %1::text from public.%2").arg(owner, QLatin1String(table)));
        // At least one row is required, so the loop below cannot pass by seeing nothing.
        ASSERT_GE(rows.size(), 1) << table;
        for (int r = 0; r < rows.size(); ++r)
            EXPECT_EQ(rows.text(r, 0), s_ada) << table;
    }
}

TEST_F(SchemaTest, WritesOutsideTheUsersOwnRowsAreRefused)
{
    struct Case {
        const char* what;
        QString role;
        QString sql;
        QStringList params;
        QString sqlState;
    };
    const QString authenticated = QStringLiteral("authenticated");
    // 42501 is PostgreSQL's insufficient_privilege, raised both for a missing grant and for a row
    // that fails a row-level security check. 23514 is a check_violation, here from a dictation
    // that carries text. Every case runs with s_ada as the JWT subject.
    const std::vector<Case> cases{
        {"insert own profile", authenticated,
            QStringLiteral("insert into public.profiles (id, email) values ($1, 'x@y')"), {s_ada},
            QStringLiteral("42501")},
        {"update own profile", authenticated,
            QStringLiteral("update public.profiles set display_name = 'Eve'"), {}, QStringLiteral("42501")},
        {"stats row for another user", authenticated,
            QStringLiteral("insert into public.user_stats (user_id) values ($1)"), {s_bob},
            QStringLiteral("42501")},
        {"dictation for another user", authenticated,
            QStringLiteral(
                "insert into public.dictations (user_id, word_count, duration_seconds) values ($1, 1, 1)"),
            {s_bob}, QStringLiteral("42501")},
        {"delete dictations", authenticated, QStringLiteral("delete from public.dictations"), {},
            QStringLiteral("42501")},
        {"dictation carrying text", authenticated,
            QStringLiteral("insert into public.dictations (user_id, text, word_count, duration_seconds) "
                           "values ($1, 'secret words', 2, 1)"),
            {s_ada}, QStringLiteral("23514")},
        {"anonymous read", QStringLiteral("anon"), QStringLiteral("select * from public.user_stats"), {},
            QStringLiteral("42501")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(outcome([&] { asRole(c.role, s_ada, c.sql, c.params); }), c.sqlState) << c.what;

    // An update aimed at another user's row finds nothing to change.
    asUser(
        s_ada, QStringLiteral("update public.user_stats set total_words = 999 where user_id = $1"), {s_bob});
    // Row-level security hides s_bob's row from s_ada, so the update above matched zero rows
    // without any error, and the total stays at the 10 written in set-up.
    EXPECT_EQ(
        s_db->exec(QStringLiteral("select total_words from public.user_stats where user_id = $1"), {s_bob})
            .text(0, 0),
        QStringLiteral("10"));
}

TEST_F(SchemaTest, UpsertKeepsOneStatsRowPerUser)
{
    const QString upsert
        = QStringLiteral("insert into public.user_stats (user_id, total_words) values ($1, $2) "
                         "on conflict (user_id) do update set total_words = excluded.total_words");
    // The second upsert hits the conflict on user_id and overwrites the total, so there is still
    // one row and it holds 30.
    asUser(s_ada, upsert, {s_ada, QStringLiteral("20")});
    asUser(s_ada, upsert, {s_ada, QStringLiteral("30")});
    const DbRows rows
        = s_db->exec(QStringLiteral("select total_words from public.user_stats where user_id = $1"), {s_ada});
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.text(0, 0), QStringLiteral("30"));
}

TEST_F(SchemaTest, DictationsGetTheirIdAndTimeFromTheDatabase)
{
    const DbRows row = asUser(s_ada,
        QStringLiteral("insert into public.dictations (user_id, word_count, duration_seconds, model) "
                       "values ($1, 5, 4, 'parakeet') returning id, created_at, text"),
        {s_ada});
    // id and created_at come from column defaults, while text was not given and reads back empty.
    EXPECT_FALSE(row.text(0, 0).isEmpty());
    EXPECT_FALSE(row.text(0, 1).isEmpty());
    EXPECT_EQ(row.text(0, 2), QString());
}

} // namespace
