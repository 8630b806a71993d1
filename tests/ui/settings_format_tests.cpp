// The settings format: Qt's native INI text, written by the program so that a
// write that fails leaves the file as it was. Its text is compared with what
// Qt's own format writes and reads, and its writes are made to fail for real:
// past a file size limit that a process of its own runs under.
#include "case_name.hpp"
#include "penwise/core/process_signals.hpp"
#include "penwise/ui/qt_settings_storage.hpp"
#include "penwise/ui/settings_format.hpp"
#include "temp_settings.hpp"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QKeySequence>
#include <QProcess>
#include <QRect>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>

#include <cstring>

#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

using namespace Qt::StringLiterals;
using settings_map = QSettings::SettingsMap;

std::string described(const settings_map& settings)
{
    QString text;
    {
        QDebug debug(&text);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            debug << "\n " << it.key() << "=" << it.value();
        }
    }
    return text.toStdString();
}

/// The text that Qt's own INI format writes for `settings`, into a new file.
QByteArray qt_written(const settings_map& settings)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("written.ini"));
    {
        QSettings qt(path, QSettings::IniFormat);
        for (auto it = settings.cbegin(); it != settings.cend(); ++it) {
            qt.setValue(it.key(), it.value());
        }
        qt.sync();
    }
    // Nothing to write, no file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// What Qt's own INI format reads from `text`, and whether it found it in the format.
struct qt_reading {
    settings_map settings;
    bool well_formed = true;
};

qt_reading qt_read(const QByteArray& text)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("read.ini"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
            ADD_FAILURE() << "cannot write " << path.toStdString();
        }
    }
    const QSettings qt(path, QSettings::IniFormat);
    qt_reading read;
    for (const QString& key : qt.allKeys()) {
        read.settings.insert(key, qt.value(key));
    }
    read.well_formed = qt.status() != QSettings::FormatError;
    return read;
}

/// Expects the format to read `text` as Qt's own format does.
void expect_read_as_qt_reads(const QByteArray& text)
{
    settings_map ours;
    const bool well_formed = penwise::ui::read_settings_text(text, ours);
    qt_reading qt = qt_read(text);
    // QSettings lists an empty key but gives no value for it.
    if (ours.contains(QString()) && qt.settings.contains(QString())) {
        ours.remove(QString());
        qt.settings.remove(QString());
    }
    EXPECT_TRUE(ours == qt.settings) << "ours:" << described(ours) << "\nQt's:" << described(qt.settings) << "\nfrom\n"
                                 << text.toStdString();
    EXPECT_EQ(well_formed, qt.well_formed);
}

struct written_case {
    const char* name;
    settings_map settings;
};

void PrintTo(const written_case& c, std::ostream* os) { *os << c.name; }

class settings_written : public testing::TestWithParam<written_case> {};

// Values of every kind the program keeps, and keys and texts that need
// escaping: written as Qt's own format writes them, byte for byte, and read
// back as Qt reads them.
TEST_P(settings_written, as_qts_own_format_writes_them)
{
    const settings_map& settings = GetParam().settings;
    const QByteArray text = penwise::ui::settings_text(settings);
    EXPECT_EQ(text, qt_written(settings)) << described(settings);
    expect_read_as_qt_reads(text);
}

settings_map map_of(std::initializer_list<std::pair<const char*, QVariant>> entries)
{
    settings_map settings;
    for (const auto& [key, value] : entries) {
        settings.insert(QString::fromUtf8(key), value);
    }
    return settings;
}

