// TVersionInfo and the application's container, on this test program itself: the build gives it
// the program's version block, exactly as it gives it to tovenal.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "applicationversionhelper.h"
#include "toolchain.h"
#include "values/errors.h"
#include "versioninfo.h"

using namespace testing_version;

namespace {

QString caption() {
    return ApplicationVersionInfo()->Strings(QStringLiteral("FileDescription")) +
           QStringLiteral(" ") + ApplicationVersionInfo()->Strings(QStringLiteral("FileVersion"));
}

QString strippedCopy() {
    return QCoreApplication::applicationFilePath() + QStringLiteral(".stripped");
}

void expectListError(const std::function<void()>& access, const char* message) {
    try {
        access();
        ADD_FAILURE() << "no error, expected " << message;
    } catch (const formats::Exception& e) {
        EXPECT_STREQ(e.what(), message);
    }
}

void expectProgramBlock(const TVersionInfo& v) {
    ASSERT_TRUE(v.Valid());
    EXPECT_EQ(TVersionInfo::VersionToString(v.FileVersion()), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(v.FileVersion(), qint64{1} << 48);
    EXPECT_EQ(v.ProductVersion(), qint64{1} << 48);
    EXPECT_EQ(v.FileFlags(), 0u);
    EXPECT_EQ(v.OS(), 4u);
    EXPECT_EQ(v.FileType(), 1u);
    EXPECT_EQ(v.FileSubType(), 0u);
    EXPECT_EQ(v.FileDate(), 0);
    ASSERT_EQ(v.TranslationCount(), 1);
    EXPECT_EQ(v.LanguageID(0), 0x0409);
    EXPECT_EQ(v.CharsetID(0), 0x04E4);
    EXPECT_EQ(v.LanguageNames(0), QStringLiteral("English (United States)"));
    EXPECT_EQ(v.Strings(QStringLiteral("FileDescription")), QStringLiteral("Tovenal"));
    EXPECT_EQ(v[QStringLiteral("FileVersion")], QStringLiteral("1.0.0.0"));
    EXPECT_EQ(v.Strings(QStringLiteral("InternalName")), QStringLiteral("Tovenal"));
    EXPECT_EQ(v.Strings(QStringLiteral("ProductName")), QStringLiteral("Tovenal"));
    EXPECT_EQ(v.Strings(QStringLiteral("ProductVersion")), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(v.GetString(QStringLiteral("FileVersion"), 0x0409, 0x04E4),
              QStringLiteral("1.0.0.0"));
    EXPECT_EQ(v.GetString(QStringLiteral("FileVersion"), QStringLiteral("040904E4")),
              QStringLiteral("1.0.0.0"));
    EXPECT_EQ(v.GetString(QStringLiteral("FileVersion"), 0), QStringLiteral("1.0.0.0"));
    EXPECT_EQ(v.Strings(QStringLiteral("NoSuchKey")), QStringLiteral(""));
    EXPECT_EQ(v.GetString(QStringLiteral("FileVersion"), 0x0C0A, 0x04E4), QStringLiteral(""));
}

TEST(VersionInfo, ReadsTheProgramBlockOfThisExecutable) {
    expectProgramBlock(TVersionInfo(QCoreApplication::applicationFilePath()));
}

TEST(VersionInfo, ReadsAStrippedCopy) {
    ASSERT_TRUE(QFile::exists(strippedCopy()));
    EXPECT_LT(QFile(strippedCopy()).size(), QFile(QCoreApplication::applicationFilePath()).size());
    expectProgramBlock(TVersionInfo(strippedCopy()));
    // The stripped program finds its own block when it runs.
    QProcess p;
    p.start(strippedCopy(), {QStringLiteral("--caption")});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_EQ(p.readAllStandardOutput(), "Tovenal 1.0.0.0\n");
}

TEST(VersionInfo, ReadsAWindowsExecutable) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rc = dir.filePath(QStringLiteral("version.rc"));
    writeAll(rc,
             "LANGUAGE 0x0A, 0x02\n1 VERSIONINFO\nFILEVERSION 2,3,4,5\nPRODUCTVERSION 2,3\n"
             "FILEFLAGSMASK 0x3F\nFILEFLAGS 0x21\nFILEOS 0x40004\nFILETYPE 2\nFILESUBTYPE 7\n"
             "BEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"080A04B0\"\n  BEGIN\n"
             "   VALUE \"FileDescription\", \"Planificaci\\363n\"\n  END\n"
             "  BLOCK \"040904E4\"\n  BEGIN\n   VALUE \"FileDescription\", \"Planning\"\n"
             "  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n"
             "  VALUE \"Translation\", 0x080A, 1200, 0x0409, 1252\n END\nEND\n");
    QString log;
    const QString exe = linkPe(rc, dir.path(), false, &log);
    ASSERT_FALSE(exe.isEmpty()) << log.toStdString();
    const TVersionInfo v(exe);
    ASSERT_TRUE(v.Valid());
    EXPECT_EQ(TVersionInfo::VersionToString(v.FileVersion()), QStringLiteral("2.3.4.5"));
    EXPECT_EQ(TVersionInfo::VersionToString(v.ProductVersion()), QStringLiteral("2.3.0.0"));
    EXPECT_EQ(v.FileFlags(), 0x21u);
    EXPECT_EQ(v.OS(), 0x40004u);
    EXPECT_EQ(v.FileType(), 2u);
    EXPECT_EQ(v.FileSubType(), 7u);
    ASSERT_EQ(v.TranslationCount(), 2);
    EXPECT_EQ(v.LanguageID(1), 0x0409);
    EXPECT_EQ(v.CharsetID(0), 1200);
    EXPECT_EQ(v.LanguageNames(0), QStringLiteral("Spanish (Mexico)"));
    EXPECT_EQ(v.Strings(QStringLiteral("FileDescription")), QString::fromUtf8("Planificación"));
    EXPECT_EQ(v.GetString(QStringLiteral("FileDescription"), 1), QStringLiteral("Planning"));
    EXPECT_EQ(v.GetString(QStringLiteral("FileDescription"), QStringLiteral("080a04b0")),
              QString::fromUtf8("Planificación"));
}

TEST(VersionInfo, TranslationIndexOutOfBounds) {
    const TVersionInfo v(QCoreApplication::applicationFilePath());
    for (const int index : {-1, 1}) {
        const std::string message = "List index out of bounds (" + std::to_string(index) + ")";
        expectListError([&] { v.LanguageID(index); }, message.c_str());
        expectListError([&] { v.CharsetID(index); }, message.c_str());
        expectListError([&] { v.LanguageNames(index); }, message.c_str());
        expectListError([&] { v.GetString(QStringLiteral("FileVersion"), index); },
                        message.c_str());
    }
}

TEST(VersionInfo, AFileWithoutBlockIsNotValid) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    writeAll(dir.filePath(QStringLiteral("truncated")),
             readAll(QCoreApplication::applicationFilePath()).left(4096));
    const QString files[] = {
        dir.filePath(QStringLiteral("missing")), dir.path(),
        dir.filePath(QStringLiteral("truncated")),
        qEnvironmentVariable("TOVENAL_BIN_DIR") + QStringLiteral("/tovenal-versiongen")};
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const TVersionInfo v(file);
        EXPECT_FALSE(v.Valid());
        EXPECT_EQ(v.FileVersion(), 0);
        EXPECT_EQ(v.ProductVersion(), 0);
        EXPECT_EQ(v.FileFlags() | v.OS() | v.FileType() | v.FileSubType(), 0u);
        EXPECT_EQ(v.FileDate(), 0);
        EXPECT_EQ(v.TranslationCount(), 0);
        EXPECT_EQ(v.GetString(QStringLiteral("FileVersion"), QStringLiteral("040904E4")),
                  QStringLiteral(""));
        EXPECT_EQ(v.GetString(QStringLiteral("FileVersion"), 0x0409, 0x04E4), QStringLiteral(""));
        expectListError([&] { v.Strings(QStringLiteral("FileVersion")); },
                        "List index out of bounds (0)");
        expectListError([&] { v.GetString(QStringLiteral("FileVersion"), 0); },
                        "List index out of bounds (0)");
        expectListError([&] { v.LanguageID(0); }, "List index out of bounds (0)");
        expectListError([&] { v.CharsetID(0); }, "List index out of bounds (0)");
        expectListError([&] { v.LanguageNames(0); }, "List index out of bounds (0)");
    }
}

