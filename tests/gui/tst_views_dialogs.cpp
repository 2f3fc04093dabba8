// The item, drive and options dialogs: item properties and what a later save
// writes, FAT selection, drive preview and drive information over built
// images, the options dialog through the settings store, and the system
// information rows.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include "common/Platform.h"
#include "diskfs/Directory.h"
#include "diskfs/Drive.h"
#include "save/Save.h"
#include "support/GuiTestSupport.h"
#include "support/ImageBuilder.h"
#include "support/MtoolsImage.h"
#include "ui/DriveInfoDialog.h"
#include "ui/FATSelectDialog.h"
#include "ui/ItemPropertiesDialog.h"
#include "ui/OptionsDialog.h"
#include "ui/PreviewDrvDialog.h"
#include "ui/SystemInfoDialog.h"

extern char** environ;

namespace {

/// Answers every message box with `Answer` and keeps the texts.
class TAnsweringMessages : public IMessages {
 public:
  TMsgResult Show(TMsgKind, TMsgButtons, const std::string&, const std::string& text) override {
    Texts.push_back(text);
    return Answer;
  }
  // Read at the moment a box is shown, so a test sets it before the click that leads to the
  // question.
  TMsgResult Answer = TMsgResult::Yes;
  // Grows with each box shown; a test that counts messages clears it first.
  std::vector<std::string> Texts;
};

// Looks only at direct children and loads them on first use. The cast passes over entries that are
// not TFATFile, and the name has to match exactly, including case. The folder still owns the
// returned object, so the pointer is good only while the drive lives; null means no match.
TFATFile* FindFile(TFATDirectory& folder, const std::string& name) {
  if (!folder.Children) folder.LoadChildren(false, false);
  for (auto& child : *folder.Children) {
    auto* file = dynamic_cast<TFATFile*>(child.get());
    if (file != nullptr && file->Name == name) return file;
  }
  return nullptr;
}

// Takes column 0 of the top-level rows in list order, so a comparison checks the order of the
// entries too.
std::vector<std::string> ListCaptions(QTreeWidget* list) {
  std::vector<std::string> captions;
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    captions.push_back(list->topLevelItem(i)->text(0).toStdString());
  return captions;
}

}  // namespace

class TestViewsDialogs : public QObject {
  Q_OBJECT

 private:
  // Removed from disk, with the settings in it, when the test object is destroyed.
  QTemporaryDir ConfigHome;
  TAnsweringMessages Messages;

 private slots:
  void initTestCase() {
    QVERIFY(ConfigHome.isValid());
    // Has to be set before options are first loaded or saved, so that settings located through
    // this variable land in the temporary directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(ConfigHome.path()));
    SetMessages(&Messages);
  }
  // The handler is a member of this object, so it is taken out before the object goes away.
  void cleanupTestCase() { SetMessages(nullptr); }

