// The icon picker: which files are kept byte for byte, which are shrunk to a
// 16 x 16 PNG, which are refused, and the states of its buttons.
#include "actions_support.hpp"
#include "case_name.hpp"
#include "penwise/ui/actions/icon_select_widget.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QToolButton>

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <ostream>

namespace {

using penwise::app_icon;
using penwise::ui::icon_select_widget;

// Encodes a picture of one solid colour in memory, so the tests need no image files on disk.
QByteArray encoded(int width, int height, const char* format)
{
    QImage image(width, height, QImage::Format_ARGB32);
    // A QImage made from a size starts with uninitialised pixels; the fill gives it defined
    // content.
    image.fill(QColor(0, 122, 204));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

/// A PNG of that picture padded after its end to exactly `size` bytes; decoders ignore the tail.
QByteArray padded_png(int width, int height, int size)
{
    QByteArray bytes = encoded(width, height, "PNG");
    // The size must not be below the encoded length, or the count goes negative and nothing is
    // padded. The padding lets a test set the file size to the byte without changing the picture.
    bytes.append(QByteArray(size - bytes.size(), '\0'));
    return bytes;
}

const QByteArray small_svg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><rect width="16" height="16"/></svg>)";

// The content is a function, so a picture is encoded only when its own test runs and not while the
// static table is built.
struct picked_row {
    const char* name;
    const char* file_name;
    std::function<QByteArray()> content;
    const char* format;
    bool kept_byte_for_byte;
    QSize decoded; // of the stored icon, read in its format
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const picked_row& row, std::ostream* out) { *out << row.name; }

// Gives every test its own directory, a parentless picker and a count of icon_changed signals. The
// directory is declared first, so it is removed only after the picker is gone.
struct icon_fixture : testing::Test {
    QTemporaryDir dir;
    icon_select_widget picker{nullptr};
    int changes = 0;

    icon_fixture()
    {
        picker.icon_changed.connect([this] { ++changes; });
    }
    // Runs after failed assertions too, so a box opened by one test is not counted by the next.
    ~icon_fixture() override { penwise::test::close_boxes(); }

    // The local QFile is closed, and so flushed, on return; the picker then reads a complete file.
    // Writing to a name again replaces its content.
    QString write(const char* name, const QByteArray& bytes)
    {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        return file.fileName();
    }
};

struct icon_picking : icon_fixture, testing::WithParamInterface<picked_row> {};

TEST_P(icon_picking, StoresTheFileOrItsShrunkCopy)
{
    const picked_row& row = GetParam();
    const QByteArray bytes = row.content();
    picker.load_file(write(row.file_name, bytes));

    EXPECT_TRUE(penwise::test::box_texts().empty());
    ASSERT_TRUE(picker.icon().has_value());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(picker.icon()->format(), row.format);
    const QByteArray stored = QByteArray::fromBase64(QByteArray::fromStdString(picker.icon()->base64()));
    // The kept flag is checked in both directions: a shrunk icon must differ from the file, not
    // merely be allowed to.
    EXPECT_EQ(stored == bytes, row.kept_byte_for_byte);
    // Decoding skips characters outside the alphabet by default, so it would not notice line
    // breaks. Encoding again and comparing does.
    EXPECT_EQ(QByteArray::fromStdString(picker.icon()->base64()), stored.toBase64()) << "standard Base64";
    QBuffer buffer;
    buffer.setData(stored);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, QByteArray(row.format));
    EXPECT_EQ(reader.read().size(), row.decoded);
    EXPECT_TRUE(picker.clear_button()->isEnabled());
    EXPECT_FALSE(picker.preview_button()->icon().isNull());
}

// The first two rows sit on either side of the limit: 65536 bytes are kept, 65537 are shrunk.
// Shrinking fits the longer side to 16 and keeps the proportions: 640 x 320 is divided by 40 to
// give 16 x 8, and 100 x 400 by 25 to give 4 x 16. The tall file holds PNG data under a jpg name
// and is still decoded; its copy is stored as png.
const picked_row picked_rows[] = {
    {"exactly_65536_bytes_kept", "icon.png", [] { return padded_png(32, 32, 65536); }, "png", true, QSize(32, 32)},
    {"65537_bytes_become_a_16px_png", "icon.png", [] { return padded_png(32, 32, 65537); }, "png", false,
     QSize(16, 16)},
    {"large_file_without_a_dot_becomes_png", "icon", [] { return padded_png(32, 32, 70000); }, "png", false,
     QSize(16, 16)},
    {"wide_640x320_becomes_16x8", "wide.png", [] { return padded_png(640, 320, 70000); }, "png", false,
     QSize(16, 8)},
    {"tall_100x400_becomes_4x16", "tall.jpg", [] { return padded_png(100, 400, 70000); }, "png", false,
     QSize(4, 16)},
    {"upper_case_suffix_is_lowered", "LOGO.SVG", [] { return small_svg; }, "svg", true, QSize(16, 16)},
    {"last_dot_names_the_format", "a.b.ico", [] { return encoded(16, 16, "ICO"); }, "ico", true, QSize(16, 16)},
};

