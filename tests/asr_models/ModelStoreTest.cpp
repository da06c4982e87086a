/*
 * Checks the model store's file-system rules. These cover which folders count as installed models
 * and how they are named, how folder sizes are measured from allocated blocks, how byte counts are
 * formatted, where model and part files are placed, and which identifiers are accepted. Each test
 * builds its own temporary folder.
 */
#include "asr/models/ModelStore.h"

#include "DownloadTestSupport.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// An ASSERT inside a void helper stops only this helper; the calling test carries on with the
// failure recorded.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

TEST(ModelStoreTest, ListsEachSubFolderAsAModelNamedWithoutThePrefix)
{
    QTemporaryDir store;
    QDir().mkpath(store.filePath("openai_whisper-small"));
    writeFile(store.filePath("openai_whisper-small/ggml-small.bin"), QByteArray(2'000'000, 'x'));
    QDir().mkpath(store.filePath("foo"));
    // The prefix is removed from both places, leaving x.
    QDir().mkpath(store.filePath("openai_whisper-openai_whisper-x")); // every occurrence goes
    writeFile(store.filePath("ggml-loose.bin"), "not a folder");
    // Neither the loose file nor the hidden .downloads folder is listed.
    writeFile(store.filePath(".downloads/ggml-base.bin.part"), "half");

    const QList<InstalledModel> models = ModelStore::installedModels(store.path());
    QStringList names;
    for (const InstalledModel& model : models)
        names << model.name;
    // In the order of the folder names.
    EXPECT_EQ(names, (QStringList{"foo", "x", "small"}));
    // Sorted by folder name, foo comes before the two prefixed folders. So index 0 is the empty
    // foo and index 2 is small, with 2,000,000 bytes.
    EXPECT_EQ(models[0].size, "0 MB");
    EXPECT_EQ(models[2].size, "2 MB");
    EXPECT_EQ(models[2].path, store.filePath("openai_whisper-small"));

    // A missing store gives an empty list, not an error.
    EXPECT_TRUE(ModelStore::installedModels(store.filePath("missing")).isEmpty());
}

TEST(ModelStoreTest, FolderSizeCountsAllocatedBlocksOfEveryRegularFile)
{
    QTemporaryDir folder;
    writeFile(folder.filePath("a.bin"), QByteArray(10'000, 'a'));
    writeFile(folder.filePath("deep/er/.hidden"), QByteArray(5'000, 'h'));
    // A sparse file: 50 MB long, almost nothing allocated.
    QFile sparse(folder.filePath("sparse.bin"));
    ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
    ASSERT_TRUE(sparse.resize(50'000'000));
    sparse.close();
    // A link to a big file outside is not followed.
    QTemporaryDir outside;
    writeFile(outside.filePath("big.bin"), QByteArray(3'000'000, 'b'));
    ASSERT_EQ(::symlink(QFile::encodeName(outside.filePath("big.bin")).constData(),
                  QFile::encodeName(folder.filePath("link.bin")).constData()),
        0);

    const qint64 size = ModelStore::folderSize(folder.path());
    // The size must be at least the 10,000 + 5,000 bytes of the regular files. It must stay below
    // 1,000,000, so neither the 50 MB sparse length nor the 3 MB file behind the link is counted.
    // It must also be a whole number of 512-byte blocks.
    EXPECT_GE(size, 15'000);
    EXPECT_LT(size, 1'000'000);
    EXPECT_EQ(size % 512, 0);

    EXPECT_EQ(ModelStore::folderSize(folder.filePath("missing")), 0);
}

TEST(ModelStoreTest, FormatBytesUsesDecimalUnits)
{
    // Decimal units, rounded to whole MB: 499,999 gives 0 and 500,001 gives 1. Up to exactly
    // 1,000,000,000 the value stays in MB; above that it is GB with one decimal, so 1,624,555,275
    // gives 1.6 GB.
    const QList<std::pair<qint64, QString>> cases = {
        {0, "0 MB"},
        {499'999, "0 MB"},
        {500'001, "1 MB"},
        {147'951'465, "148 MB"},
        {999'999'999, "1000 MB"},
        {1'000'000'000, "1000 MB"},
        {1'000'000'001, "1.0 GB"},
        {1'500'000'000, "1.5 GB"},
        {1'624'555'275, "1.6 GB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(ModelStore::formatBytes(bytes), text) << bytes;
}

TEST(ModelStoreTest, PlacesModelsAndDownloadsByIdentifier)
{
    // A model lives at <store>/<prefix><id>/ggml-<id>.bin, and its part file at
    // <store>/.downloads/ggml-<id>.bin.part.
    EXPECT_EQ(ModelStore::modelFilePath("/s", "base.en"), "/s/openai_whisper-base.en/ggml-base.en.bin");
    EXPECT_EQ(ModelStore::partialDownloadPath("/s", "base.en"), "/s/.downloads/ggml-base.en.bin.part");
    EXPECT_TRUE(ModelStore::modelsBaseURL().endsWith("/Quillvox/Models"));

    for (const char* good : {"tiny", "base.en", "large-v3-turbo-q5_0", "small.en-q8_0"})
        EXPECT_TRUE(ModelStore::isValidIdentifier(good)) << good;
    // Refused: empty or dot-only names, path separators of either kind, a leading dot, a double
    // dot inside and a space.
    for (const char* bad : {"", ".", "..", "../x", "a/b", ".hidden", "a..b", "a b", "a\\b"})
        EXPECT_FALSE(ModelStore::isValidIdentifier(bad)) << bad;
}

} // namespace