QByteArray all_bytes()
{
    QByteArray bytes;
    for (int b = 0; b < 256; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    table, settings_written,
    testing::Values(
        written_case{"empty", {}},
        written_case{"texts",
                     map_of({{"plain", u"hello"_s},
                             {"empty", QString()},
                             {"at", u"@start"_s},
                             {"at_twice", u"@@twice"_s},
                             {"blanks", u"  lead and trail  "_s},
                             {"separators", u"a;b,c=d"_s},
                             {"quotes_and_backslashes", u"say \"hi\" \\ back\\"_s},
                             {"controls", QString::fromUtf16(u"\a\b\t\n\v\f\r\x01\x1f\x7f end")},
                             {"digits_after_escapes", QString::fromUtf16(u"\x01" "a5f\x02 9")},
                             {"nul", QString::fromUtf16(u"a\0b", 3)},
                             {"beyond_ascii", QString::fromUtf16(u"\u00e9t\u00e9 \u6771\u4eac \U0001F600 \u2029")}})},
        written_case{"lists", map_of({{"none", QStringList()},
                                      {"one", QStringList{u"only"_s}},
                                      {"one_empty", QStringList{QString()}},
                                      {"several", QStringList{u"a"_s, u"b,c"_s, u"@x"_s, QString(), u" sp "_s}},
                                      {"values", QVariantList{1, u"two"_s, QByteArray("3")}},
                                      {"one_value", QVariantList{7}}})},
        written_case{"other_values", map_of({{"bytes", all_bytes()},
                                             {"number", 42},
                                             {"flag", true},
                                             {"fraction", 1.5},
                                             {"rect", QRect(1, -2, 3, 4)},
                                             {"size", QSize(5, 6)},
                                             {"point", QPoint(-7, 8)},
                                             {"font", QVariant::fromValue(QFont(u"Sans"_s, 11))},
                                             {"when", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::UTC)},
                                             {"shortcut", QKeySequence(u"Ctrl+S"_s)},
                                             {"nothing", QVariant()}})},
        written_case{"keys_and_groups",
                     map_of({{"top", 1},
                             {"Group/Sub/Key With Space", 2},
                             {"general/x", 3},
                             {"General/y", 4},
                             {"g%rp/k=e;y", 5},
                             {"gr\xc3\xbcn/\xc3\xa9", 6},
                             {"\xce\xa9mega/\xe6\x9d\xb1", 7},
                             {"text_actions/0/name", u"Improve"_s},
                             {"text_actions/size", u"1"_s}})}),
    penwise::test::case_name());

struct read_case {
    const char* name;
    QByteArray text;
};

void PrintTo(const read_case& c, std::ostream* os) { *os << c.name; }

class settings_read : public testing::TestWithParam<read_case> {};