  void looseIntegers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<uint>("value");
    // Reading stops at the first character that does not fit, and what came before counts: "12abc"
    // gives 12.
    QTest::newRow("digits then letters") << "12abc" << 12u;
    QTest::newRow("letters only") << "abc" << 0u;
    QTest::newRow("empty") << "" << 0u;
    QTest::newRow("dollar hex") << "$10" << 16u;
    QTest::newRow("0x hex, upper case") << "0X1F" << 31u;
    QTest::newRow("x hex") << "xff" << 255u;
    QTest::newRow("blanks and sign") << "  +2000abc" << 2000u;
    // The result is unsigned with 32 bits, so -1 becomes 4294967295.
    QTest::newRow("negative wraps") << "-1" << 0xFFFFFFFFu;
    // "g" ends the hexadecimal number after its first digit; the 2 behind it is ignored.
    QTest::newRow("hex stops at non-hex") << "$1g2" << 1u;
  }
  void looseIntegers() {
    QFETCH(QString, text);
    QFETCH(uint, value);
    QCOMPARE(LooseIntegerOf(text), uint32_t(value));
  }

  void itemPropertiesChangeWhatSaveWrites() {
    TImageBuilder builder = TImageBuilder::Make(FatType12, 64);
    builder.Format();
    // Spans several 512-byte clusters, so cutting the size to 12 bytes later makes a clear
    // difference in the saved file.
    const std::vector<uint8_t> data = PatternBytes(3000, 4);
    builder.AddFile(builder.Root(), "REPORT  TXT", data);
    auto device = builder.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    TFATFile* file = FindFile(*drive->RootFolder, "REPORT.TXT");
    QVERIFY(file != nullptr);
    TItemPropertiesDialog dialog;

    // Cancel leaves the entry as it was, whatever was typed.
    GuiTest::WhenModalShows([&](QWidget*) {
      dialog.EditSize->setText(QStringLiteral("1"));
      dialog.CancelBtn->click();
    });
    // A false result stands for Cancel, and the size typed by the handler must not have reached
    // the file.
    QVERIFY(!EditItemProperties(dialog, *file));
    QCOMPARE(file->Size, uint32_t(3000));

    GuiTest::WhenModalShows([&](QWidget*) {
      // The same dialog object is used again; it has to show the entry's values, not the "1" typed
      // before Cancel.
      QCOMPARE(dialog.EditName->text(), QStringLiteral("REPORT.TXT"));
      QCOMPARE(dialog.EditSize->text(), QStringLiteral("3000"));
      dialog.EditName->setText(QStringLiteral("SHORT.TXT"));
      // Goes through the loose number reading, so the trailing letters are dropped and 12 remains.
      dialog.EditSize->setText(QStringLiteral("12abc"));
      dialog.OKBtn->click();
    });
    QVERIFY(EditItemProperties(dialog, *file));
    QCOMPARE(file->Size, uint32_t(12));

    QTemporaryDir destination;
    bool replace = false;
    TSaveSession session;
    // The slash is added by hand because absolutePath returns the directory without one. The 1
    // selects FAT 1.
    SaveFile(*file, QDir(destination.path()).absolutePath().toStdString() + "/", 1, nullptr,
             replace, &session);
    // The file is looked for under the name typed in the dialog, which shows that the save uses
    // the edited entry and not the one on the volume.
    QFile saved(destination.filePath(QStringLiteral("SHORT.TXT")));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    // Just the first 12 of the original 3000 bytes are written, following the edited size.
    QCOMPARE(saved.readAll(), QByteArray(reinterpret_cast<const char*>(data.data()), 12));
  }

  void fatSelectionOffersCopiesAndPresets() {
    TImageBuilder builder = TImageBuilder::Make(FatType12, 64);
    builder.Format();
    auto device = builder.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    QCOMPARE(drive->NumberOfFATs(), uint8_t(2));
    TFATSelectDialog dialog;
    drive->FatChoice = 2;  // FAT 2 chosen in the drive dialog: the preset this test is about
    dialog.Prepare(*drive, true);
    // Consecutive reading, one entry for each of the two FATs, and the free clusters.
    QCOMPARE(dialog.ComboBoxFAT->count(), 4);
    QCOMPARE(dialog.ComboBoxFAT->itemText(0), QStringLiteral("no FAT (consecutive)"));
    QCOMPARE(dialog.ComboBoxFAT->itemText(1), QStringLiteral("FAT 1"));
    QCOMPARE(dialog.ComboBoxFAT->itemText(2), QStringLiteral("FAT 2"));
    QCOMPARE(dialog.ComboBoxFAT->itemText(3), QStringLiteral("free clusters"));
    QCOMPARE(dialog.ComboBoxFAT->currentIndex(), 0);  // under "Deleted" of a fresh volume
    dialog.Prepare(*drive, false);
    QCOMPARE(dialog.ComboBoxFAT->currentIndex(), 2);  // the drive's own choice
    // A file on the volume puts its FAT in use: deleted items read the free clusters.
    builder.AddFile(builder.Root(), "NOTE    TXT", std::vector<uint8_t>(600, 'n'));
    // A new device and drive are made after the file was added; the first drive was opened while
    // the volume was still empty.
    auto usedDevice = builder.MakeDevice();
    auto used = OpenWholeDrive(*usedDevice);
    dialog.Prepare(*used, true);
    // With the second argument true the preset follows the state of the volume: entry 0 while no
    // cluster is in use, entry 3 once a file is present.
    QCOMPARE(dialog.ComboBoxFAT->currentIndex(), 3);
    GuiTest::WhenModalShows([&](QWidget*) { dialog.Button1->click(); });
    QVERIFY(dialog.Execute());
    // Entry 3 comes back as the constant for free clusters, whereas entry 1 below comes back as
    // the FAT number itself.
    QCOMPARE(dialog.FatChoice, FatChoiceFreeClusters);

    GuiTest::WhenModalShows([&](QWidget*) {
      dialog.ComboBoxFAT->setCurrentIndex(1);
      dialog.Button1->click();
    });
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.FatChoice, uint8_t(1));
    GuiTest::WhenModalShows([&](QWidget*) {
      dialog.ComboBoxFAT->setCurrentIndex(0);
      dialog.Button2->click();
    });
    QVERIFY(!dialog.Execute());
    // Entry 0 was selected before Button2 was clicked, yet the choice accepted earlier stays.
    QCOMPARE(dialog.FatChoice, uint8_t(1));
  }

  void previewShowsBootFactsAndLiveRootEntries() {
    TImageBuilder::TParams params;
    params.FatType = FatType16;
    // FAT type follows from the cluster count: 5000 is above the FAT12 limit of 4084 and below the
    // 65525 at which FAT32 starts.
    params.ClusterCount = 5000;
    params.OEMName = "MSDOS5.0";
    params.Label = "NO NAME";
    TImageBuilder builder(params);
    builder.Format();
    const TDirRef root = builder.Root();
    // This label entry, the two dot entries and the deleted file below are there to be left out of
    // the preview list.
    builder.AddRecord(root, TImageBuilder::MakeEntry("NO NAME    ", AttrVolumeLabel, 0, 0));
    builder.AddRecord(root, TImageBuilder::MakeEntry(".          ", AttrDirectory, 0, 0));
    builder.AddRecord(root, TImageBuilder::MakeEntry("..         ", AttrDirectory, 0, 0));
    // The last argument marks the file as deleted.
    builder.AddFile(root, "GONE    TXT", PatternBytes(100, 1), "", true);
    builder.AddFile(root, "KEEP    TXT", PatternBytes(1234, 2));
    // Has both a short and a long name; the list has to show the long one.
    builder.AddFile(root, "LONGNA~1TXT", PatternBytes(10, 3), "Long name.txt");
    builder.AddDirectory(root, "DOCS       ");
    auto device = builder.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    QCOMPARE(drive->FATType, FatType16);

    TPreviewDrvDialog dialog;
    // Fill reads from this pointer, so it is set first. The dialog is declared after the drive and
    // is therefore destroyed before it.
    dialog.Drive = drive.get();
    dialog.Fill();
    QCOMPARE(dialog.EditOEM->text(), QStringLiteral("MSDOS5.0"));
    QCOMPARE(dialog.EditVolLabel->text(), QStringLiteral("NO NAME    "));  // trailing blanks kept
    QCOMPARE(dialog.EditFAT->text(), QStringLiteral("FAT16"));
    QCOMPARE(dialog.EditPhysSec->text(), QStringLiteral("0"));
    QCOMPARE(dialog.EditSecPerClus->text(), QStringLiteral("1"));
    QCOMPARE(dialog.EditTotalSec->text(), QString::number(drive->VolumeSectors));
    // Seven entries were written to the root; the three live ones remain, in directory order.
    QCOMPARE(ListCaptions(dialog.ListView1),
             (std::vector<std::string>{"KEEP.TXT", "Long name.txt", "DOCS"}));
    QCOMPARE(dialog.ListView1->topLevelItem(0)->text(1), QStringLiteral("1234"));
    QVERIFY(dialog.ListView1->topLevelItem(2)->text(1).isEmpty());  // a folder has no size
    QVERIFY(!dialog.ListView1->topLevelItem(0)->text(2).isEmpty());
  }

  void previewOfFat32ReadsItsLabelField() {
    if (!TMtoolsImage::Available()) QSKIP("mkfs.fat and mtools are not installed");
    TMtoolsImage image;
    // 40 * 1024 KiB make 81920 sectors of 512 bytes. At one sector per cluster that leaves enough
    // clusters for FAT32, which needs at least 65525.
    QVERIFY2(image.Create(40 * 1024, 32, 1, "BIGVOL"), image.LastError.c_str());
    QVERIFY(image.CopyIn("/Mixed name.txt", PatternBytes(10, 1)));
    auto device = image.MakeDevice();
    auto drive = OpenWholeDrive(*device);
    QCOMPARE(drive->FATType, FatType32);
    TPreviewDrvDialog dialog;
    dialog.Drive = drive.get();
    dialog.Fill();
    // The label field is 11 characters wide, so "BIGVOL" comes with five blanks.
    QCOMPARE(dialog.EditVolLabel->text(), QStringLiteral("BIGVOL     "));
    QCOMPARE(dialog.EditFAT->text(), QStringLiteral("FAT32"));
    const auto captions = ListCaptions(dialog.ListView1);
    // Only the copied file counts; the volume label must not turn up as an entry.
    QCOMPARE(captions.size(), size_t(1));
    QCOMPARE(QString::fromStdString(captions[0]), QStringLiteral("Mixed name.txt"));
  }

  void driveInfoQueriesGeometry() {
    TImageBuilder builder = TImageBuilder::Make(FatType12, 64);
    builder.Format();
    auto device = builder.MakeDevice();
    device->Caption = "test disk";
    TDriveInfoDialog dialog;
    dialog.Fill(*device);
    QCOMPARE(dialog.EditName->text(), QStringLiteral("test disk"));
    // The image size in bytes divided by the sector size gives the sector count to expect.
    QCOMPARE(dialog.EditSectors->text(), QString::number(builder.Image.size() / 512));
    QCOMPARE(dialog.EditBytesPerSec->text(), QStringLiteral("512"));
    // A device without a source shows zeros rather than stale values.
    TDevice empty;
    // Filling the same dialog again is the point here: the fields still hold the values of the
    // first device.
    dialog.Fill(empty);
    QCOMPARE(dialog.EditSectors->text(), QStringLiteral("0"));
    QCOMPARE(dialog.EditCyl->text(), QStringLiteral("0"));
  }

  void optionsRoundTripThroughTheStore() {
    TOptions options;
    // The dialog keeps working on this object: a confirmed save changes `options` itself, as
    // checked further down.
    TOptionsDialog dialog(options);
    QCOMPARE(dialog.EditFont->text(), QStringLiteral("MS Sans Serif"));
    QCOMPARE(dialog.EditLostDefaultSize->text(), QStringLiteral("1474560"));
    QVERIFY(dialog.RadioButtonCharAnsi->isChecked());
    QCOMPARE(dialog.PanelSample->text(), QStringLiteral("AaBbYyZz"));

    dialog.CheckBoxEnableCache->setChecked(false);
    dialog.EditLostDefaultSize->setText(QStringLiteral("2000abc"));
    dialog.RadioButtonCharMultibyte->setChecked(true);
    // One character too many on purpose; the value stored later is "~~".
    dialog.EditDeletedCharMultibyte->setText(QStringLiteral("~~~"));  // at most two characters
    dialog.CheckBoxFindLostFiles->setChecked(false);
    QFont font = QApplication::font();
    font.setPointSize(12);
    // Changes the sample and the font name in the dialog; the font reaches the options with the
    // save.
    dialog.SetSampleFont(font);
    QCOMPARE(dialog.EditFont->text(), font.family());
    QCOMPARE(dialog.PanelSample->font().pointSize(), 12);

    Messages.Answer = TMsgResult::No;
    dialog.ButtonSave->click();
    TOptions unsaved;
    unsaved.LoadFromRegistry();
    // Nothing was stored, so loading leaves the default of 1474560 in place.
    QCOMPARE(unsaved.LostDefaultSize, 1474560);
    QCOMPARE(options.LostDefaultSize, 1474560);  // No changes nothing

    // The refused save asked its question too; without clearing, the count below would be 2.
    Messages.Texts.clear();
    Messages.Answer = TMsgResult::Yes;
    dialog.ButtonSave->click();
    QCOMPARE(Messages.Texts.size(), size_t(1));
    QVERIFY(QString::fromStdString(Messages.Texts[0])
                .startsWith(QStringLiteral("If you save the options")));
    QCOMPARE(options.LostDefaultSize, 2000);  // Save applies before it writes
    TOptions loaded;
    // Loading reports success now that a save has taken place.
    QVERIFY(loaded.LoadFromRegistry());
    QCOMPARE(loaded.EnableCache, false);
    QCOMPARE(loaded.LostDefaultSize, 2000);
    QCOMPARE(loaded.DeletedUseMultiByte, true);
    // Cut to two characters, although three were typed.
    QCOMPARE(loaded.DeletedCharMultibyte, std::string("~~"));
    QCOMPARE(loaded.FindLostFiles, false);
    QCOMPARE(loaded.FileListFont.Name, font.family().toStdString());
    QCOMPARE(loaded.FileListFont.Size, 12);
    // 12 * 96 / 72 = 16. The minus sign follows the Windows convention in which a negative height
    // measures the characters rather than the line cell.
    QCOMPARE(loaded.FileListFont.Height, -16);  // 12 points at 96 pixels per inch
    QCOMPARE(loaded.FileListFont.Color, ColorWindowText);

    // A new dialog over the loaded object shows what was stored.
    TOptionsDialog again(loaded);
    QVERIFY(!again.CheckBoxEnableCache->isChecked());
    QVERIFY(again.RadioButtonCharMultibyte->isChecked());
    QCOMPARE(again.EditLostDefaultSize->text(), QStringLiteral("2000"));
    QCOMPARE(again.PanelSample->font().pointSize(), 12);
  }

  void optionsExecuteAppliesOnlyOnOk() {
    TOptions options;
    GuiTest::WhenModalShows([](QWidget* modal) {
      // OptionsExecute creates its own dialog, so the handler can reach the widgets only by their
      // object names.
      modal->findChild<QLineEdit*>(QStringLiteral("EditLostDefaultSize"))
          ->setText(QStringLiteral("$10"));
      modal->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
    });
    QVERIFY(!OptionsExecute(options, nullptr));
    // The "$10" typed before Cancel is thrown away with the dialog.
    QCOMPARE(options.LostDefaultSize, 1474560);
    GuiTest::WhenModalShows([](QWidget* modal) {
      modal->findChild<QLineEdit*>(QStringLiteral("EditLostDefaultSize"))
          ->setText(QStringLiteral("$10"));
      modal->findChild<QPushButton*>(QStringLiteral("OKBtn"))->click();
    });
    QVERIFY(OptionsExecute(options, nullptr));
    // "$10" is hexadecimal, hence 16.
    QCOMPARE(options.LostDefaultSize, 16);
  }

  void storedFontsAndColoursMapToTheToolkit() {
    TFontData data;
    QCOMPARE(FontOfData(data).family(), QApplication::font().family());
    // The default height is 11 pixels, which at 96 pixels per inch is 8.25 points; pointSizeF
    // keeps the fraction that pointSize would round.
    QCOMPARE(FontOfData(data).pointSizeF(), 11 * 72.0 / 96.0);
    data.Name = "DejaVu Serif";
    // With the height at zero, the size in points decides.
    data.Height = 0;
    data.Size = 13;
    // Asks for the requested name, which holds even on a machine without this font.
    QCOMPARE(FontOfData(data).families().value(0), QStringLiteral("DejaVu Serif"));
    QCOMPARE(FontOfData(data).pointSize(), 13);
    // A system colour is looked up in the palette instead of being taken as red, green and blue
    // values.
    QCOMPARE(ColorOfData(ColorWindowText), QApplication::palette().color(QPalette::Text));
    // The lowest byte is red and the third is blue, the reverse of the usual RRGGBB notation.
    QCOMPARE(ColorOfData(0x000000FFu), QColor(255, 0, 0));
    QCOMPARE(ColorOfData(0x00FF0000u), QColor(0, 0, 255));
  }

  void fontChooserOffersEightToFourteenPoints() {
    TFontPickDialog picker;
    QCOMPARE(picker.ComboSize->count(), 7);
    QCOMPARE(picker.ComboSize->itemText(0), QStringLiteral("8"));
    QCOMPARE(picker.ComboSize->itemText(6), QStringLiteral("14"));
    QFont large = QApplication::font();
    large.setPointSize(20);
    picker.SetFont(large);
    // 20 points is not on offer, so the largest entry is selected.
    QCOMPARE(picker.SelectedFont().pointSize(), 14);
  }

  void systemInfoFormats() {
    // 2 to the power of 32 no longer fits in 32 bits, so the colour count needs a wider type.
    QCOMPARE(SysInfo::DisplayText(1024, 768, 32),
             QStringLiteral("1024x768, 32-bits(4294967296 colors)"));
    // Taken from the system locale, since the formatted sizes use its decimal sign.
    const QString point = QLocale::system().decimalPoint();
    QCOMPARE(SysInfo::SizeText(500), QStringLiteral("500") + point + QStringLiteral("00 MB"));
    // From 1024 MB on the unit changes: 2048 MB is shown as 2 GB.
    QCOMPARE(SysInfo::SizeText(2048), QStringLiteral("2") + point + QStringLiteral("00 GB"));
    // Only the end is compared, as a locale may put a group separator into 1023.
    QVERIFY(SysInfo::SizeText(1023.5).endsWith(point + QStringLiteral("50 MB")));
  }

  void systemInfoParsers() {
    const std::string cpuinfo =
        "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Test CPU @ 2.40GHz\ncpu MHz\t\t: "
        "2394.500\n\n"
        "processor\t: 1\nmodel name\t: Test CPU @ 2.40GHz\ncpu MHz\t\t: 1200.000\n";
    const SysInfo::TCpuInfo cpu = SysInfo::ParseCpuInfo(cpuinfo);
    QCOMPARE(cpu.Count, 2);
    QCOMPARE(cpu.Model, std::string("Test CPU @ 2.40GHz"));
    // The two processors report different speeds; the first one's counts.
    QCOMPARE(cpu.MHz, 2394.5);
    const std::string meminfo =
        "MemTotal:       16315000 kB\nMemFree: 1 kB\nSwapTotal:       2097148 kB\n";
    QCOMPARE(SysInfo::MemInfoKilobytes(meminfo, "MemTotal"), uint64_t(16315000));
    QCOMPARE(SysInfo::MemInfoKilobytes(meminfo, "SwapTotal"), uint64_t(2097148));
    // "Mem" is merely the start of two keys. The key has to match as a whole, and one that is not
    // found gives 0.
    QCOMPARE(SysInfo::MemInfoKilobytes(meminfo, "Mem"), uint64_t(0));
    // PRETTY_NAME wins over NAME even though it comes later, and its quotes are removed.
    QCOMPARE(SysInfo::DistributionName(
                 "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
             std::string("Debian GNU/Linux 12 (bookworm)"));
    const std::string mounts =
        "proc /proc proc rw 0 0\n"
        "overlay / overlay rw 0 0\n"
        "tmpfs /tmp tmpfs rw 0 0\n"
        "devtmpfs /dev devtmpfs rw 0 0\n"
        "/dev/loop7 /media/my\\040stick vfat rw 0 0\n"
        "/dev/loop7 /media/my\\040stick vfat rw 0 0\n"
        "server:/export /mnt/share nfs4 rw 0 0\n"
        "/dev/sr0 /media/cdrom iso9660 ro 0 0\n";
    const auto volumes = SysInfo::ParseMounts(mounts);
    // Eight lines give four volumes: proc, tmpfs and devtmpfs are dropped, and the repeated mount
    // of /dev/loop7 counts once. The overlay stays, as it holds the root.
    QCOMPARE(volumes.size(), size_t(4));
    QCOMPARE(volumes[0].MountPoint, std::string("/"));
    // The mount table writes a blank as the octal escape \040, which has to be turned back.
    QCOMPARE(volumes[1].MountPoint, std::string("/media/my stick"));
    // Kind is 1 for the vfat volume, 3 for the nfs4 share and 2 for the iso9660 disc.
    QCOMPARE(volumes[1].Kind, 1);
    QCOMPARE(volumes[2].Kind, 3);
    QCOMPARE(volumes[3].Kind, 2);
  }

  void systemInfoRows() {
    TDialogSystemInfo dialog;
    QCOMPARE(dialog.PageControl1->count(), 4);
    QCOMPARE(dialog.ListView1->topLevelItem(0)->text(0), QStringLiteral("Number of processors:"));
    // The rows describe the machine running the test, so only facts that hold anywhere are
    // checked.
    QVERIFY(dialog.ListView1->topLevelItem(0)->text(1).toInt() >= 1);
    QStringList software;
    for (int i = 0; i < dialog.ListView2->topLevelItemCount(); ++i)
      software << dialog.ListView2->topLevelItem(i)->text(0);
    QVERIFY(software.contains(QStringLiteral("Kernel release:")));
    QVERIFY(software.contains(QStringLiteral("Swap file size:")));
    QVERIFY(!software.contains(QStringLiteral("Windows directory:")));
    int variables = 0;
    // The environment list ends with a null pointer. The dialog shows one row per variable, so the
    // environment must not change between filling it and counting here.
    for (char** entry = environ; *entry != nullptr; ++entry) ++variables;
    QCOMPARE(dialog.ListView4->topLevelItemCount(), variables);
  }
};

QTEST_MAIN(TestViewsDialogs)
#include "tst_views_dialogs.moc"