TEST(VersionInfo, BlockWithoutTranslationsOrFixedPart) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString rc = dir.filePath(QStringLiteral("bare.rc"));
    writeAll(rc,
             "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
             "  BLOCK \"040904E4\"\n  BEGIN\n   VALUE \"FileVersion\", \"1.2.3.4\"\n  END\n"
             " END\nEND\n");
    const QString exe = linkPe(rc, dir.path(), true);
    ASSERT_FALSE(exe.isEmpty());
    const TVersionInfo v(exe);
    ASSERT_TRUE(v.Valid());
    EXPECT_EQ(TVersionInfo::VersionToString(v.FileVersion()), QStringLiteral("1.2.3.4"));
    EXPECT_EQ(v.TranslationCount(), 0);
    EXPECT_EQ(v.GetString(QStringLiteral("FileVersion"), QStringLiteral("040904E4")),
              QStringLiteral("1.2.3.4"));
    // The caption step's failure when the block has no translation.
    expectListError([&] { v.Strings(QStringLiteral("FileDescription")); },
                    "List index out of bounds (0)");
}

TEST(VersionInfo, StringToVersion) {
    const struct {
        const char* text;
        quint64 expected;
    } cases[] = {
        {"1.2.3.4", 0x0001000200030004},
        {"1.2", 0x0001000200000000},
        {"", 0},
        {"7", 0x0007000000000000},
        {"1.2.3.4.5", 0x0001000200030004},
        {"1.2.3.4.x", 0x0001000200030004},  // text after the fourth number is never read
        {"1.2.", 0x0001000200000000},
        {"65535.0.65535.1", 0xFFFF0000FFFF0001},
        {"65536.65537.1.0", 0x0000000100010000},  // only the low 16 bits of each
        {"-1.0.0.0", 0xFFFF000000000000},
        {" 3.+4", 0x0003000400000000},
        {"2147483647", 0xFFFF000000000000},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<quint64>(TVersionInfo::StringToVersion(QString::fromUtf8(c.text))),
                  c.expected)
            << c.text;
    }
    const struct {
        const char* text;
        const char* message;
    } errors[] = {
        {"1..2", "'' is not a valid integer value"},
        {".1", "'' is not a valid integer value"},
        {"1.a", "'a' is not a valid integer value"},
        {"1.2 .3", "'2 ' is not a valid integer value"},
        {"0x10", "'0x10' is not a valid integer value"},
        {"2147483648", "'2147483648' is not a valid integer value"},
        {"1.-", "'-' is not a valid integer value"},
    };
    for (const auto& e : errors) {
        try {
            TVersionInfo::StringToVersion(QString::fromUtf8(e.text));
            ADD_FAILURE() << "no error for " << e.text;
        } catch (const formats::ConvertError& error) {
            EXPECT_STREQ(error.what(), e.message);
        }
    }
}