// Text written or changed by hand: read as Qt's own format reads it, and found
// out of the format where Qt finds it so.
TEST_P(settings_read, as_qts_own_format_reads_it) { expect_read_as_qt_reads(GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    table, settings_read,
    testing::Values(
        read_case{"comments_and_blank_lines",
                  "; comment\n\n[g]\n; another\nk=v ; after\n  indented = value  \n\t\ntab=\tx\t\n"},
        read_case{"quoted", "a=\"  spaced  \"\nb=\"semi;colon\"\nc=\"com,ma\", plain\nd=\"x\"y\"z\"\n"},
        read_case{"escapes", "a=tab\\there\\x41\\101\\u\\;x\nb=\\\"q\\\"\\?\\'\nc=\\x4\nd=\\1012\ne=\\xg\nf=a\\\n"},
        read_case{"continued_lines", "a=first \\\n second\nb=x\\\r\n y\nc=z\\\n"},
        read_case{"crlf", "[g]\r\na=1\r\nb=2\r\n"},
        read_case{"byte_order_mark", "\xEF\xBB\xBF[g]\na=1\n"},
        read_case{"repeated_keys_and_groups", "[g]\na=1\n[h]\nb=2\n[g]\na=3\nc=4\n"},
        read_case{"general_groups", "top=1\n[General]\nx=2\n[%General]\ny=3\n[general]\nz=4\n"},
        read_case{"escaped_keys", "[a%20b\\c]\nk%3D1=v\n%U00E9=w\ncaf\xc3\xa9=raw\nbad%zz=1\nend%=2\n"},
        // Qt reads the digits as a number: blanks around them and a "0x" are taken.
        read_case{"escaped_keys_read_as_numbers",
                  "[g%\t7]\nk%F =1\n%U 0x9=2\n%0xA=3\n%+F=4\n%U+00E9=5\n%-1=6\n%U00 A=7\n%\t\t=8\n"},
        read_case{"lists", "a=1, 2 , 3\nb=\"x, y\"\nc=@@at, plain\nd=@Invalid()\ne=,\nf=@ByteArray(ab), c\n"},
        read_case{"other_values",
                  "r=@Rect(1 2 3 4)\ns=@Size(5 6)\np=@Point(7 8)\nba=@ByteArray(\\0\\x1\\xff)\ni=@Invalid()\n"
                  "at=@@x\nshort=@Rect(1 2)\nstr=@String(a\\0b)\nodd=@Other(1)\n"},
        read_case{"line_not_in_the_format", "[g]\na=1\nno equals here\nb=2\n"},
        read_case{"group_without_bracket", "[g\na=1\n"},
        read_case{"quote_over_two_lines", "a=\"one\ntwo\"\nb=3\n"},
        read_case{"empty_and_blank_keys", "=v\n [ g ] \n k = v \n"},
        read_case{"characters_split_by_escapes", "a=\xc3\\t\xa9\nb=\xe6\x9d\n"}),
    penwise::test::case_name());

/// A text of up to `most` characters, often ones that need escaping.
QString random_text(std::mt19937& random, int most)
{
    static const QString alphabet = QString::fromUtf16(u"abcXYZ019 ,;=\"\\@%/_-.\t\n\r\x01\x7f\u00e9\u03a9\u6771\u2029");
    QString text;
    const int length = std::uniform_int_distribution<int>(0, most)(random);
    for (int i = 0; i < length; ++i) {
        if (std::uniform_int_distribution<int>(0, 19)(random) == 0) {
            text += QString::fromUtf16(u"\U0001F600");
        } else if (std::uniform_int_distribution<int>(0, 29)(random) == 0) {
            text += QChar(0);
        } else {
            text += alphabet.at(std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(random));
        }
    }
    return text;
}

/// A key of one to three parts, none empty.
QString random_key(std::mt19937& random)
{
    static const QString alphabet = QString::fromUtf16(u"abcXYZ09 _%=;.\u00e9\u6771");
    QString key;
    const int parts = std::uniform_int_distribution<int>(1, 3)(random);
    for (int p = 0; p < parts; ++p) {
        if (p > 0) {
            key += u'/';
        }
        const int length = std::uniform_int_distribution<int>(1, 6)(random);
        for (int i = 0; i < length; ++i) {
            key += alphabet.at(std::uniform_int_distribution<qsizetype>(0, alphabet.size() - 1)(random));
        }
    }
    return key;
}

QVariant random_value(std::mt19937& random)
{
    switch (std::uniform_int_distribution<int>(0, 4)(random)) {
    case 0: {
        QStringList list;
        for (int i = std::uniform_int_distribution<int>(0, 3)(random); i > 0; --i) {
            list.append(random_text(random, 6));
        }
        return list;
    }
    case 1: {
        QByteArray bytes;
        for (int i = std::uniform_int_distribution<int>(0, 12)(random); i > 0; --i) {
            bytes += static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
        }
        return bytes;
    }
    case 2:
        return std::uniform_int_distribution<int>(-1000, 1000)(random);
    default:
        return random_text(random, 12);
    }
}

// Many settings of random keys and values: written as Qt writes them, and the
// text read as Qt reads it.
TEST(settings_format, writes_and_reads_random_settings_as_qt_does)
{
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        settings_map settings;
        for (int i = std::uniform_int_distribution<int>(1, 6)(random); i > 0; --i) {
            settings.insert(random_key(random), random_value(random));
        }
        const QByteArray text = penwise::ui::settings_text(settings);
        ASSERT_EQ(text, qt_written(settings)) << "round " << round << described(settings);
        ASSERT_NO_FATAL_FAILURE(expect_read_as_qt_reads(text)) << "round " << round;
        if (HasFailure()) {
            break;
        }
    }
}

// ---- Writes that fail ----------------------------------------------------------------------

/// The settings file of the application in `folder`, as QSettings names it.
QString settings_file_in(const QString& folder)
{
    return folder + QStringLiteral("/Corvath Labs/quorvel-desktop.conf");
}

/// A settings file of `actions` text actions, some 570 bytes each, the last of
/// them one the user added.
QByteArray large_settings_text(int actions)
{
    settings_map settings;
    settings.insert(u"files/recent"_s, QStringList{u"/home/ann/first.txt"_s});
    settings.insert(u"editor/font"_s, u"Monospace,11,-1,5,400,0,0,0,0,0,0,0,0,0,0,1"_s);
    for (int i = 0; i < actions; ++i) {
        const QString prefix = u"text_actions/"_s + QString::number(i);
        settings.insert(prefix + u"/name"_s, i + 1 == actions ? u"Ann's own action"_s : u"Action "_s + QString::number(i));
        settings.insert(prefix + u"/prompt"_s, u"Rewrite the selected text so that it reads well; keep its meaning. "_s
                                                    .repeated(8));
    }
    settings.insert(u"text_actions/size"_s, QString::number(actions));
    return penwise::ui::settings_text(settings);
}

/// The names of the files in `folder`, hidden ones included.
QStringList files_in(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

/// Runs `settings_child.<test>` in a process of its own with the settings in
/// `folder`, and expects it to pass; `skipped`, where given, tells whether it
/// skipped itself instead.
void run_child_on(const QString& folder, const QString& test, bool* skipped = nullptr)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_TEST_SETTINGS_FOLDER"), folder);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=settings_child.") + test,
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    if (skipped != nullptr) {
        *skipped = output.contains("[  SKIPPED ] 1 test");
        if (*skipped) {
            return;
        }
    }
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

