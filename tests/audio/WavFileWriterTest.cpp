/*
 * Exercises WavFileWriter's create, write and finish sequence on real files in a temporary folder,
 * and checks each result by reading it back through WavContents. Samples sit at the path given by
 * partialPath until finish moves them to the final path. The tests cover the written format and
 * permissions, a symbolic link already sitting at the partial path, replacing an earlier file,
 * dropping an unfinished one, and a create that cannot succeed.
 */
#include "audio/WavFileWriter.h"

#include "SoundServer.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>

TEST(WavFileWriter, FinishedFileIsFloatWaveWithEveryFrame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.wav"));
    WavFileWriter writer;
    // create returns an empty string on success and a message otherwise.
    ASSERT_EQ(writer.create(path, 44100, 2), QString());

    std::vector<float> frames;
    // The buffer holds 3000 stereo frames: the left channel ramps up from 0 and the right is its
    // negative, so any swapped or lost sample changes the comparison below.
    for (int i = 0; i < 3000; ++i) {
        frames.push_back(float(i) / 3000.0F);
        frames.push_back(-float(i) / 3000.0F);
    }
    ASSERT_TRUE(writer.write(frames.data(), 1000));
    // write counts frames, not floats. The first call writes frames 0–999, and the second starts
    // at float 2000, which is frame 1000 of the interleaved stereo buffer, so together they write
    // all 3000 frames in order.
    ASSERT_TRUE(writer.write(frames.data() + 2000, 2000));
    // Until it is finished the file is not at its path.
    EXPECT_FALSE(QFile::exists(path));
    ASSERT_EQ(writer.finish(), QString());
    // Once finished, the partial path no longer exists, so the file was moved into place rather
    // than copied.
    EXPECT_FALSE(QFile::exists(WavFileWriter::partialPath(path)));

    const WavContents wav = WavContents::read(path);
    ASSERT_TRUE(wav.ok);
    EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    EXPECT_EQ(wav.sampleRate, 44100);
    EXPECT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.frames(), 3000);
    EXPECT_EQ(wav.samples, frames); // float samples come back bit for bit
    // What the user said is for the user's eyes only.
    struct stat status { };
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // Only the owner's read and write bits may be set.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
}

TEST(WavFileWriter, NeverWritesThroughALinkLeftInItsPlace)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.wav"));
    const QString victim = dir.filePath(QStringLiteral("victim.txt"));
    QFile victimFile(victim);
    ASSERT_TRUE(victimFile.open(QIODevice::WriteOnly));
    victimFile.write("keep me");
    victimFile.close();
    // A symbolic link at the partial path points at `victim`. The writer has to replace the link,
    // not write into the file it points to.
    ASSERT_TRUE(QFile::link(victim, WavFileWriter::partialPath(path)));

    WavFileWriter writer;
    ASSERT_EQ(writer.create(path, 48000, 1), QString());
    const float sample = 0.5F;
    ASSERT_TRUE(writer.write(&sample, 1));
    ASSERT_EQ(writer.finish(), QString());

    ASSERT_TRUE(victimFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(victimFile.readAll(), QByteArray("keep me"));
    // The final path must be a regular file holding the single written frame, not the link moved
    // into place.
    EXPECT_FALSE(QFileInfo(path).isSymLink());
    EXPECT_EQ(WavContents::read(path).frames(), 1);
}

TEST(WavFileWriter, FinishReplacesAnEarlierFileAndAbandonLeavesNothing)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("out.wav"));
    const std::vector<float> samples(4800, 0.25F);
    {
        WavFileWriter first;
        ASSERT_EQ(first.create(path, 48000, 1), QString());
        first.write(samples.data(), 4800);
        ASSERT_EQ(first.finish(), QString());
    }
    {
        WavFileWriter second;
        // The second writer uses a different rate and length, 16000 Hz and 160 frames, so the
        // checks below can tell which file is left at the path.
        ASSERT_EQ(second.create(path, 16000, 1), QString());
        second.write(samples.data(), 160);
        ASSERT_EQ(second.finish(), QString());
    }
    const WavContents wav = WavContents::read(path);
    EXPECT_EQ(wav.sampleRate, 16000);
    EXPECT_EQ(wav.frames(), 160);

    {
        WavFileWriter abandoned;
        ASSERT_EQ(abandoned.create(dir.filePath(QStringLiteral("gone.wav")), 48000, 1), QString());
        abandoned.write(samples.data(), 100);
        // Destroyed without finish(): the unfinished file goes too.
    }
    // Neither the final nor the partial path exists after destruction, so destroying the writer
    // without finish removes what create made.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("gone.wav"))));
    EXPECT_FALSE(QFile::exists(WavFileWriter::partialPath(dir.filePath(QStringLiteral("gone.wav")))));
}

TEST(WavFileWriter, CreateInAFolderThatCannotExistExplainsWhy)
{
    QTemporaryDir dir;
    // A regular file where the folder should be: not writable even for root.
    QFile blocker(dir.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    WavFileWriter writer;
    // The parent is a regular file, so creating a file inside it fails with a not-a-directory
    // error whatever the permissions.
    const QString problem = writer.create(dir.filePath(QStringLiteral("not-a-folder/out.wav")), 48000, 1);
    EXPECT_FALSE(problem.isEmpty());
    // A failed create leaves the writer closed, and write then returns false.
    EXPECT_FALSE(writer.isOpen());
    const float sample = 0.5F;
    EXPECT_FALSE(writer.write(&sample, 1));
}