TEST(VersionInfo, VersionStringsRoundTrip) {
    const quint16 numbers[] = {0, 1, 9, 10, 255, 256, 4095, 32767, 32768, 65534, 65535};
    for (const quint16 a : numbers) {
        for (const quint16 b : numbers) {
            const quint64 v = (quint64{a} << 48) | (quint64{b} << 32) | (quint64{b} << 16) | a;
            const QString text = TVersionInfo::VersionToString(static_cast<qint64>(v));
            EXPECT_EQ(text, QStringLiteral("%1.%2.%2.%1").arg(a).arg(b));
            EXPECT_EQ(static_cast<quint64>(TVersionInfo::StringToVersion(text)), v);
        }
    }
}

std::vector<TApplicationVersionContainer*> containers() {
    std::vector<TApplicationVersionContainer*> found;
    for (QObject* child : qApp->children()) {
        if (auto* c = qobject_cast<TApplicationVersionContainer*>(child)) {
            found.push_back(c);
        }
    }
    return found;
}

TEST(ApplicationVersion, CreatesOneContainerAndKeepsIt) {
    for (auto* c : containers()) {
        delete c;
    }
    TVersionInfo* first = ApplicationVersionInfo();
    ASSERT_EQ(containers().size(), 1u);
    EXPECT_EQ(containers()[0]->parent(), qApp);
    EXPECT_EQ(containers()[0]->Version(), first);
    EXPECT_EQ(ApplicationVersionInfo(), first);
    EXPECT_EQ(containers().size(), 1u);
    EXPECT_EQ(caption(), QStringLiteral("Tovenal 1.0.0.0"));
    EXPECT_EQ(containers()[0]->System(), QStringLiteral(""));
    containers()[0]->SetSystem(QStringLiteral("Linux"));
    EXPECT_EQ(containers()[0]->System(), QStringLiteral("Linux"));
}

TEST(ApplicationVersion, TheFirstContainerAmongTheChildrenAnswers) {
    for (auto* c : containers()) {
        delete c;
    }
    auto* other = new QObject(qApp);  // children of other types are passed over
    auto* mine = new TApplicationVersionContainer(qApp);
    auto* second = new TApplicationVersionContainer(qApp);
    EXPECT_EQ(ApplicationVersionInfo(), mine->Version());
    delete mine;
    EXPECT_EQ(ApplicationVersionInfo(), second->Version());
    EXPECT_EQ(containers().size(), 1u);
    delete other;
}

TEST(ApplicationVersion, NeedsAnApplicationObject) {
    EXPECT_THROW(ApplicationVersionInfo(nullptr), std::logic_error);
}

TEST(Program, TovenalShowsItsVersion) {
    const QString program = qEnvironmentVariable("TOVENAL_BIN_DIR") + QStringLiteral("/tovenal");
    if (!QFile::exists(program)) {
        GTEST_SKIP() << "tovenal is not built in this tree";
    }
    const TVersionInfo v(program);
    EXPECT_EQ(v.Strings(QStringLiteral("FileDescription")) + QStringLiteral(" ") +
                  v.Strings(QStringLiteral("FileVersion")),
              QStringLiteral("Tovenal 1.0.0.0"));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "--caption") {
        std::printf("%s\n", caption().toUtf8().constData());
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
