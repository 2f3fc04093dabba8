// The preview pane and the thumbnails in the main window, over an image made by
// mkfs.fat and mtools holding photos encoded by cjpeg: a live photo, a deleted
// one read in its own mode, a cut one, a text and a binary file; the damage
// walks over whole, cut and overwritten pictures; screenshots of the window.
#include <QAbstractButton>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QSplitter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "diskfs/Directory.h"
#include "support/GuiTestSupport.h"
#include "support/MtoolsImage.h"
#include "ui/FileListView.h"
#include "ui/FolderTree.h"
#include "ui/MainForm.h"
#include "ui/PictureDecode.h"
#include "ui/PreviewPane.h"
#include "ui/Thumbnails.h"

namespace {

/// A picture with some detail in it (a gradient and rings), as a PPM.
QByteArray Ppm(int width, int height, int seed) {
  QByteArray bytes = QStringLiteral("P6\n%1 %2\n255\n").arg(width).arg(height).toLatin1();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int d = ((x - width / 2) * (x - width / 2) + (y - height / 3) * (y - height / 3)) / 97;
      bytes.append(char((x * 255 / width + seed * 40) & 0xFF));
      bytes.append(char((y * 255 / height) & 0xFF));
      bytes.append(char(((d + seed * 13) % 64) * 4));
    }
  return bytes;
}

/// The JPEG cjpeg makes of `Ppm`, with the EXIF fields `tags` written by
/// exiftool (none when it is not installed); empty when a tool fails.
QByteArray Jpeg(const QString& folder, int width, int height, int seed,
                const QStringList& tags = {}) {
  const QString ppm = folder + QStringLiteral("/in%1.ppm").arg(seed);
  const QString jpg = folder + QStringLiteral("/out%1.jpg").arg(seed);
  QFile in(ppm);
  if (!in.open(QIODevice::WriteOnly) || in.write(Ppm(width, height, seed)) < 0) return {};
  in.close();
  if (!GuiTest::Run(QStringLiteral("cjpeg"), {QStringLiteral("-quality"), QStringLiteral("85"),
                                              QStringLiteral("-outfile"), jpg, ppm}))
    return {};
  if (!tags.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty() &&
      !GuiTest::Run(QStringLiteral("exiftool"),
                    QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} +
                        tags + QStringList{jpg}))
    return {};
  QFile out(jpg);
  return out.open(QIODevice::ReadOnly) ? out.readAll() : QByteArray();
}

std::vector<uint8_t> Vector(const QByteArray& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

int RowOf(TMainForm& form, const QString& caption) {
  for (int row = 0; row < form.ListView1->Count(); ++row)
    if (QString::fromStdString(form.ListView1->Item(row).Caption) == caption) return row;
  return -1;
}

/// Selects the one row `caption` and waits for its preview.
bool Preview(TMainForm& form, const QString& caption) {
  const int row = RowOf(form, caption);
  if (row < 0) return false;
  form.ListView1->ClearSelection();
  form.ListView1->SetSelected(row, true);
  return QTest::qWaitFor([&form] { return !form.Preview->Busy(); }, 20000);
}

void ShowFolder(TMainForm& form, TTreeNodeId id) {
  QTreeWidgetItem* node = TFolderTree::Item(id);
  form.TreeView->setCurrentItem(node);
  QTRY_VERIFY_WITH_TIMEOUT(form.CurrentNode == node && form.TreeChangeCount == 0, 10000);
}

}  // namespace

