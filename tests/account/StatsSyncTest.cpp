// StatsSync against the local stand-in: the five operations, their log lines,
// the merge into the local keys and silence while signed out.
#include "account/StatsSync.h"

#include "AccountTestSupport.h"
#include "backend/standin/Database.h"
#include "core/DictationStats.h"
#include "core/SettingsStore.h"

#include <QTemporaryDir>

namespace {

class StatsSyncTest : public StandinSuite {
protected:
    void SetUp() override
    {
        StandinSuite::SetUp();
        // The base SetUp runs first. The settings path is built inside the directory only after
        // the directory is known to exist, and a failed ASSERT here stops the test before any body
        // runs.
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<SettingsStore>(dir.filePath(QStringLiteral("settings.ini")));
    }

    // Runs one StatsSync operation to its end.
    static void run(const std::function<void(std::function<void()>)>& operation)
    {
        // Fails the check unless awaitDone reports that the operation called its done callback.
        // The ASSERT returns only from this helper, so the calling test keeps running after a
        // failure.
        ASSERT_TRUE(awaitDone(operation));
    }

    // Direct look at the stand-in's database, as its owner.
    static DbRows query(const QString& sql, const QStringList& params)
    {
        Database db(s_server->databaseConnInfo());
        return db.exec(sql, params);
    }

    // Writes all six local statistic keys together, fixing the exact state that push uploads or
    // that pull merges into.
    void setLocal(
        qint64 dictations, qint64 words, double seconds, qint64 today, qint64 streak, const QString& day)
    {
        using Keys = SettingsStore::Keys;
        settings->setInteger(Keys::totalDictations, dictations);
        settings->setInteger(Keys::totalWords, words);
        settings->setReal(Keys::totalDurationSeconds, seconds);
        settings->setInteger(Keys::wordsToday, today);
        settings->setInteger(Keys::streakDays, streak);
        settings->setString(Keys::lastDictationDay, day);
    }

    // StatsSync keeps undelivered rows in this file. Because the file sits in the per-test
    // directory, a second StatsSync built on the same path sees the same queue.
    QString pendingPath() const { return dir.filePath(QStringLiteral("pending-dictations.json")); }