/// Puts the user-scope settings of this process in the folder the parent named.
QString child_settings_folder()
{
    const QString folder = qEnvironmentVariable("QUORVEL_TEST_SETTINGS_FOLDER");
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, folder);
    return folder;
}

struct limit_case {
    const char* name;
    int actions;
};

void PrintTo(const limit_case& c, std::ostream* os) { *os << c.name; }

class settings_past_the_limit : public testing::TestWithParam<limit_case> {};

// A settings file written under a file size limit of 16 KB (in a process of
// its own, SIGXFSZ ignored as the program does): the write fails, the file
// stays whole, with every group past the limit, no other file is left beside
// it, and the failure is told once, with the system's reason. QSettings' own
// writer put the first 16,384 bytes of a 24 KB file in its place and reported
// nothing; a 34 KB one it kept, reporting only that it could not be written.
TEST_P(settings_past_the_limit, leave_the_file_whole_and_are_told)
{
    QTemporaryDir dir;
    const QString file = settings_file_in(dir.path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    const QByteArray before = large_settings_text(GetParam().actions);
    ASSERT_GT(before.size(), 20 * 1024);
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(before), before.size());
    }
    ASSERT_NO_FATAL_FAILURE(run_child_on(dir.path(), u"DISABLED_writes_past_the_file_size_limit"_s));
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_EQ(in.readAll(), before) << "the file is whole";
    EXPECT_EQ(files_in(QFileInfo(file).absolutePath()), QStringList{QFileInfo(file).fileName()});
}

INSTANTIATE_TEST_SUITE_P(table, settings_past_the_limit,
                         testing::Values(limit_case{"file_of_24_kb", 42}, limit_case{"file_of_34_kb", 60}),
                         penwise::test::case_name());

TEST(settings_child, DISABLED_writes_past_the_file_size_limit)
{
    child_settings_folder();
    penwise::ignore_write_failure_signals();
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = 16 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);

    penwise::ui::qt_settings_storage storage;
    ASSERT_EQ(storage.status(), QSettings::NoError);
    const int actions = storage.read("text_actions/size", 0);
    EXPECT_EQ(storage.read<std::string>("text_actions/" + std::to_string(actions - 1) + "/name", ""),
              "Ann's own action")
        << "read whole";
    std::vector<std::pair<QString, QString>> told;
    storage.set_write_failure_handler([&](const QString& file, const QString& reason) { told.emplace_back(file, reason); });
    // What the program writes when a file is opened.
    storage.qt_settings().setValue(u"files/recent"_s, QStringList{u"/home/ann/opened.txt"_s, u"/home/ann/first.txt"_s});
    EXPECT_FALSE(storage.sync());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].first, storage.qt_settings().fileName());
    EXPECT_EQ(told[0].second, u"file too large"_s);
    // Written again: nothing more is told.
    storage.write_string("editor/font", "Sans,12");
    EXPECT_FALSE(storage.sync());
    EXPECT_EQ(told.size(), 1u);
}

class settings_on_a_full_disk : public testing::TestWithParam<const char*> {};

// Settings written where the disk is full (a small file system of the child's
// own, filled), with their file there already or not yet: QSettings gives up
// before the program's writer runs (its lock file takes no byte), and the user
// is told the system's reason, not only that the file cannot be written.
TEST_P(settings_on_a_full_disk, are_told_with_the_reason)
{
    QTemporaryDir dir;
    bool skipped = false;
    ASSERT_NO_FATAL_FAILURE(run_child_on(dir.path(), QString::fromLatin1(GetParam()), &skipped));
    if (skipped) {
        GTEST_SKIP() << "no file system of its own can be mounted here";
    }
}

INSTANTIATE_TEST_SUITE_P(table, settings_on_a_full_disk,
                         testing::Values("DISABLED_writes_on_a_full_disk_with_the_file_there",
                                         "DISABLED_writes_on_a_full_disk_without_a_file"),
                         [](const testing::TestParamInfo<const char*>& row) {
                             return std::string(row.param).substr(std::strlen("DISABLED_writes_on_a_full_disk_"));
                         });