class TestPreview : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir Work;
  std::unique_ptr<TMtoolsImage> Image;
  QByteArray Photo, Other;
  bool HaveJpegs = false;
  bool HaveExif = false;  ///< exiftool tagged the photo
  static constexpr int CutAt = 9000;

  std::unique_ptr<TMainForm> Open() { return GuiTest::OpenOnDeleted(Image->ImagePath); }

 private slots:
  void initTestCase() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    HaveJpegs = !QStandardPaths::findExecutable(QStringLiteral("cjpeg")).isEmpty();
    Image = std::make_unique<TMtoolsImage>();
    QVERIFY2(Image->Create(16384, 16, 4, "PHOTOS"), Image->LastError.c_str());
    if (HaveJpegs) {
      HaveExif = !QStandardPaths::findExecutable(QStringLiteral("exiftool")).isEmpty();
      Photo = Jpeg(Work.path(), 640, 480, 1,
                   {QStringLiteral("-DateTimeOriginal=2024:07:14 13:45:08"),
                    QStringLiteral("-Make=Canon"), QStringLiteral("-Model=Canon EOS 80D")});
      Other = Jpeg(Work.path(), 320, 200, 2);
      QVERIFY(Photo.size() > CutAt * 2 && !Other.isEmpty());
      // GONE.JPG takes the cluster PAD.BIN leaves and goes on after KEEP.BIN:
      // only a read that skips the clusters in use gets it whole.
      QVERIFY(Image->CopyIn("/PAD.BIN", std::vector<uint8_t>(2048, 0x50)));
      std::vector<uint8_t> keep(2048, 0xFF);
      for (size_t i = 1; i < keep.size(); i += 2) keep[i] = 0x01;  // no JPEG data
      QVERIFY(Image->CopyIn("/KEEP.BIN", keep));
      QVERIFY(Image->Delete("/PAD.BIN"));
      QVERIFY(Image->CopyIn("/GONE.JPG", Vector(Other)));
      QVERIFY(Image->CopyIn("/PHOTO.JPG", Vector(Photo)));
      QVERIFY(Image->CopyIn("/CUT.JPG", Vector(Photo.left(CutAt))));
    }
    QVERIFY(Image->CopyIn("/NOTES.TXT", Vector("first line\r\nsecond line, caf\xC3\xA9\r\n")));
    QByteArray binary;
    for (int i = 0; i < 3000; ++i) binary.append(char(i * 7 & 0xFF));
    QVERIFY(Image->CopyIn("/DATA.BIN", Vector(binary)));
    if (HaveJpegs) QVERIFY(Image->Delete("/GONE.JPG"));
  }

  // The walks over pictures in memory: whole, cut, overwritten by random bytes
  // or by zeros from a sector on; a PNG whole and with a byte changed.
  void damageWalks() {
    if (!HaveJpegs) QSKIP("cjpeg (libjpeg-turbo-progs) is not installed");
    QByteArray png;
    {
      QBuffer buffer(&png);
      buffer.open(QIODevice::WriteOnly);
      QVERIFY(QImage::fromData(Photo).save(&buffer, "PNG"));
    }
    QByteArray random = Photo;
    for (qsizetype i = 8192; i < random.size(); ++i) random[i] = char((i * 2654435761u) >> 13);
    QByteArray zeros = Photo;
    for (qsizetype i = 8192; i < 8192 + 4096; ++i) zeros[i] = 0;
    QByteArray flipped = png;
    flipped[png.size() / 2] = char(flipped[png.size() / 2] ^ 0x20);
    struct {
      const char* Name;
      QByteArray Bytes;
      QByteArray Format;
      int64_t From, To;  // the damage found lies in [From, To]
    } cases[] = {
        {"whole jpeg", Photo, "jpeg", -1, -1},
        {"cut jpeg", Photo.left(CutAt), "jpeg", CutAt, CutAt},
        {"random from 8192", random, "jpeg", 8192, 8192 + 2048},
        {"zeros from 8192", zeros, "jpeg", 8192, 8192},
        {"whole png", png, "png", -1, -1},
        {"png byte changed", flipped, "png", 8, png.size() / 2},
        {"not a jpeg", QByteArray("plain text"), "jpeg", 0, 0},
    };
    for (const auto& c : cases) {
      const int64_t found = PictureDamageFrom(c.Bytes, c.Format);
      QVERIFY2(found >= c.From && found <= c.To,
               qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(c.Name)).arg(found)));
    }
    // A cut JPEG still decodes into a picture; the decode reports the cut.
    const TPicture cut = DecodePicture(Photo.left(CutAt), {}, true);
    QVERIFY(!cut.Image.isNull());
    QCOMPARE(cut.DamagedFrom, int64_t(CutAt));
    // The head of a larger file is not damaged for ending early.
    QCOMPARE(DecodePicture(Photo.left(CutAt), {}, false).DamagedFrom, int64_t(-1));
  }

  void picturesTextAndHexInThePane() {
    auto form = Open();
    ShowFolder(*form, form->TreeView->RootNode);
    TPreviewPane& pane = *form->Preview;
    QVERIFY(pane.isVisible());

    QVERIFY(Preview(*form, QStringLiteral("NOTES.TXT")));
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Text);
    QVERIFY2(pane.Text().contains(QStringLiteral("second line, caf\u00E9")),
             qPrintable(pane.Text()));

    QVERIFY(Preview(*form, QStringLiteral("DATA.BIN")));
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Hex);
    QVERIFY(pane.Text().startsWith(QStringLiteral("00000000  00 07 0E 15")));
    QVERIFY(pane.Text().contains(QStringLiteral("00000BB0  ")));

    if (!HaveJpegs) QSKIP("cjpeg (libjpeg-turbo-progs) is not installed");
    QVERIFY(Preview(*form, QStringLiteral("PHOTO.JPG")));
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Picture);
    QVERIFY2(pane.Facts().contains(QStringLiteral("JPEG picture, 640 \u00D7 480")),
             qPrintable(pane.Facts()));
    QVERIFY(!pane.Facts().contains(QStringLiteral("Damaged")));
    QCOMPARE(pane.Picture().size(), QSize(640, 480));
    if (HaveExif) {
      QVERIFY2(pane.Facts().contains(QStringLiteral("Taken 2024-07-14 13:45:08")),
               qPrintable(pane.Facts()));
      QVERIFY2(pane.Facts().contains(QStringLiteral("Camera Canon EOS 80D\n")),
               qPrintable(pane.Facts()));
    } else {
      qInfo("exiftool is not installed: the photo's date and camera are not checked");
    }

    QVERIFY(Preview(*form, QStringLiteral("CUT.JPG")));
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Picture);
    QVERIFY(!pane.Picture().isNull());
    const QString damaged =
        QStringLiteral("Damaged from byte %1").arg(QLocale().toString(qlonglong(CutAt)));
    QVERIFY2(pane.Facts().contains(damaged), qPrintable(pane.Facts()));

    // Choosing another file before the first is shown shows the second only.
    form->ListView1->ClearSelection();
    form->ListView1->SetSelected(RowOf(*form, QStringLiteral("PHOTO.JPG")), true);
    QVERIFY(Preview(*form, QStringLiteral("NOTES.TXT")));
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Text);
    QTest::qWait(200);
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Text);
  }

  // A deleted photo is read as the viewer reads it: by the deleted preset.
  void deletedPhotoThroughItsReadMode() {
    if (!HaveJpegs) QSKIP("cjpeg (libjpeg-turbo-progs) is not installed");
    auto form = Open();
    QVERIFY(Preview(*form, QStringLiteral("_ONE.JPG")));
    const auto* gone = dynamic_cast<const TFATFile*>(
        form->ListView1->Item(RowOf(*form, QStringLiteral("_ONE.JPG"))).Object);
    QVERIFY(gone != nullptr);
    QCOMPARE(gone->FirstCluster, 2u);  // fragmented round KEEP.BIN in cluster 3
    TPreviewPane& pane = *form->Preview;
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Picture);
    QVERIFY2(pane.Facts().contains(QStringLiteral("JPEG picture, 320 \u00D7 200")),
             qPrintable(pane.Facts()));
    QVERIFY2(pane.Facts().contains(QStringLiteral("free clusters")), qPrintable(pane.Facts()));
    QVERIFY(!pane.Facts().contains(QStringLiteral("Damaged")));
  }

  // A sector of the photo that the image's rescue map says was never read: the
  // read's question is answered while another file is chosen, and then
  // again skipping the sector, whose zeros the preview calls damage.
  void unreadableSectorInAPhoto() {
    if (!HaveJpegs) QSKIP("cjpeg (libjpeg-turbo-progs) is not installed");
    const std::vector<uint8_t> bytes = Image->ReadImage();
    const QByteArray image(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    const qsizetype photoAt = image.indexOf(Photo.mid(20000, 4096)) - 20000;
    QVERIFY(photoAt > 0 && photoAt % 512 == 0);
    const qsizetype bad = photoAt + 20480;
    const QString path = Work.filePath(QStringLiteral("bad.img"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(image) == image.size());
    out.close();
    QFile map(path + QStringLiteral(".map"));
    QVERIFY(map.open(QIODevice::WriteOnly));
    map.write(QStringLiteral("# Mapfile\n0x00000000 +\n0x00000000 0x%1 +\n0x%2 0x00000200 -\n"
                             "0x%3 0x%4 +\n")
                  .arg(bad, 8, 16, QLatin1Char('0'))
                  .arg(bad, 8, 16, QLatin1Char('0'))
                  .arg(bad + 512, 8, 16, QLatin1Char('0'))
                  .arg(image.size() - bad - 512, 8, 16, QLatin1Char('0'))
                  .toLatin1());
    map.close();

    auto form = GuiTest::OpenMainForm({path});
    QTRY_VERIFY_WITH_TIMEOUT(form->WindowMode == 2 && form->CurrentNode != nullptr, 20000);
    ShowFolder(*form, form->TreeView->RootNode);
    int asked = 0;
    GuiTest::TModalAnswerer answerer([&](QWidget* modal) {
      // The first time another file is chosen while the question waits.
      if (asked++ == 0) {
        form->ListView1->ClearSelection();
        form->ListView1->SetSelected(RowOf(*form, QStringLiteral("NOTES.TXT")), true);
      }
      QVERIFY(
          GuiTest::ClickButton(modal, QStringLiteral("Skip the unreadable sectors of this file")));
    });
    TPreviewPane& pane = *form->Preview;
    form->ListView1->SetSelected(RowOf(*form, QStringLiteral("PHOTO.JPG")), true);
    QTRY_VERIFY_WITH_TIMEOUT(asked > 0 && !pane.Busy(), 20000);
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Text);

    QVERIFY(Preview(*form, QStringLiteral("PHOTO.JPG")));
    QCOMPARE(asked, 2);
    QCOMPARE(pane.Kind(), TPreviewPane::TKind::Picture);
    const QString facts = pane.Facts();
    const qsizetype at = facts.indexOf(QStringLiteral("Damaged from byte "));
    QVERIFY2(at >= 0, qPrintable(facts));
    // The skipped read gave zeros from a sector at or before the one missing.
    const qlonglong from =
        QLocale().toLongLong(facts.mid(at + 18).section(QLatin1Char('\n'), 0, 0));
    QVERIFY2(from <= 20480 && from % 512 == 0, qPrintable(facts));
  }

  // "Large Icons" shows the pictures' thumbnails once they are made.
  void largeIconsShowThumbnails() {
    if (!HaveJpegs) QSKIP("cjpeg (libjpeg-turbo-progs) is not installed");
    auto form = Open();
    ShowFolder(*form, form->TreeView->RootNode);
    form->MenuLargeIconsClick();
    QTRY_VERIFY_WITH_TIMEOUT(form->Thumbnails->Made() >= 2 && form->Thumbnails->Idle(), 20000);
    const TListItem& photo = form->ListView1->Item(RowOf(*form, QStringLiteral("PHOTO.JPG")));
    const auto icon = form->Thumbnails->Decoration(photo).value<QIcon>();
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.availableSizes().value(0), QSize(96, 72));
    const TListItem& notes = form->ListView1->Item(RowOf(*form, QStringLiteral("NOTES.TXT")));
    QVERIFY(!form->Thumbnails->Decoration(notes).isValid());
    // Back to the report: no more thumbnails are asked for.
    form->MenuDetailsClick();
    QVERIFY(!form->Thumbnails->Decoration(photo).isValid());
  }

  // The window with the pane at two sizes, for a look (saved in /tmp).
  void screenshots() {
    if (!HaveJpegs) QSKIP("cjpeg (libjpeg-turbo-progs) is not installed");
    auto form = Open();
    ShowFolder(*form, form->TreeView->RootNode);
    for (const QSize size : {QSize(1024, 700), QSize(1600, 1000)}) {
      form->resize(size);
      QVERIFY(Preview(*form, QStringLiteral("PHOTO.JPG")));
      QTest::qWait(50);
      const QString path =
          QDir::temp().filePath(QStringLiteral("tolvane-preview-%1.png").arg(size.width()));
      QVERIFY(form->grab().save(path));
      // The pane takes a fair share of the width and the list keeps the most.
      QVERIFY(form->Preview->width() >= 220);
      QVERIFY(form->ListView1->width() > form->Preview->width());
    }
  }
};

QTEST_MAIN(TestPreview)
#include "tst_preview.moc"