    QTemporaryDir dir;
    std::unique_ptr<SettingsStore> settings;
};

TEST_F(StatsSyncTest, SignedOutNothingIsSentAndNothingLogged)
{
    // Any request would reach this server and show up in its connection count, so a count of zero
    // proves that nothing was sent.
    CannedHttpServer backend("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
    auto auth = makeAuth(nullptr, backend.url());
    // The auth object is never signed in, which makes StatsSync skip the backend for every
    // operation.
    StatsSync sync(*auth, *settings, clock, pendingPath());
    int finished = 0;
    auto count = [&finished] { ++finished; };
    sync.fetchProfile(count);
    sync.pullAndMerge(count);
    sync.fetchRecentDictations(10, count);
    sync.saveDictation(QStringLiteral("hello"), 1, 1, std::nullopt, QStringLiteral("parakeet"), count);
    sync.push(count);
    // Gives any request that was queued asynchronously 200 ms to connect before the counters are
    // read.
    QTest::qWait(200);
    // Five is one completion per call above: each callback must still run even though nothing is
    // sent.
    EXPECT_EQ(finished, 5);
    EXPECT_EQ(backend.connections, 0);
    EXPECT_TRUE(logMessages(QStringLiteral("Stats")).isEmpty());
}

TEST_F(StatsSyncTest, FirstLoginSavesRowsWithoutTextAndPushesOneStatsRow)
{
    auto auth = makeAuth();
    const QString email = uniqueEmail("first");
    signIn(*auth, email);
    const QString userId = auth->userId();
    StatsSync sync(*auth, *settings, clock, pendingPath());
    // These values are what push must later upload verbatim, so they appear unchanged in the
    // user_stats row checked below.
    setLocal(4, 40, 12.5, 7, 2, QStringLiteral("2025-03-07"));

    run([&](auto done) { sync.fetchProfile(done); });
    ASSERT_TRUE(sync.profile().has_value());
    EXPECT_EQ(sync.profile()->id, userId);
    EXPECT_EQ(sync.profile()->email, email);
    EXPECT_EQ(sync.profile()->provider, QStringLiteral("google"));

    run([&](auto done) { sync.pullAndMerge(done); });
    // With no remote row yet, the pull fails and the local keys stay as they are. This call
    // produces the single "Pull failed (may be first login)" line expected below.
    EXPECT_EQ(settings->integer(SettingsStore::Keys::totalWords), 40) << "no remote row: local keys stay";

    run([&](auto done) {
        // The text is passed in, but the stored row must keep only the counts, language and model.
        sync.saveDictation(
            QStringLiteral("secret words here"), 3, 2, std::nullopt, QStringLiteral("parakeet"), done);
    });
    run([&](auto done) {
        // An empty model string is stored as NULL, like a missing language.
        sync.saveDictation(QStringLiteral("geheime Worte"), 2, 1, QStringLiteral("de"), {}, done);
    });
    // Two pushes upsert the same user key, so the log shows two "Pushed" lines while the table
    // holds one row.
    run([&](auto done) { sync.push(done); });
    run([&](auto done) { sync.push(done); });

    const QStringList log = logMessages(QStringLiteral("Stats"));
    EXPECT_EQ(log.filter(QStringLiteral("Pull failed (may be first login): ")).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Saved dictation metadata (3 words, no text synced)")));
    EXPECT_TRUE(log.contains(QStringLiteral("Saved dictation metadata (2 words, no text synced)")));
    EXPECT_EQ(log.count(QStringLiteral("Pushed stats to Supabase")), 2);

    // The coalesce calls turn NULL into '<absent>' so that a missing value can be told apart from
    // an empty string. Sorting by word_count descending makes row 0 the 3-word save and row 1 the
    // 2-word save.
    const DbRows rows
        = query(QStringLiteral("select text, word_count, duration_seconds, coalesce(language, '<absent>'), "
                               "coalesce(model, '<absent>') from public.dictations where user_id = $1 "
                               "order by word_count desc"),
            {userId});
    ASSERT_EQ(rows.size(), 2);
    // The text column is an empty string, not the dictated words.
    EXPECT_EQ(rows.text(0, 0), QString());
    EXPECT_EQ(rows.text(0, 3), QStringLiteral("<absent>"));
    EXPECT_EQ(rows.text(0, 4), QStringLiteral("parakeet"));
    EXPECT_EQ(rows.text(1, 0), QString());
    EXPECT_EQ(rows.text(1, 3), QStringLiteral("de"));
    EXPECT_EQ(rows.text(1, 4), QStringLiteral("<absent>"));

    // The boolean from "updated_at is not null" comes back as the text "t". Every column is
    // compared as the database renders it, so 12.5 arrives as "12.5".
    const DbRows stats
        = query(QStringLiteral("select total_dictations, total_words, total_seconds, words_today, "
                               "streak_days, last_dictation_day, updated_at is not null "
                               "from public.user_stats where user_id = $1"),
            {userId});
    ASSERT_EQ(stats.size(), 1);
    EXPECT_EQ(stats.rows[0],
        (std::vector<std::optional<QString>>{QStringLiteral("4"), QStringLiteral("40"),
            QStringLiteral("12.5"), QStringLiteral("7"), QStringLiteral("2"), QStringLiteral("2025-03-07"),
            QStringLiteral("t")}));

    run([&](auto done) { sync.fetchRecentDictations(10, done); });
    ASSERT_EQ(sync.recentDictations().size(), 2);
    // The German row was saved second, so newest-first ordering puts it at index 0.
    EXPECT_EQ(sync.recentDictations()[0].language, QStringLiteral("de")) << "newest first";
    EXPECT_TRUE(sync.recentDictations()[0].id.has_value());
    EXPECT_TRUE(sync.recentDictations()[0].createdAt.has_value());
}

TEST_F(StatsSyncTest, PullBringsLargerRemoteTotalsAndTheLaterDay)
{
    auto auth = makeAuth();
    signIn(*auth, uniqueEmail("pull"));
    StatsSync sync(*auth, *settings, clock, pendingPath());
    // Another machine pushed first.
    setLocal(10, 500, 300.0, 120, 9, QStringLiteral("2025-03-07"));
    // Pushes remote totals of (10, 500, 300.0, 120, 9, 2025-03-07), as if another machine had
    // pushed them.
    run([&](auto done) { sync.push(done); });

    setLocal(50, 100, 20.0, 40, 3, QStringLiteral("2025-03-06"));
    // The local state is now (50, 100, 20.0, 40, 3, 2025-03-06). After the merge, each total is
    // the larger of the two values (50, 500, 300.0, 9) and the day is the later one, 2025-03-07,
    // with 120 words for that day.
    run([&](auto done) { sync.pullAndMerge(done); });
    using Keys = SettingsStore::Keys;
    EXPECT_EQ(settings->integer(Keys::totalDictations), 50);
    EXPECT_EQ(settings->integer(Keys::totalWords), 500);
    EXPECT_DOUBLE_EQ(settings->real(Keys::totalDurationSeconds), 300.0);
    EXPECT_EQ(settings->integer(Keys::streakDays), 9);
    EXPECT_EQ(settings->string(Keys::lastDictationDay), QStringLiteral("2025-03-07"));
    EXPECT_EQ(settings->integer(Keys::wordsToday), 120);
    EXPECT_TRUE(
        logMessages(QStringLiteral("Stats")).contains(QStringLiteral("Pulled remote stats and merged")));
}

TEST_F(StatsSyncTest, RecentDictationsAreTheNewestUpToTheLimit)
{
    auto auth = makeAuth();
    signIn(*auth, uniqueEmail("recent"));
    StatsSync sync(*auth, *settings, clock, pendingPath());
    // Word counts 1 through 25 double as the save order, so the newest row has 25 words.
    for (int words = 1; words <= 25; ++words)
        run([&](auto done) { sync.saveDictation({}, words, 1, std::nullopt, QStringLiteral("base"), done); });
    run([&](auto done) { sync.fetchRecentDictations(10, done); });
    QList<qint64> counts;
    for (const DictationRecord& record : sync.recentDictations())
        counts.append(record.wordCount);
    // A limit of 10 keeps only the ten newest rows, newest first.
    EXPECT_EQ(counts, (QList<qint64>{25, 24, 23, 22, 21, 20, 19, 18, 17, 16}));
}

TEST_F(StatsSyncTest, FailuresAreLoggedAndKeepWhatWasFetched)
{
    StandinProcess server;
    ASSERT_TRUE(server.problem().isEmpty());
    auto* client = new SupabaseClient({server.url(), server.publishableKey()});
    AuthManager auth(client, new MemorySessionStore, clock);
    // The opener only records the page and reports success, so no browser is opened during
    // sign-in.
    auth.setUrlOpener([this](const QUrl& page) {
        openedPages.append(page);
        return true;
    });
    signIn(auth, uniqueEmail("failing"));
    StatsSync sync(auth, *settings, clock, pendingPath());
    // While the server is up, this fills the profile and one recent row, which later checks must
    // find intact after the failures.
    run([&](auto done) { sync.saveDictation({}, 5, 1, std::nullopt, {}, done); });
    run([&](auto done) { sync.fetchProfile(done); });
    run([&](auto done) { sync.fetchRecentDictations(10, done); });
    ASSERT_TRUE(sync.profile().has_value());
    ASSERT_EQ(sync.recentDictations().size(), 1);
    setLocal(1, 2, 3.0, 2, 1, QStringLiteral("2025-03-07"));

    server.stop();
    // Clearing the log leaves only the failure lines for the exact comparison below.
    clearLog();
    run([&](auto done) { sync.fetchProfile(done); });
    run([&](auto done) { sync.pullAndMerge(done); });
    run([&](auto done) { sync.fetchRecentDictations(10, done); });
    run([&](auto done) { sync.saveDictation({}, 5, 1, std::nullopt, {}, done); });
    run([&](auto done) { sync.push(done); });

    const QString reason = QStringLiteral("A network error occurred: the server refused the connection.");
    // Exactly one line per operation, in call order, each with its own prefix followed by the same
    // connection-refused reason.
    EXPECT_EQ(logMessages(QStringLiteral("Stats")),
        (QStringList{QStringLiteral("Profile fetch failed: ") + reason,
            QStringLiteral("Pull failed (may be first login): ") + reason,
            QStringLiteral("Fetch dictations failed: ") + reason,
            QStringLiteral("Dictation save failed: ") + reason,
            QStringLiteral("Push failed (will retry next dictation): ") + reason}));
    EXPECT_TRUE(sync.profile().has_value());
    EXPECT_EQ(sync.recentDictations().size(), 1);
    // The failed pull left the local keys alone, so totalWords is still 2 from setLocal.
    EXPECT_EQ(settings->integer(SettingsStore::Keys::totalWords), 2);
}

// Rows that could not be saved wait on disk (across a restart of the program)
// and go out with the next save once the backend answers again.
TEST_F(StatsSyncTest, RowsSavedDuringAnOutageArriveLater)
{
    // The proxy lets a test cut traffic with setDown without stopping the shared server.
    RelayProxy proxy(s_server->url());
    auto auth = makeAuth(nullptr, proxy.url());
    signIn(*auth, uniqueEmail("outage"));
    const QString userId = auth->session()->user.id;
    {
        // This instance is destroyed at the end of the block, standing in for a program exit. The
        // two rows saved while the proxy was down must therefore survive in the pending file.
        StatsSync sync(*auth, *settings, clock, pendingPath());
        proxy.setDown(true);
        run([&](auto done) { sync.saveDictation({}, 5, 1, std::nullopt, {}, done); });
        run([&](auto done) {
            sync.saveDictation({}, 7, 2, QStringLiteral("de"), QStringLiteral("m"), done);
        });
    }
    proxy.setDown(false);
    // A new instance on the same pending path. Its first successful save also delivers the two
    // queued rows.
    StatsSync restarted(*auth, *settings, clock, pendingPath());
    run([&](auto done) { restarted.saveDictation({}, 9, 3, std::nullopt, {}, done); });
    // Once more: rows already delivered are not sent again.
    run([&](auto done) { restarted.saveDictation({}, 11, 4, std::nullopt, {}, done); });

    const DbRows rows = query(QStringLiteral("select word_count, duration_seconds, coalesce(language, '') "
                                             "from public.dictations where user_id = $1 order by word_count"),
        {userId});
    // Four rows means the 11-word save did not resend rows already delivered, which would have
    // made six.
    ASSERT_EQ(rows.size(), 4);
    // Each string is word_count, duration_seconds and language joined by spaces, with a NULL
    // language shown as empty.
    const QStringList expected{"5 1 ", "7 2 de", "9 3 ", "11 4 "};
    for (int r = 0; r < rows.size(); ++r)
        EXPECT_EQ(QStringList({rows.text(r, 0), rows.text(r, 1), rows.text(r, 2)}).join(' '), expected[r]);
}

TEST_F(StatsSyncTest, AnotherUsersRowsAreOutOfReach)
{
    // Ada's save and push give her one dictation and a user_stats row with total_words 33. Eve
    // then uses the raw client with her own token against Ada's user id.
    auto ada = makeAuth();
    signIn(*ada, uniqueEmail("ada"));
    StatsSync adaSync(*ada, *settings, clock, pendingPath());
    setLocal(3, 33, 9.0, 33, 1, QStringLiteral("2025-03-07"));
    run([&](auto done) { adaSync.saveDictation({}, 7, 3, std::nullopt, {}, done); });
    run([&](auto done) { adaSync.push(done); });

    auto eve = makeAuth();
    signIn(*eve, uniqueEmail("eve"));
    SupabaseClient& client = eve->client();
    const QString token = eve->session()->accessToken;
    const QString adaId = ada->userId();

    const BackendResult list = callBackend([&](auto done) {
        client.selectList(QStringLiteral("dictations"), QStringLiteral("user_id"), adaId,
            QStringLiteral("created_at"), 10, token, done);
    });
    EXPECT_EQ(list.status, 200);
    // Another user's rows are filtered out rather than refused: the call succeeds with an empty
    // array.
    EXPECT_EQ(list.body, QByteArray("[]"));
    const BackendResult single = callBackend([&](auto done) {
        client.selectSingle(QStringLiteral("user_stats"), QStringLiteral("user_id"), adaId, token, done);
    });
    // A hidden row looks exactly like a missing one: 406 with PGRST116.
    EXPECT_EQ(single.status, 406);
    EXPECT_EQ(single.error->code, QStringLiteral("PGRST116"));
    const BackendResult insert = callBackend([&](auto done) {
        client.insert(QStringLiteral("dictations"),
            {{"user_id", adaId}, {"text", ""}, {"word_count", 1}, {"duration_seconds", 1}}, token, done);
    });
    // Writing a row under another user's id is refused with 403.
    EXPECT_EQ(insert.status, 403);
    const BackendResult overwrite = callBackend([&](auto done) {
        client.upsert(QStringLiteral("user_stats"),
            {{"user_id", adaId}, {"total_dictations", 0}, {"total_words", 0}, {"total_seconds", 0},
                {"words_today", 0}, {"streak_days", 0}, {"last_dictation_day", ""}},
            token, done);
    });
    EXPECT_EQ(overwrite.status, 403);
    // Read directly from the database, Ada's total is still the 33 from her own push, so the
    // refused upsert changed nothing.
    EXPECT_EQ(query(QStringLiteral("select total_words from public.user_stats where user_id = $1"), {adaId})
                  .text(0, 0),
        QStringLiteral("33"));
}

} // namespace

namespace {

// The cycle the program runs: sign in, dictate (local statistics, then the
// dictation's row and the totals through the controller's interface), sign out,
// after which nothing more reaches the backend.
TEST_F(StatsSyncTest, SignInDictateSignOutCycle)
{
    auto auth = makeAuth();
    signIn(*auth, uniqueEmail("cycle"));
    const QString userId = auth->userId();
    StatsSync sync(*auth, *settings, clock, pendingPath());
    // The same object seen through the DictationSync interface that the controller calls.
    DictationSync& controllerView = sync;

    for (const QString& text : {QStringLiteral("one two three"), QStringLiteral("four five")}) {
        // Local statistics are recorded first. The save's done callback chains into push, so run
        // waits for the push as well.
        DictationStats::record(*settings, text, 2, clock);
        run([&](auto done) {
            controllerView.saveDictation(text, DictationStats::wordCount(text), 2, std::nullopt,
                QStringLiteral("parakeet"), [&sync, done] { sync.push(done); });
        });
    }
    const DbRows stats = query(
        QStringLiteral("select total_dictations, total_words from public.user_stats where user_id = $1"),
        {userId});
    ASSERT_EQ(stats.size(), 1);
    EXPECT_EQ(stats.text(0, 0), QStringLiteral("2"));
    // The two texts have 3 and 2 words, so the pushed totals are 2 dictations and 5 words.
    EXPECT_EQ(stats.text(0, 1), QStringLiteral("5"));

    // After sign-out, the save and push below still complete but must log nothing and add no row,
    // leaving the count at 2.
    ASSERT_TRUE(awaitDone([&](auto done) { auth->signOut(done); }));
    ASSERT_FALSE(auth->isSignedIn());
    clearLog();
    run([&](auto done) { sync.saveDictation(QStringLiteral("after"), 1, 1, std::nullopt, {}, done); });
    run([&](auto done) { sync.push(done); });
    EXPECT_TRUE(logMessages(QStringLiteral("Stats")).isEmpty());
    EXPECT_EQ(query(QStringLiteral("select count(*) from public.dictations where user_id = $1"), {userId})
                  .text(0, 0),
        QStringLiteral("2"));
}

} // namespace