/// Mounts a small file system of this process's own over the settings folder
/// the parent named and fills it but for `kept` settings written first; false
/// where no file system can be mounted.
bool fill_a_file_system_of_its_own(bool kept)
{
    const QByteArray folder = QFile::encodeName(child_settings_folder());
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=256k") != 0) {
        return false;
    }
    if (kept) {
        penwise::ui::qt_settings_storage storage;
        storage.write_string("editor/font", "Sans,12");
        EXPECT_TRUE(storage.sync());
        EXPECT_TRUE(QFile::exists(storage.qt_settings().fileName()));
    }
    QFile filler(QString::fromLocal8Bit(folder) + u"/filler"_s);
    EXPECT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    return true;
}

void expect_the_full_disk_told()
{
    penwise::ui::qt_settings_storage storage;
    std::vector<std::string> told;
    storage.set_write_failure_handler(
        [&](const QString&, const QString& reason) { told.push_back(reason.toStdString()); });
    storage.qt_settings().setValue(u"files/recent"_s, QStringList{u"/home/ann/opened.txt"_s});
    EXPECT_FALSE(storage.sync());
    EXPECT_EQ(told, std::vector<std::string>{"no space left on device"});
}

TEST(settings_child, DISABLED_writes_on_a_full_disk_with_the_file_there)
{
    if (!fill_a_file_system_of_its_own(true)) {
        GTEST_SKIP() << "no file system can be mounted: " << std::strerror(errno);
    }
    expect_the_full_disk_told();
}

TEST(settings_child, DISABLED_writes_on_a_full_disk_without_a_file)
{
    if (!fill_a_file_system_of_its_own(false)) {
        GTEST_SKIP() << "no file system can be mounted: " << std::strerror(errno);
    }
    expect_the_full_disk_told();
}

// Another program's change to the file meanwhile (written beside it and
// renamed over it) is read again and kept when the settings are written next,
// and QSettings' lock file is gone after each write.
TEST(settings_writes, keep_what_another_program_changed_meanwhile)
{
    const penwise::test::temporary_settings_location location;
    penwise::ui::qt_settings_storage storage;
    storage.write_string("mine/first", "1");
    ASSERT_TRUE(storage.sync());
    const QString file = storage.qt_settings().fileName();
    ASSERT_TRUE(QFile::exists(file));

    settings_map theirs;
    ASSERT_TRUE(penwise::ui::read_settings_text([&] {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }(), theirs));
    theirs.insert(u"theirs/added"_s, u"by another program, with a longer text"_s);
    {
        QSaveFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(penwise::ui::settings_text(theirs));
        ASSERT_TRUE(out.commit());
    }

    storage.write_string("mine/second", "2");
    ASSERT_TRUE(storage.sync());
    EXPECT_EQ(storage.read<std::string>("theirs/added", ""), "by another program, with a longer text");
    settings_map written;
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(penwise::ui::read_settings_text(in.readAll(), written));
    EXPECT_EQ(written.value(u"mine/first"_s), QVariant(u"1"_s));
    EXPECT_EQ(written.value(u"mine/second"_s), QVariant(u"2"_s));
    EXPECT_EQ(written.value(u"theirs/added"_s), QVariant(u"by another program, with a longer text"_s));
    EXPECT_EQ(files_in(QFileInfo(file).absolutePath()), QStringList{QFileInfo(file).fileName()}) << "no lock file";
}

// A settings file changed by hand with a line out of the format: the store
// reports the format error, as QSettings' own format does, so that the program
// does not start on it; the keys of its other lines are read, and kept when
// the settings are written.
TEST(settings_reads, of_a_file_out_of_the_format_tell_it_and_keep_the_other_lines)
{
    const penwise::test::temporary_settings_location location;
    const QString file = settings_file_in(location.path());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("[editor]\nfont=Sans\nthis line is no setting\n[files]\nrecent=/a.txt\n");
    }
    penwise::ui::qt_settings_storage storage;
    EXPECT_EQ(storage.status(), QSettings::FormatError);
    EXPECT_EQ(storage.read<std::string>("editor/font", ""), "Sans");
    storage.write_string("user", "ann");
    EXPECT_TRUE(storage.sync());
    settings_map written;
    QFile in(file);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    EXPECT_TRUE(penwise::ui::read_settings_text(in.readAll(), written));
    EXPECT_EQ(written.value(u"editor/font"_s), QVariant(u"Sans"_s));
    EXPECT_EQ(written.value(u"files/recent"_s), QVariant(u"/a.txt"_s));
    EXPECT_EQ(written.value(u"user"_s), QVariant(u"ann"_s));
}

} // namespace