INSTANTIATE_TEST_SUITE_P(actions, icon_picking, testing::ValuesIn(picked_rows), penwise::test::case_name{});

// The path is built by a function that gets the running fixture, so a row can create its file in
// that test's own directory.
struct refused_row {
    const char* name;
    std::function<QString(icon_fixture&)> path;
    const char* text_start;
};

void PrintTo(const refused_row& row, std::ostream* out) { *out << row.name; }

struct icon_refusing : icon_fixture, testing::WithParamInterface<refused_row> {};

// Starts with an icon in place, so a refusal that cleared or replaced it would show.
TEST_P(icon_refusing, ShowsWhyAndKeepsTheIcon)
{
    const app_icon kept("UEVO", "svg");
    picker.set_icon(kept);
    picker.load_file(GetParam().path(*this));

    const auto texts = penwise::test::box_texts();
    ASSERT_EQ(texts.size(), 1U);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test on the box's title and text.
    EXPECT_EQ(texts[0].rfind(std::string("Icon Error|") + GetParam().text_start, 0), 0U) << texts[0];
    EXPECT_EQ(picker.icon(), kept);
    // Zero covers both calls: neither set_icon nor the refused load may emit the signal.
    EXPECT_EQ(changes, 0);
}

const refused_row refused_rows[] = {
    {"missing_file", [](icon_fixture& t) { return t.dir.filePath(QStringLiteral("gone.png")); },
     "Failed to read icon file: "},
    {"device", [](icon_fixture&) { return QStringLiteral("/dev/zero"); }, "Failed to read icon file: "},
    {"pipe_is_never_read",
     [](icon_fixture& t) {
         const QString path = t.dir.filePath(QStringLiteral("pipe.png"));
         // Opening a pipe for reading blocks until a writer appears, and none does here. A picker
         // that simply opened the path would hang this test.
         mkfifo(path.toLocal8Bit().constData(), 0600);
         return path;
     },
     "Failed to read icon file: "},
    {"huge_file",
     [](icon_fixture& t) {
         QFile file(t.dir.filePath(QStringLiteral("huge.png")));
         file.open(QIODevice::WriteOnly);
         // Resizing sets the length to one byte over the limit without writing that much data.
         file.resize(icon_select_widget::max_file_bytes + 1);
         return file.fileName();
     },
     "Failed to read icon file: "},
    // Kept, its empty format would never be read back: refused like any undecodable file.
    {"name_without_a_dot", [](icon_fixture& t) { return t.write("icon", encoded(16, 16, "PNG")); },
     "Failed to load icon image data."},
    {"small_text_named_png", [](icon_fixture& t) { return t.write("notes.png", "just some text"); },
     "Failed to load icon image data."},
    {"large_undecodable", [](icon_fixture& t) { return t.write("big.png", QByteArray(70000, 'x')); },
     "Failed to load icon image data."},
};

INSTANTIATE_TEST_SUITE_P(actions, icon_refusing, testing::ValuesIn(refused_rows), penwise::test::case_name{});

// Follows one picker through loading, clearing and setting, with the running signal count showing
// which of these steps notify.
TEST_F(icon_fixture, ClearAndSetIconFollowTheirOwnRules)
{
    EXPECT_FALSE(picker.clear_button()->isEnabled()) << "starts without an icon";
    EXPECT_TRUE(picker.upload_button()->isEnabled());
    EXPECT_FALSE(picker.preview_button()->isEnabled());

    const QString path = write("icon.svg", small_svg);
    picker.load_file(path);
    picker.load_file(path);
    EXPECT_EQ(changes, 2) << "an equal icon is still a choice";

    // Clearing counts as a change, so the total goes from 2 to 3, and the button disables itself
    // because nothing is left to clear.
    picker.clear_button()->click();
    EXPECT_EQ(changes, 3);
    EXPECT_FALSE(picker.icon().has_value());
    EXPECT_TRUE(picker.preview_button()->icon().isNull());
    EXPECT_FALSE(picker.clear_button()->isEnabled());

    picker.set_icon(app_icon(small_svg.toBase64().toStdString(), "svg"));
    EXPECT_EQ(changes, 3) << "set_icon is silent";
    EXPECT_TRUE(picker.clear_button()->isEnabled());
}

} // namespace
